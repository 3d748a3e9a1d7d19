#include "tools/zepoctl/zepoctl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <variant>

#include "midi/output/records.h"
#include "midi/output/short_message.h"
#include "platform/platform.h"
#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"
#include "protocol/test_message.h"
#include "tools/zepoctl/command_line.h"
#include "tools/zepoctl/console_boxes.h"
#include "tools/zepoctl/port_match.h"
#include "tools/zepoctl/progress.h"

#ifndef ZEPOCTL_VERSION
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

// More than this is never a firmware image; the read stops there instead of filling memory.
constexpr std::size_t kImageReadCap = 1 << 20;

int UsageError(Io& io, std::string_view message) {
    io.err << kErrorPrefix << message << "\nTry \"zepoctl --help\".\n";
    return kExitUsage;
}

int Failure(Io& io, std::string_view message, int status = kExitServiceError) {
    io.err << kErrorPrefix << message << '\n';
    return status;
}

// The error box has shown the table's text; a code the table has no text for is named here.
int ExitForSend(Io& io, const midi::SendOutcome& outcome) {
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
        io.err << kErrorPrefix << "MIDI error " << outcome.code << '\n';
    }
    return kExitServiceError;
}

int ReportRefused(Io& io, midi::MessageBoxes& boxes, MMRESULT code) {
    midi::ReportMidiError(boxes, code);
    return ExitForSend(io, {midi::SendStatus::Failed, code});
}

std::string WireText(protocol::ShortMessage message) {
    const midi::ShortMessageBytes wire = midi::EncodeShortMessage(message);
    std::string text;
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

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    const std::filesystem::path filePath = platform::PathFromUtf8(path);
    std::ifstream file(filePath, std::ios::binary);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::error_code ignored;
    if (std::filesystem::is_regular_file(filePath, ignored)) {
        const auto size = std::filesystem::file_size(filePath, ignored);
        if (!ignored && size > kImageReadCap) {
            error = path + ": " + protocol::FirmwareSizeError{static_cast<std::size_t>(size)}.Text();
            return false;
        }
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

LoadedMessage LoadFirmwareMessage(const Invocation& inv, const Io& io) {
    std::vector<std::uint8_t> fromFile;
    std::span<const std::uint8_t> image = io.builtInFirmware;
    std::string origin = "the built-in image";
    if (inv.firmwareFile) {
        std::string error;
        if (!ReadFileBytes(*inv.firmwareFile, fromFile, error))
            return {{}, error};
        image = fromFile;
        origin = *inv.firmwareFile;
    } else if (image.empty()) {
        return {{}, "this zepoctl carries no firmware image; give one with --firmware FILE"};
    }
    auto built = protocol::BuildFirmwareMessage(image);
    if (const auto* sizeError = std::get_if<protocol::FirmwareSizeError>(&built)) {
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
    const std::string requested = inv.backend.value_or("");
    if (!requested.empty()) {
        const std::vector<std::string> names = services.BackendNames();
        if (std::find(names.begin(), names.end(), requested) == names.end()) {
            std::string known;
            for (const std::string& name : names)
                known += (known.empty() ? "" : ", ") + name;
            return UsageError(io, "unknown backend " + Quoted(requested) + "; this zepoctl has: " + known);
        }
    }
    const std::optional<std::string>& chunk = inv.chunk ? inv.chunk : io.environmentPacing.chunkBytes;
    const std::optional<std::string>& rate = inv.rate ? inv.rate : io.environmentPacing.bytesPerSecond;
    midi::Pacing pacing;
    if (std::string error;
        !midi::ParsePacing(chunk ? chunk->c_str() : nullptr, rate ? rate->c_str() : nullptr, pacing, error)) {
        return Failure(io, error, kExitUsage);
    }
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
            list.devices.push_back({id, {}});
            continue;
        }
        list.devices.push_back({id, std::string(midi::DeviceNameIn(caps))});
    }
    return list;
}

void PrintDevice(std::ostream& stream, const Device& device) {
    stream << device.id << '\t' << ListedName(device.name) << '\n';
}

int RunList(const midi::ServiceChoice& choice, const Invocation& inv, Io& io) {
    const DeviceList list = ReadDevices(*choice.service);
    for (const Device& device : list.devices) {
        if (!device.name.empty())
            PrintDevice(io.out, device);
    }
    for (const std::string& problem : list.problems)
        io.err << kErrorPrefix << problem << '\n';
    if (choice.service->Name() == kNoServiceName) {
        return Failure(io, choice.description);
    }
    if (list.devices.empty() && !inv.quiet)
        io.err << kErrorPrefix << "no output devices: " << choice.description << '\n';
    return list.problems.empty() ? kExitSuccess : kExitServiceError;
}

// The device --port names, or the exit status after saying why there is none.
std::variant<Device, int> ResolveDevice(const midi::ServiceChoice& choice, const Invocation& inv, Io& io) {
    const DeviceList list = ReadDevices(*choice.service);
    std::optional<std::string_view> port;
    if (inv.port)
        port = *inv.port;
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
    return chosen.match == PortMatch::Ambiguous ? kExitUsage : kExitServiceError;
}

// ---- sending ----------------------------------------------------------------------------

int RunFrame(OutputService& service, ConsoleBoxes& boxes, const Device& device, const Invocation& inv,
             Io& io) {
    const protocol::CommandFrame frame = protocol::BuildCommandFrame(inv.parameter);
    return ExitForSend(io, midi::SendCommandFrame(service, boxes, device.id, frame.data(),
                                                  static_cast<midi::DWORD>(frame.size()), io.clock));
}

// Nothing has been sent yet: Ctrl-C at the question ends the program as usual.
bool Confirmed(Io& io, const Device& device) {
    io.err << "Send the firmware to " << device.name << " (id " << device.id << ")? [y/N] " << std::flush;
    std::string answer;
    io.interrupts.Release();
    const bool answered = static_cast<bool>(std::getline(io.in, answer));
    io.interrupts.Catch();
    if (!answered)
        return false;
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes";
}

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
        if (!io.interrupts.SleepUnlessInterrupted(std::chrono::nanoseconds::zero()))
            return true;
        if (++interrupts == 1) {
            io.err << (display ? "\n" : "") << kErrorPrefix << kFinishingTransferText << '\n' << std::flush;
            return true;
        }
        handedOnAtStop = handedOn;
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
        const int status = ExitForSend(io, outcome);
        io.err << kErrorPrefix << midi::kUpdateFailedText << '\n';
        return status;
    }
    if (!inv.quiet)
        io.out << midi::kUpdateCompleteText << '\n';
    return kExitSuccess;
}

int RunUpdate(OutputService& service, ConsoleBoxes& boxes, const Device& device,
              const protocol::FirmwareMessage& message, const Invocation& inv, Io& io) {
    io.err << kErrorPrefix << midi::kUpdateWarningText << '\n';
    if (!inv.yes && !Confirmed(io, device))
        return Failure(io, "update cancelled; nothing was sent");
    return SendFirmwareMessage(service, boxes, device, message, inv, io);
}

// The close hands on what is still queued: one that could not means not everything went.
// `summary` says what was sent, once the close has shown that it all went.
int CloseAfterSending(OutputService& service, ConsoleBoxes& boxes, HMIDIOUT handle, const Invocation& inv,
                      Io& io, const std::string& summary) {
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
    const protocol::ShortMessage message = protocol::ParseKeyText(inv.hexText);
    if (const MMRESULT sent = service.ShortMsg(handle, message); sent != midi::MMSYSERR_NOERROR) {
        const int status = ReportRefused(io, boxes, sent);
        service.Close(handle);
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
    RunClock(Io& io, std::int32_t intervalMs)
        : io_(io), interval_(std::chrono::milliseconds(intervalMs)), next_(io.clock.Now()) {}

    // False when an interrupt came first.
    bool WaitForNext() {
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
    service.Close(handle);
    io.err << kErrorPrefix << "stopped after " << handedOn << " messages handed to the MIDI service\n";
    return status;
}

int RunCountedCircle(OutputService& service, ConsoleBoxes& boxes, HMIDIOUT handle, const Invocation& inv,
                     Io& io) {
    protocol::CountedRunState state =
        protocol::LoadCountedRun(inv.commandText, inv.para1Text, inv.para2Text, *inv.count);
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
    std::string para1 = inv.para1Text;
    std::string para2 = inv.para2Text;
    RunClock clock(io, inv.intervalMs);
    std::int64_t sent = 0;
    while (clock.WaitForNext()) {
        protocol::FreeRunResult step = protocol::FreeRunningStep(inv.commandText, para1, para2);
        if (const MMRESULT code = service.ShortMsg(handle, step.message); code != midi::MMSYSERR_NOERROR) {
            return StoppedBySendError(service, boxes, handle, code, sent, io);
        }
        ++sent;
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
    return inv.count ? RunCountedCircle(service, boxes, handle, inv, io)
                     : RunFreeCircle(service, boxes, handle, inv, io);
}

// ---- one command ----------------------------------------------------------------------

int RunOnDevice(const midi::ServiceChoice& choice, const Invocation& inv,
                const protocol::FirmwareMessage& firmware, Io& io) {
    const auto resolved = ResolveDevice(choice, inv, io);
    if (const int* status = std::get_if<int>(&resolved))
        return *status;
    const Device& device = std::get<Device>(resolved);
    OutputService& service = *choice.service;
    ConsoleBoxes boxes(io.out, io.err, service, inv.quiet);
    switch (inv.command->action) {
        case Action::Update:
            return RunUpdate(service, boxes, device, firmware, inv, io);
        case Action::SendHex:
            return RunSendHex(service, boxes, device, inv, io);
        case Action::Circle:
            return RunCircle(service, boxes, device, inv, io);
        default:
            return RunFrame(service, boxes, device, inv, io);
    }
}

int RunWithService(const Invocation& inv, Io& io, ServiceFactory& services) {
    // The image is checked before anything touches a device.
    protocol::FirmwareMessage firmware;
    if (inv.command->action == Action::Update) {
        LoadedMessage message = LoadFirmwareMessage(inv, io);
        if (!message.error.empty())
            return Failure(io, message.error, kExitUsage);
        if (!inv.yes && !io.inputIsTerminal) {
            io.err << kErrorPrefix << midi::kUpdateWarningText << '\n';
            return Failure(io, "no terminal to confirm the update on; pass --yes to update without asking",
                           kExitUsage);
        }
        firmware = std::move(message.bytes);
    }
    // Before the service starts, so that its threads hold interrupts too: a circle run ends
    // between two messages, an update always finishes its transfer.
    if (inv.command->action == Action::Circle || inv.command->action == Action::Update)
        io.interrupts.Catch();
    auto opened = OpenService(inv, io, services);
    if (const int* status = std::get_if<int>(&opened))
        return *status;
    const midi::ServiceChoice& choice = std::get<midi::ServiceChoice>(opened);
    if (inv.command->action == Action::List)
        return RunList(choice, inv, io);
    return RunOnDevice(choice, inv, firmware, io);
}

int RunLine(std::span<const std::string_view> args, Io& io, ServiceFactory& services) {
    const ParseResult parsed = ParseCommandLine(args);
    if (!parsed.ok())
        return UsageError(io, parsed.error);
    const Invocation& inv = parsed.invocation;
    if (inv.help) {
        io.out << (inv.command != nullptr ? CommandHelpText(*inv.command) : HelpText());
        return kExitSuccess;
    }
    if (inv.version) {
        io.out << "zepoctl " << ZEPOCTL_VERSION << '\n';
        return kExitSuccess;
    }
    if (inv.command->action == Action::SyxFrame || inv.command->action == Action::SyxFirmware)
        return RunSyx(inv, io);
    return RunWithService(inv, io, services);
}

// Output that could not be written (a full disk, a closed terminal) is a failure, not a
// success nobody saw: a script reading `list` would otherwise take an empty answer for none.
int FinishOutput(Io& io, int status) {
    io.out.flush();
    if (io.out)
        return status;
    io.err << kErrorPrefix << "cannot write to standard output\n";
    return status == kExitSuccess ? kExitServiceError : status;
}

}  // namespace

int RunZepoctl(std::span<const std::string_view> args, Io& io, ServiceFactory& services) {
    return FinishOutput(io, RunLine(args, io, services));
}

}  // namespace zepo::zepoctl
