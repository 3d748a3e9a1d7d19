/*
 * Runs one zepoctl command and turns its result into an exit status. RunLine parses the arguments
 * and answers help, version and the commands that only write bytes; the rest go to RunWithService.
 * That reads and checks what will be sent, catches interrupts where a command needs it, opens the
 * MIDI service, and then lists devices or lets RunOnDevice pick a device and a send routine.
 * Results go to io.out and messages to io.err. FinishOutput comes last, so a failed write to the
 * output still changes a successful status.
 */
#include "tools/zepoctl/zepoctl.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <istream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <variant>

#include "midi/output/records.h"
#include "midi/output/short_message.h"
#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"
#include "protocol/test_message.h"
#include "res/firmware/firmware_file.h"
#include "tools/zepoctl/command_line.h"
#include "tools/zepoctl/console_boxes.h"
#include "tools/zepoctl/file_reader.h"
#include "tools/zepoctl/port_match.h"
#include "tools/zepoctl/progress.h"
#include "tools/zepoctl/several_devices.h"
#include "tools/zepoctl/syx_file.h"

#ifndef ZEPOCTL_VERSION
// Stands in when the build does not define a version; the version option prints it.
#define ZEPOCTL_VERSION "unknown"
#endif

namespace zepo::zepoctl {
namespace {

using midi::HMIDIOUT;
using midi::MMRESULT;
using midi::OutputService;

// The first Ctrl-C does not stop a firmware transfer: a SysEx cut short leaves the device a
// message without its end. A second one does, for a user who must get out all the same.
constexpr std::string_view kFinishingTransferText =
    "interrupted: finishing the transfer first, because stopping it now would leave the device "
    "a broken message (interrupt again to stop at once)";
constexpr std::string_view kIncompleteMessageText =
    "WARNING: the device now holds an incomplete firmware message; run the update again before "
    "unplugging or restarting it";

// The name of the service that stands in when no MIDI service can start (NullOutputService).
constexpr std::string_view kNoServiceName = "none";

// The most send-syx reads of one file (or of standard input).
constexpr std::size_t kSyxFileLimit = 16 << 20;

int UsageError(Io& io, std::string_view message) {
    io.err << kErrorPrefix << message << "\nTry \"zepoctl --help\".\n";
    return kExitUsage;
}

// The default status is for trouble with the service or the device. Callers that reject the user's
// input pass kExitUsage instead.
int Failure(Io& io, std::string_view message, int status = kExitServiceError) {
    io.err << kErrorPrefix << message << '\n';
    return status;
}

// The error box has shown the table's text; a code the table has no text for is named here.
int StatusOf(const midi::SendOutcome& outcome, std::ostream& err) {
    // The stream is a parameter, not io.err, so that an update of several devices can collect the
    // text and put the device's name before it. Failed leaves the switch because only that status
    // needs its code examined.
    switch (outcome.status) {
        case midi::SendStatus::Sent:
            return kExitSuccess;
        case midi::SendStatus::TimedOut:
            return kExitTimedOut;
        case midi::SendStatus::Abandoned:
            return kExitInterrupted;
        case midi::SendStatus::Failed:
            break;
    }
    if (midi::MidiErrorText(outcome.code).empty()) {
        err << kErrorPrefix << "MIDI error " << outcome.code << '\n';
    }
    return kExitServiceError;
}

// A device refused for other writers on its port: the update names its way past that.
std::string OtherWritersHint(const midi::SendOutcome& outcome) {
    if (outcome.status != midi::SendStatus::Failed || outcome.code != midi::MMSYSERR_ALLOCATED)
        return {};
    // The option's name comes from the option table, and the lookup result is used unchecked, so
    // the table must keep an entry for it. The newline is part of the hint, which callers print as
    // it is.
    return "if the other connections to the device carry nothing, " +
           std::string(FindOption("--allow-other-writers")->name) + " sends anyway\n";
}

int ExitForSend(Io& io, const midi::SendOutcome& outcome) {
    return StatusOf(outcome, io.err);
}

// For a refusal that did not come from a send routine: it shows the box, then wraps the code as a
// Failed outcome so that StatusOf picks the same exit status as for a failed send.
int ReportRefused(Io& io, midi::MessageBoxes& boxes, MMRESULT code) {
    midi::ReportMidiError(boxes, code);
    return ExitForSend(io, {midi::SendStatus::Failed, code});
}

std::string WireText(protocol::ShortMessage message) {
    const midi::ShortMessageBytes wire = midi::EncodeShortMessage(message);
    std::string text;
    // Only the first wire.size entries belong to the message, so a short message prints fewer
    // bytes. The result has the form "90 3C 7F", with no space at either end.
    for (std::size_t i = 0; i < wire.size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", wire.bytes[i]);
        text += (i == 0 ? "" : " ") + std::string(hex);
    }
    return text;
}

// ---- firmware ---------------------------------------------------------------------------

struct LoadedMessage {
    protocol::FirmwareMessage bytes;
    std::string error;
};

LoadedMessage LoadFirmwareMessage(const Invocation& inv, const Io& io) {
    // `image` is only a view, so the vector behind it is declared out here, where it outlives the
    // call that builds the message.
    std::vector<std::uint8_t> fromFile;
    std::span<const std::uint8_t> image = io.builtInFirmware;
    std::string origin = "the built-in image";
    if (inv.firmwareFile) {
        res::FirmwareFileResult read = res::ReadFirmwareFile(*inv.firmwareFile);
        if (const auto* error = std::get_if<res::FirmwareFileError>(&read))
            return {{}, error->Text()};
        // The bytes are moved out of the result first and `image` is set afterwards, so it views
        // the vector that stays alive.
        fromFile = std::get<std::vector<std::uint8_t>>(std::move(read));
        image = fromFile;
        origin = *inv.firmwareFile;
    } else if (image.empty()) {
        return {{}, "this zepoctl carries no firmware image; give one with --firmware FILE"};
    }
    auto built = protocol::BuildFirmwareMessage(image);
    if (const auto* sizeError = std::get_if<protocol::FirmwareSizeError>(&built)) {
        // `origin` tells the user which image has the wrong size, the built-in one or the file
        // they named.
        return {{}, origin + ": " + sizeError->Text()};
    }
    return {std::get<protocol::FirmwareMessage>(std::move(built)), {}};
}

// ---- syx --------------------------------------------------------------------------------

// Whether the bytes got out is for the end of the run to say, as for every other output.
int WriteBytes(Io& io, std::span<const std::uint8_t> bytes) {
    io.out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return kExitSuccess;
}

// Needs no MIDI service. The firmware message is built in full before the first byte is written,
// so an image that cannot be loaded leaves the output empty.
int RunSyx(const Invocation& inv, Io& io) {
    if (inv.command->action == Action::SyxFrame)
        return WriteBytes(io, protocol::BuildCommandFrame(inv.parameter));
    const LoadedMessage message = LoadFirmwareMessage(inv, io);
    if (!message.error.empty())
        return Failure(io, message.error, kExitUsage);
    return WriteBytes(io, message.bytes);
}

// ---- the service and the device -------------------------------------------------------

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// The service, or the exit status when it cannot be had.
std::variant<midi::ServiceChoice, int> OpenService(const Invocation& inv, Io& io, ServiceFactory& services) {
    // An empty name stands for no preference, and the branches below treat an absent backend and
    // an empty one alike.
    const std::string requested = inv.backend.value_or("");
    if (!requested.empty()) {
        const std::vector<std::string> names = services.BackendNames();
        // An unknown name is caught here, before a service is created, and reported as a usage
        // error. A known backend that cannot start gives a service error further down.
        if (std::find(names.begin(), names.end(), requested) == names.end()) {
            std::string known;
            for (const std::string& name : names)
                known += (known.empty() ? "" : ", ") + name;
            return UsageError(io, "unknown backend " + Quoted(requested) + "; this zepoctl has: " + known);
        }
    }
    // The command line wins over the environment for each value on its own: with only a chunk
    // given there, the rate still comes from the environment.
    const std::optional<std::string>& chunk = inv.chunk ? inv.chunk : io.environmentPacing.chunkBytes;
    const std::optional<std::string>& rate = inv.rate ? inv.rate : io.environmentPacing.bytesPerSecond;
    midi::Pacing pacing;
    if (std::string error;
        !midi::ParsePacing(chunk ? chunk->c_str() : nullptr, rate ? rate->c_str() : nullptr, pacing, error)) {
        return Failure(io, error, kExitUsage);
    }
    pacing.allowOtherWriters = inv.allowOtherWriters;
    midi::ServiceChoice choice = services.Create(requested, pacing);
    // An explicit choice that cannot start is an error, not a reason to talk to another service.
    if (!requested.empty() && choice.service->Name() != requested) {
        return Failure(io, "the " + requested + " backend cannot start: " + Joined(choice.fallbacks));
    }
    // Which service stood in for the first choice; with no service at all the errors say it.
    if (requested.empty() && !choice.fallbacks.empty() && !inv.quiet &&
        choice.service->Name() != kNoServiceName) {
        io.err << kErrorPrefix << "using " << choice.description << '\n';
    }
    return choice;
}

struct DeviceList {
    std::vector<Device> devices;
    std::vector<std::string> problems;
};

// Asks for every id from 0 up to the count. A device that cannot be described does not end the
// loop; it adds a line to `problems` and keeps an entry in `devices`.
DeviceList ReadDevices(OutputService& service) {
    DeviceList list;
    const midi::UINT count = service.GetNumDevs();
    for (midi::UINT id = 0; id < count; ++id) {
        midi::MIDIOUTCAPSA caps;
        if (const MMRESULT code = service.GetDevCaps(id, &caps, sizeof caps);
            code != midi::MMSYSERR_NOERROR) {
            std::string problem =
                "device " + std::to_string(id) + ": " + std::string(midi::MidiErrorText(code));
            if (const std::string reason = service.LastErrorText(); !reason.empty())
                problem += " (" + reason + ")";
            list.problems.push_back(problem);
            // The nameless entry keeps the id selectable with --port, while the listing leaves it
            // out and shows its problem instead.
            list.devices.push_back({id, {}});
            continue;
        }
        list.devices.push_back({id, std::string(midi::DeviceNameIn(caps))});
    }
    return list;
}

void PrintDevice(std::ostream& stream, const Device& device) {
    // ListedName escapes tabs and newlines, so the one tab on the line separates the id from the
    // name, and a script can split there.
    stream << device.id << '\t' << ListedName(device.name) << '\n';
}

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length: C3 means 2, E2 means 3, F0 means 4. Bytes 80 to BF only
    // continue a sequence, C0 and C1 could only start an overlong form, and F5 and above lie past
    // the last code point, so all of these give 0.
    const std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        // Every byte after the lead must have the bit pattern 10xxxxxx.
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// A JSON string. Names are bytes: UTF-8 passes as it is, any other byte above 7F is written as
// the code point of the same number (as Latin-1 reads it), so the name stays readable; the id
// is what names a device exactly.
std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x80) {
            // Includes the byte 7F, which JSON allows unescaped.
            json += static_cast<char>(byte);
        } else if (const std::size_t length = byte >= 0x80 ? Utf8SequenceAt(text, at) : 0; length != 0) {
            json.append(text.substr(at, length));
            // The loop's own increment adds the last step. For C3 A9 both bytes are copied, `at`
            // moves by one here and by one in the loop header.
            at += length - 1;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        }
    }
    return json + "\"";
}

void PrintDevicesAsJson(std::ostream& stream, const std::vector<Device>& devices) {
    std::string json = "[";
    for (const Device& device : devices) {
        if (device.name.empty())
            continue;
        // The text is longer than the opening bracket only once an entry has been written, so the
        // first entry gets no comma even if devices before it were skipped.
        json += (json.size() > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(device.id) +
                ",\"name\":" + JsonString(device.name) + "}";
    }
    stream << json << "]\n";
}

int RunList(const midi::ServiceChoice& choice, const Invocation& inv, Io& io) {
    // Devices that answered are printed even when others failed, and the status then still reports
    // the failure. A script thus gets the usable names and learns that the list has gaps.
    const DeviceList list = ReadDevices(*choice.service);
    if (inv.json)
        PrintDevicesAsJson(io.out, list.devices);
    for (const Device& device : list.devices) {
        if (!device.name.empty() && !inv.json)
            PrintDevice(io.out, device);
    }
    for (const std::string& problem : list.problems)
        io.err << kErrorPrefix << problem << '\n';
    // This comes before the test for an empty list, so a missing service is reported as a failure
    // and not as a working service without devices.
    if (choice.service->Name() == kNoServiceName) {
        return Failure(io, choice.description);
    }
    if (list.devices.empty() && !inv.quiet)
        io.err << kErrorPrefix << "no output devices: " << choice.description << '\n';
    return list.problems.empty() ? kExitSuccess : kExitServiceError;
}

// The device `port` names (none: the one device), or the exit status after saying why there
// is none.
std::variant<Device, int> ResolvePort(const midi::ServiceChoice& choice, const DeviceList& list,
                                      std::optional<std::string_view> port, Io& io) {
    // The choice carries only an id, so the device is looked up again. That search cannot miss,
    // because a found id comes from this same list.
    const PortChoice chosen = ChoosePort(list.devices, port);
    if (chosen.match == PortMatch::Found) {
        const auto device = std::find_if(list.devices.begin(), list.devices.end(),
                                         [&chosen](const Device& d) { return d.id == chosen.id; });
        return *device;
    }
    io.err << kErrorPrefix << chosen.reason << '\n';
    if (list.devices.empty()) {
        io.err << kErrorPrefix << "MIDI service: " << choice.description << '\n';
    } else {
        io.err << kErrorPrefix << "the devices are:\n";
        for (const Device& device : chosen.candidates)
            PrintDevice(io.err, device);
    }
    // An ambiguous text can be mended by the user on the command line, so it counts as a usage
    // error; a device that is not there counts as a service error.
    return chosen.match == PortMatch::Ambiguous ? kExitUsage : kExitServiceError;
}

std::variant<Device, int> ResolveDevice(const midi::ServiceChoice& choice, const Invocation& inv, Io& io) {
    std::optional<std::string_view> port;
    // Only the first port is used. RunOnDevice sends an update with several ports down another
    // path before it calls this.
    if (!inv.ports.empty())
        port = inv.ports.front();
    return ResolvePort(choice, ReadDevices(*choice.service), port, io);
}

std::string DeviceText(const Device& device) {
    return device.name + " (id " + std::to_string(device.id) + ")";
}

std::variant<std::vector<Device>, int> AllZepoDevices(const midi::ServiceChoice& choice,
                                                      const DeviceList& list, Io& io) {
    std::vector<Device> devices;
    std::copy_if(list.devices.begin(), list.devices.end(), std::back_inserter(devices),
                 [](const Device& d) { return IsZepoDeviceName(d.name); });
    // An empty match is an error, so a caller that receives a vector can rely on at least one
    // device in it.
    if (!devices.empty())
        return devices;
    io.err << kErrorPrefix << "--all: no device's name holds " << kZepoNamePattern << '\n';
    if (list.devices.empty())
        io.err << kErrorPrefix << "MIDI service: " << choice.description << '\n';
    for (const Device& device : list.devices)
        PrintDevice(io.err, device);
    return kExitServiceError;
}

// The devices of an update to several (--port more than once, or --all), or the exit status.
// Each device once: two transfers to one device would garble both.
std::variant<std::vector<Device>, int> ResolveDevices(const midi::ServiceChoice& choice,
                                                      const Invocation& inv, Io& io) {
    // The devices are read once, so that every --port is resolved against the same ids.
    const DeviceList list = ReadDevices(*choice.service);
    if (inv.allDevices)
        return AllZepoDevices(choice, list, io);
    std::vector<Device> devices;
    for (std::size_t i = 0; i < inv.ports.size(); ++i) {
        auto resolved = ResolvePort(choice, list, inv.ports[i], io);
        if (const int* status = std::get_if<int>(&resolved))
            return *status;
        const Device& device = std::get<Device>(resolved);
        for (std::size_t earlier = 0; earlier < devices.size(); ++earlier) {
            // Ids are compared, not the texts, because an id and a name can mean the same device.
            // `devices[earlier]` belongs to `inv.ports[earlier]`, since each round either adds one
            // device or returns.
            if (devices[earlier].id == device.id) {
                return UsageError(io, "--port " + Quoted(inv.ports[earlier]) + " and --port " +
                                          Quoted(inv.ports[i]) + " are the same device, " +
                                          DeviceText(device));
            }
        }
        devices.push_back(device);
    }
    return devices;
}

// ---- sending ----------------------------------------------------------------------------

int RunFrame(OutputService& service, ConsoleBoxes& boxes, const Device& device, const Invocation& inv,
             Io& io) {
    // Builds the frame from the parsed parameter alone; the command itself is not looked at here.
    const protocol::CommandFrame frame = protocol::BuildCommandFrame(inv.parameter);
    return ExitForSend(io, midi::SendCommandFrame(service, boxes, device.id, frame.data(),
                                                  static_cast<midi::DWORD>(frame.size()), io.clock));
}

// Nothing has been sent yet: Ctrl-C at the question ends the program as usual.
bool Confirmed(Io& io, const std::string& target) {
    io.err << "Send the firmware to " << target << "? [y/N] " << std::flush;
    std::string answer;
    // With interrupts caught, Ctrl-C would not end the program while it waits for the answer. They
    // are caught again straight after the read, before any byte can be sent.
    io.interrupts.Release();
    const bool answered = static_cast<bool>(std::getline(io.in, answer));
    io.interrupts.Catch();
    // The end of the input counts as a no, as does any answer other than y or yes; an empty line
    // therefore declines.
    if (!answered)
        return false;
    if (!answer.empty() && answer.back() == '\r')
        answer.pop_back();  // a line from a Windows console read as bytes
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes";
}

// Sends the message to one device and takes interrupts from inside the progress callback, so no
// other thread is needed. The counters are locals that the callback captures by reference, which
// works because SendLongMessage is called here while they are still in scope.
int SendFirmwareMessage(OutputService& service, ConsoleBoxes& boxes, const Device& device,
                        const protocol::FirmwareMessage& message, const Invocation& inv, Io& io) {
    std::optional<ProgressDisplay> display;
    if (io.errorIsTerminal && !inv.quiet)
        display.emplace(io.err, io.clock);
    int interrupts = 0;
    midi::DWORD handedOnAtStop = 0;
    // Every look at the header also takes any interrupt that came, so none is left to end
    // the program. The first is answered and the transfer goes on; a second one stops it.
    const midi::SendProgress progress = [&](midi::DWORD handedOn, midi::DWORD total) {
        if (display)
            display->Update(handedOn, total);
        // A duration of zero only looks and does not delay the transfer. The call returns true
        // when an interrupt came.
        if (!io.interrupts.SleepUnlessInterrupted(std::chrono::nanoseconds::zero()))
            return true;
        if (++interrupts == 1) {
            // The line break leaves the progress line, so the message does not overwrite it. The
            // next update draws the progress again below.
            io.err << (display ? "\n" : "") << kErrorPrefix << kFinishingTransferText << '\n' << std::flush;
            return true;
        }
        handedOnAtStop = handedOn;
        // False makes the send end as Abandoned, which is handled after the call. The byte count
        // is kept because the message there needs it.
        return false;
    };
    const midi::SendOutcome outcome =
        midi::SendLongMessage(service, boxes, device.id, message.data(),
                              static_cast<midi::DWORD>(message.size()), io.clock, progress);
    if (display)
        display->Finish();
    if (outcome.status == midi::SendStatus::Abandoned) {
        io.err << (display ? "\n" : "") << kErrorPrefix
               << "interrupted again: the transfer was stopped after " << handedOnAtStop << " of "
               << message.size() << " bytes; " << kIncompleteMessageText << '\n';
        io.err << kErrorPrefix << midi::kUpdateFailedText << '\n';
        return kExitInterrupted;
    }
    if (outcome.status != midi::SendStatus::Sent) {
        // The cause is reported first, then the hint if there is one, then the general failure
        // line.
        const int status = ExitForSend(io, outcome);
        if (const std::string hint = OtherWritersHint(outcome); !hint.empty())
            io.err << kErrorPrefix << hint;
        io.err << kErrorPrefix << midi::kUpdateFailedText << '\n';
        return status;
    }
    // Quiet drops the success line only; the error lines above do not depend on it.
    if (!inv.quiet)
        io.out << midi::kUpdateCompleteText << '\n';
    return kExitSuccess;
}

int RunUpdate(OutputService& service, ConsoleBoxes& boxes, const Device& device,
              const protocol::FirmwareMessage& message, const Invocation& inv, Io& io) {
    // The warning is shown even with --yes or in quiet mode, before the question and before any
    // byte is sent.
    io.err << kErrorPrefix << midi::kUpdateWarningText << '\n';
    if (!inv.yes && !Confirmed(io, DeviceText(device)))
        return Failure(io, "update cancelled; nothing was sent");
    return SendFirmwareMessage(service, boxes, device, message, inv, io);
}

// ---- update to several devices ----------------------------------------------------------

std::string SeveralText(const std::vector<Device>& devices) {
    // Gives a text such as "2 devices: A (id 0), B (id 3)" for the question, so the user sees
    // every target before agreeing.
    std::string text = std::to_string(devices.size()) + " devices: ";
    for (std::size_t i = 0; i < devices.size(); ++i)
        text += (i == 0 ? "" : ", ") + DeviceText(devices[i]);
    return text;
}

std::string ResultText(const midi::SendOutcome& outcome) {
    switch (outcome.status) {
        case midi::SendStatus::Sent:
            return std::string(midi::kUpdateCompleteText);
        case midi::SendStatus::TimedOut:
            return "timed out: the device did not take the data in time";
        case midi::SendStatus::Abandoned:
            return "stopped at once: the device holds an incomplete message";
        case midi::SendStatus::Failed:
            break;
    }
    std::string text(midi::MidiErrorText(outcome.code));
    // Trailing spaces would stand at the end of the table row. A text made only of spaces becomes
    // empty here and gives way to the code's number.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return "failed: " + (text.empty() ? "MIDI error " + std::to_string(outcome.code) : text);
}

// device, bytes, time, result: one row per device, columns as wide as their widest entry.
std::string SummaryTable(const std::vector<DeviceTransfer>& transfers, std::size_t total) {
    // The header is an ordinary first row, so it takes part in the column widths and is padded
    // like the rest.
    std::vector<std::array<std::string, 4>> rows{{"device", "bytes", "time", "result"}};
    for (const DeviceTransfer& t : transfers) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", std::chrono::duration<double>(t.took).count());
        rows.push_back({t.device.name, std::to_string(t.handedOn) + " of " + std::to_string(total), seconds,
                        ResultText(t.outcome)});
    }
    // Three widths for four columns: the result comes last and is not padded, so lines do not end
    // in filler.
    std::array<std::size_t, 3> widths{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < widths.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    std::string table;
    for (const auto& row : rows) {
        // Each cell is filled to its column's width plus a gap of two. If the widest byte entry is
        // "12800 of 25419", 14 characters, the header "bytes" is followed by 9 + 2 spaces.
        for (std::size_t c = 0; c < widths.size(); ++c)
            table += row[c] + std::string(widths[c] - row[c].size() + 2, ' ');
        table += row[3] + "\n";
    }
    return table;
}

// What a transfer's boxes said, each line naming its device.
void PrintForDevice(std::ostream& err, const Device& device, const std::string& lines) {
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        // The search is held to position 0, so this asks whether the line starts with the prefix.
        // It is cut off there because the output below adds it again, before the device's name.
        // Empty text prints nothing.
        if (line.rfind(kErrorPrefix, 0) == 0)
            line = line.substr(kErrorPrefix.size());
        err << kErrorPrefix << device.name << ": " << line << '\n';
    }
}

// Resolves the devices, asks once for all of them, runs the transfers in parallel and then reports
// on them one after another. The workers' error text is printed only after all have ended, so the
// lines of two devices do not mix.
int RunUpdateOnSeveral(const midi::ServiceChoice& choice, const protocol::FirmwareMessage& message,
                       const Invocation& inv, Io& io) {
    auto resolved = ResolveDevices(choice, inv, io);
    if (const int* status = std::get_if<int>(&resolved))
        return *status;
    const std::vector<Device>& devices = std::get<std::vector<Device>>(resolved);
    io.err << kErrorPrefix << midi::kUpdateWarningText << '\n';
    if (!inv.yes && !Confirmed(io, SeveralText(devices)))
        return Failure(io, "update cancelled; nothing was sent");
    // The entries follow the order of the fields in TransferWatch. TransferToEach calls both
    // functions on this thread, so they may write to io.err while the workers run.
    const TransferWatch watch{
        io.errorIsTerminal && !inv.quiet,
        [&io] { io.err << kErrorPrefix << kFinishingTransferText << '\n'
                       << std::flush; },
        [&io] {
            io.err << kErrorPrefix << "interrupted again: stopping every transfer at once\n" << std::flush;
        }};
    const std::vector<DeviceTransfer> transfers =
        TransferToEach(*choice.service, devices, message, io, watch);
    int worst = kExitSuccess;
    for (const DeviceTransfer& transfer : transfers) {
        // StatusOf writes into this local stream, so its line also gets the device's name.
        std::ostringstream named;
        const int status = StatusOf(transfer.outcome, named);
        PrintForDevice(io.err, transfer.device,
                       transfer.errorLines + named.str() + OtherWritersHint(transfer.outcome));
        if (transfer.outcome.status == midi::SendStatus::Abandoned) {
            PrintForDevice(io.err, transfer.device,
                           "stopped after " + std::to_string(transfer.handedOn) + " of " +
                               std::to_string(message.size()) + " bytes; " +
                               std::string(kIncompleteMessageText) + "\n");
        }
        if (status != kExitSuccess)
            PrintForDevice(io.err, transfer.device, std::string(midi::kUpdateFailedText) + "\n");
        // The largest status wins, so when devices fail in different ways the numeric order of the
        // exit codes decides which one the program returns. A single failure is enough to make the
        // run fail.
        worst = std::max(worst, status);
    }
    if (!inv.quiet)
        io.out << SummaryTable(transfers, message.size());
    return worst;
}

// ---- send-syx ---------------------------------------------------------------------------

struct SyxFile {
    std::string name;  // as the messages call it
    std::vector<std::uint8_t> bytes;
    // Offsets into `bytes`, so the two must stay together and the bytes must not change after the
    // parse.
    std::vector<SyxMessage> messages;
};

// Every file read and checked, or why not: one bad file and nothing is sent.
std::variant<std::vector<SyxFile>, std::string> LoadSyxFiles(const Invocation& inv, Io& io) {
    std::vector<SyxFile> files;
    for (const std::string& path : inv.syxFiles) {
        const bool standardInput = path == "-";
        SyxFile file{standardInput ? "standard input" : path, {}, {}};
        FileBytes read = standardInput ? ReadStream(io.in, file.name, kSyxFileLimit)
                                       : ReadRegularFile(path, kSyxFileLimit);
        // The reader's error already names the file and is returned as it is. The parser knows
        // only bytes, so its error gets the name added below.
        if (!read.ok())
            return read.error;
        const SyxParse parse = ParseSyx(read.bytes);
        if (!parse.ok())
            return file.name + ": " + parse.error;
        // Moving the bytes after the parse is fine because the messages hold offsets, not
        // pointers.
        file.bytes = std::move(read.bytes);
        file.messages = parse.messages;
        files.push_back(std::move(file));
    }
    return files;
}

// A message cut short would leave the device a broken one; the next one is not started. A
// second interrupt stops the one under way all the same.
constexpr std::string_view kFinishingMessageText =
    "interrupted: finishing the message under way, then stopping, because stopping it now would "
    "leave the device a broken message (interrupt again to stop at once)";

// One run over all messages of all files, with a single progress line for the whole. `sent_` and
// `sentBytes_` count only messages that went out complete, and the reports are built from them.
// The object holds references to its arguments, which must outlive it, and is meant for one call
// of Run(), because its counts are never set back.
class SyxRun {
  public:
    SyxRun(OutputService& service, ConsoleBoxes& boxes, const Device& device, const Invocation& inv, Io& io,
           const std::vector<SyxFile>& files)
        : service_(service), boxes_(boxes), device_(device), inv_(inv), io_(io), files_(files) {
        // The totals are taken before the first send, so that progress and messages can speak of
        // the whole run and not of one file.
        for (const SyxFile& file : files) {
            messageCount_ += file.messages.size();
            for (const SyxMessage& message : file.messages)
                totalBytes_ += message.length;
        }
        if (io.errorIsTerminal && !inv.quiet)
            display_.emplace(io.err, io.clock);
    }

    int Run() {
        for (const SyxFile& file : files_) {
            for (const SyxMessage& message : file.messages) {
                // The first message has nothing to wait for. An interrupt during the wait falls
                // between two messages, so the run can stop there without leaving a broken one.
                if (sent_ > 0 && !WaitForPacing())
                    return Stopped();
                if (const int status = Send(file, message); status != kExitSuccess)
                    return status;
                // An interrupt during a message takes effect here, after it has gone. With three
                // messages, one during the second stops the run at 2 of 3; one during the third
                // changes nothing, since everything was sent.
                if (interrupted_ && sent_ < messageCount_)
                    return Stopped();
            }
        }
        Finish();
        if (!inv_.quiet)
            io_.out << sent_ << " messages sent (" << sentBytes_ << " bytes)\n";
        return kExitSuccess;
    }

  private:
    // The next message starts no sooner than the pacing lets the last one's bytes go, so that
    // the rate holds from one message to the next as well as within one.
    bool WaitForPacing() {
        // Counted from the start of the last message, so the time its send took is already part of
        // the budget. With a budget of 200 ms and a send of 150 ms, 50 ms remain.
        const auto due = lastStart_ + service_.TransferBudget(lastLength_);
        const auto left = due - io_.clock.Now();
        // A budget already used up becomes a wait of zero, which still looks for an interrupt. The
        // result is turned round: true means that the next message may go.
        return !io_.interrupts.SleepUnlessInterrupted(std::max(left, std::chrono::nanoseconds::zero()));
    }

    // Sends one message and does all the reporting for a failure, so Run() only passes the status
    // on. A first interrupt during the send does not change the result; it is left in
    // `interrupted_` for Run() to see.
    int Send(const SyxFile& file, const SyxMessage& message) {
        midi::DWORD handedOnAtStop = 0;
        const midi::SendProgress progress = [&](midi::DWORD handedOn, midi::DWORD) {
            // Adding the bytes of earlier messages lets the line grow over the whole run instead
            // of starting again with each message.
            if (display_)
                display_->Update(static_cast<std::uint32_t>(sentBytes_ + handedOn),
                                 static_cast<std::uint32_t>(totalBytes_));
            if (!io_.interrupts.SleepUnlessInterrupted(std::chrono::nanoseconds::zero()))
                return true;
            // A member and not a local, because Run() reads it after the send. Run() starts no
            // further message once it is set, so a second interrupt here always concerns the same
            // message.
            if (!interrupted_) {
                interrupted_ = true;
                io_.err << (display_ ? "\n" : "") << kErrorPrefix << kFinishingMessageText << '\n'
                        << std::flush;
                return true;
            }
            handedOnAtStop = handedOn;
            return false;
        };
        // Both values are for WaitForPacing() before the next message, and the clock is read
        // before the send so that its duration counts.
        lastStart_ = io_.clock.Now();
        lastLength_ = message.length;
        const midi::SendOutcome outcome =
            midi::SendLongMessage(service_, boxes_, device_.id, file.bytes.data() + message.offset,
                                  static_cast<midi::DWORD>(message.length), io_.clock, progress);
        if (outcome.status == midi::SendStatus::Abandoned) {
            // The progress line has to be ended before the report, or the text would land on it.
            Finish();
            io_.err << kErrorPrefix << "interrupted again: message " << sent_ + 1 << " of " << messageCount_
                    << " was stopped after " << handedOnAtStop << " of " << message.length << " bytes; "
                    << sent_
                    << " messages before it were sent. WARNING: the device now holds an incomplete message\n";
            return kExitInterrupted;
        }
        if (outcome.status != midi::SendStatus::Sent) {
            Finish();
            const int status = ExitForSend(io_, outcome);
            io_.err << kErrorPrefix << "message " << sent_ + 1 << " of " << messageCount_ << " (" << file.name
                    << ", offset " << message.offset << ") was not sent whole; " << sent_
                    << " messages before it were\n";
            return status;
        }
        // Reached only by a complete send; until here `sent_` + 1 is the number of the message
        // under way, as the reports above use it.
        ++sent_;
        sentBytes_ += message.length;
        return kExitSuccess;
    }

    int Stopped() {
        Finish();
        io_.err << kErrorPrefix << "stopped: " << sent_ << " of " << messageCount_ << " messages sent\n";
        return kExitInterrupted;
    }

    void Finish() {
        if (display_)
            display_->Finish();
        // Dropping the display makes a second call do nothing, so a path that ends the line twice
        // prints only one line break.
        display_.reset();
    }

    OutputService& service_;
    ConsoleBoxes& boxes_;
    const Device& device_;
    const Invocation& inv_;
    Io& io_;
    const std::vector<SyxFile>& files_;
    std::optional<ProgressDisplay> display_;
    std::size_t messageCount_ = 0;
    std::size_t totalBytes_ = 0;
    std::size_t sent_ = 0;
    std::size_t sentBytes_ = 0;
    std::chrono::nanoseconds lastStart_{};
    std::size_t lastLength_ = 0;
    bool interrupted_ = false;
};

// The close hands on what is still queued: one that could not means not everything went.
// `summary` says what was sent, once the close has shown that it all went.
int CloseAfterSending(OutputService& service, ConsoleBoxes& boxes, HMIDIOUT handle, const Invocation& inv,
                      Io& io, const std::string& summary) {
    // The handle is given up here whatever the result, so the caller must not use it again.
    // Success is announced only after the close, because messages may still have been queued until
    // then.
    const MMRESULT closed = service.Close(handle);
    if (closed != midi::MMSYSERR_NOERROR) {
        const int status = ReportRefused(io, boxes, closed);
        io.err << kErrorPrefix << "not every message may have gone out\n";
        return status;
    }
    if (!inv.quiet)
        io.out << summary << '\n';
    return kExitSuccess;
}

std::string CountSent(std::int64_t sent) {
    return std::to_string(sent) + " messages sent";
}

int RunSendHex(OutputService& service, ConsoleBoxes& boxes, const Device& device, const Invocation& inv,
               Io& io) {
    HMIDIOUT handle = 0;
    if (const MMRESULT opened = service.Open(&handle, device.id); opened != midi::MMSYSERR_NOERROR) {
        return ReportRefused(io, boxes, opened);
    }
    // The parsed message is kept, since both the failure report and the summary show what the text
    // was read as.
    const protocol::ShortMessage message = protocol::ParseKeyText(inv.hexText);
    if (const MMRESULT sent = service.ShortMsg(handle, message); sent != midi::MMSYSERR_NOERROR) {
        const int status = ReportRefused(io, boxes, sent);
        // The handle is closed on this path too. The result of the close is not looked at, because
        // the run already counts as failed.
        service.Close(handle);
        // The hex setting stays on a stream until it is changed, so it is set back to decimal for
        // later numbers on io.err.
        io.err << kErrorPrefix << "nothing was sent (the message reads as " << std::hex << message << std::dec
               << ")\n";
        return status;
    }
    return CloseAfterSending(service, boxes, handle, inv, io, "Sent " + WireText(message));
}

// ---- circle -----------------------------------------------------------------------------

// When the next message of a run is due: one interval after the previous one was due, as a
// periodic timer ticks, so that the time a send takes does not add up over a run.
class RunClock {
  public:
    // Starts from the present moment, and WaitForNext() adds the interval first, so even the first
    // message comes one interval after the start.
    RunClock(Io& io, std::int32_t intervalMs)
        : io_(io), interval_(std::chrono::milliseconds(intervalMs)), next_(io.clock.Now()) {}

    // False when an interrupt came first.
    bool WaitForNext() {
        // Back to back: no clock to read, only a look for an interrupt.
        if (interval_ == std::chrono::nanoseconds::zero())
            return !io_.interrupts.SleepUnlessInterrupted(interval_);
        // Added to the previous due time, not to the present. At 100 ms the messages are due at
        // 100, 200 and 300; a send of 30 ms shortens the next wait to 70. After a long delay the
        // overdue messages follow without a wait until the run has caught up.
        next_ += interval_;
        const auto left = next_ - io_.clock.Now();
        return !io_.interrupts.SleepUnlessInterrupted(std::max(left, std::chrono::nanoseconds::zero()));
    }

  private:
    Io& io_;
    std::chrono::nanoseconds interval_;
    std::chrono::nanoseconds next_;
};

// A message the service took may still have been queued when it failed: the count is of
// what was handed on to it, not of what reached the device.
int StoppedBySendError(OutputService& service, ConsoleBoxes& boxes, HMIDIOUT handle, MMRESULT code,
                       std::int64_t handedOn, Io& io) {
    const int status = ReportRefused(io, boxes, code);
    // Closes the handle for both kinds of run, so they return straight after this call. The count
    // excludes the message that was refused.
    service.Close(handle);
    io.err << kErrorPrefix << "stopped after " << handedOn << " messages handed to the MIDI service\n";
    return status;
}

int RunCountedCircle(OutputService& service, ConsoleBoxes& boxes, HMIDIOUT handle, const Invocation& inv,
                     Io& io) {
    // The count is read unchecked; RunCircle comes here only when there is one.
    protocol::CountedRunState state =
        protocol::LoadCountedRun(inv.commandText, inv.para1Text, inv.para2Text, *inv.count);
    // Intervals up to the synchronous limit are run without any wait; only longer ones are timed
    // by the clock.
    const bool synchronous = inv.intervalMs <= protocol::kSynchronousIntervalMs;
    RunClock clock(io, synchronous ? 0 : inv.intervalMs);
    std::int64_t sent = 0;
    for (;;) {
        if (!clock.WaitForNext()) {
            // Only a close that handed everything on makes the count one of messages sent.
            const bool allWent = service.Close(handle) == midi::MMSYSERR_NOERROR;
            io.err << kErrorPrefix << "stopped: " << sent << " of " << *inv.count
                   << (allWent ? " messages sent\n"
                               : " messages handed to the MIDI service; not every one may have gone out\n");
            return kExitInterrupted;
        }
        // The step advances `state` and gives the message to send. Its `ended` flag is tested
        // after the send, so the last message still goes out and a run that is not interrupted or
        // refused sends at least one.
        const protocol::CountedStepResult step = protocol::CountedStep(state);
        if (const MMRESULT code = service.ShortMsg(handle, step.message); code != midi::MMSYSERR_NOERROR) {
            return StoppedBySendError(service, boxes, handle, code, sent, io);
        }
        ++sent;
        if (step.ended)
            break;
    }
    return CloseAfterSending(service, boxes, handle, inv, io, CountSent(sent));
}

int RunFreeCircle(OutputService& service, ConsoleBoxes& boxes, HMIDIOUT handle, const Invocation& inv,
                  Io& io) {
    // Working copies, because each step returns the texts for the next one and the invocation is
    // constant.
    std::string para1 = inv.para1Text;
    std::string para2 = inv.para2Text;
    RunClock clock(io, inv.intervalMs);
    std::int64_t sent = 0;
    // A free run has no end of its own, so an interrupt is its normal way to finish and leads to
    // the closing summary and a success status. A counted run that is interrupted returns
    // kExitInterrupted instead.
    while (clock.WaitForNext()) {
        protocol::FreeRunResult step = protocol::FreeRunningStep(inv.commandText, para1, para2);
        if (const MMRESULT code = service.ShortMsg(handle, step.message); code != midi::MMSYSERR_NOERROR) {
            return StoppedBySendError(service, boxes, handle, code, sent, io);
        }
        ++sent;
        // The texts move on only after the service took the message, so each step starts from the
        // values of the last accepted one.
        para1 = std::move(step.para1Text);
        para2 = std::move(step.para2Text);
    }
    return CloseAfterSending(service, boxes, handle, inv, io, CountSent(sent));
}

int RunCircle(OutputService& service, ConsoleBoxes& boxes, const Device& device, const Invocation& inv,
              Io& io) {
    HMIDIOUT handle = 0;
    if (const MMRESULT opened = service.Open(&handle, device.id); opened != midi::MMSYSERR_NOERROR) {
        return ReportRefused(io, boxes, opened);
    }
    // From here the handle belongs to the run, which closes it on every way out: at the end, after
    // an interrupt and after a refused message.
    return inv.count ? RunCountedCircle(service, boxes, handle, inv, io)
                     : RunFreeCircle(service, boxes, handle, inv, io);
}

// ---- one command ----------------------------------------------------------------------

// What a command sends, read and checked before any service starts.
struct Payload {
    // Filled for an update only, as `syxFiles` is for send-syx; for the other commands both stay
    // empty.
    protocol::FirmwareMessage firmware;
    std::vector<SyxFile> syxFiles;
};

int RunOnDevice(const midi::ServiceChoice& choice, const Invocation& inv, const Payload& payload, Io& io) {
    // This path resolves its own devices, so it comes before ResolveDevice. With --all it is taken
    // even when just one device matches.
    if (inv.command->action == Action::Update && (inv.allDevices || inv.ports.size() > 1))
        return RunUpdateOnSeveral(choice, payload.firmware, inv, io);
    const auto resolved = ResolveDevice(choice, inv, io);
    if (const int* status = std::get_if<int>(&resolved))
        return *status;
    const Device& device = std::get<Device>(resolved);
    OutputService& service = *choice.service;
    ConsoleBoxes boxes(io.out, io.err, service, inv.quiet);
    switch (inv.command->action) {
        case Action::Update:
            return RunUpdate(service, boxes, device, payload.firmware, inv, io);
        case Action::SendSyx:
            // The run object is a temporary that lasts until Run() returns, and the things it
            // refers to live in this function or its callers.
            return SyxRun(service, boxes, device, inv, io, payload.syxFiles).Run();
        case Action::SendHex:
            return RunSendHex(service, boxes, device, inv, io);
        case Action::Circle:
            return RunCircle(service, boxes, device, inv, io);
        // The remaining commands each send one command frame. List and the syx commands do not
        // reach this switch, as they are answered earlier.
        default:
            return RunFrame(service, boxes, device, inv, io);
    }
}

int RunWithService(const Invocation& inv, Io& io, ServiceFactory& services) {
    // The image and the files are checked before anything touches a device.
    Payload payload;
    if (inv.command->action == Action::SendSyx) {
        auto loaded = LoadSyxFiles(inv, io);
        // The error says which file is at fault. Since it returns before the service is opened, a
        // bad last file keeps the good ones before it from being sent.
        if (const std::string* error = std::get_if<std::string>(&loaded))
            return Failure(io, *error, kExitUsage);
        payload.syxFiles = std::move(std::get<std::vector<SyxFile>>(loaded));
    }
    if (inv.command->action == Action::Update) {
        LoadedMessage message = LoadFirmwareMessage(inv, io);
        if (!message.error.empty())
            return Failure(io, message.error, kExitUsage);
        // Without a terminal nobody could answer the question, so the update is refused here,
        // before a device is touched. The image is checked first, so a bad one is reported even
        // when --yes is missing.
        if (!inv.yes && !io.inputIsTerminal) {
            io.err << kErrorPrefix << midi::kUpdateWarningText << '\n';
            return Failure(io, "no terminal to confirm the update on; pass --yes to update without asking",
                           kExitUsage);
        }
        payload.firmware = std::move(message.bytes);
    }
    // Before the service starts, so that its threads hold interrupts too: a circle run ends
    // between two messages, an update always finishes its transfer.
    if (inv.command->action == Action::Circle || inv.command->action == Action::Update ||
        inv.command->action == Action::SendSyx) {
        io.interrupts.Catch();
    }
    auto opened = OpenService(inv, io, services);
    if (const int* status = std::get_if<int>(&opened))
        return *status;
    // A reference into `opened`, which therefore has to stay in scope until the command has ended.
    const midi::ServiceChoice& choice = std::get<midi::ServiceChoice>(opened);
    if (inv.command->action == Action::List)
        return RunList(choice, inv, io);
    return RunOnDevice(choice, inv, payload, io);
}

int RunLine(std::span<const std::string_view> args, Io& io, ServiceFactory& services) {
    const ParseResult parsed = ParseCommandLine(args);
    if (!parsed.ok())
        return UsageError(io, parsed.error);
    const Invocation& inv = parsed.invocation;
    if (inv.help) {
        // Help can be asked for with or without a command, so this is the one place that tests the
        // pointer. Below the help and version branches it is used unchecked, so the parser must
        // have set it by then.
        io.out << (inv.command != nullptr ? CommandHelpText(*inv.command) : HelpText());
        return kExitSuccess;
    }
    if (inv.version) {
        io.out << "zepoctl " << ZEPOCTL_VERSION << '\n';
        return kExitSuccess;
    }
    // These two only write bytes to the output, so they work on a machine with no MIDI service.
    if (inv.command->action == Action::SyxFrame || inv.command->action == Action::SyxFirmware)
        return RunSyx(inv, io);
    return RunWithService(inv, io, services);
}

// Output that could not be written (a full disk, a closed terminal) is a failure, not a
// success nobody saw: a script reading `list` would otherwise take an empty answer for none.
int FinishOutput(Io& io, int status) {
    // The flush comes before the test, because a write error may show only when buffered text is
    // really written.
    io.out.flush();
    if (io.out)
        return status;
    io.err << kErrorPrefix << "cannot write to standard output\n";
    // An earlier failure keeps its own status; only a success is turned into an error.
    return status == kExitSuccess ? kExitServiceError : status;
}

}  // namespace

int RunZepoctl(std::span<const std::string_view> args, Io& io, ServiceFactory& services) {
    // RunLine is evaluated as an argument, so all its output has been written to the stream before
    // the final flush.
    return FinishOutput(io, RunLine(args, io, services));
}

}  // namespace zepo::zepoctl
