/*
 * Parses the command line, opens a MIDI input port and feeds what arrives through the stream
 * parser into a Device, printing the records it returns between a listening line and a summary.
 * RunEmulator drives this in a fixed order: options and the expected image are checked before a
 * port is opened, so a usage error never makes the client visible to senders. Listen runs on the
 * calling thread and reports why it ended. The totals the Device has counted by then, together
 * with that reason, decide the exit status.
 */
#include "tools/zepo-kq-emulator/emulator.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

#include "midi/service_choice.h"
#include "protocol/firmware_message.h"
#include "protocol/midi_stream.h"
#include "tools/zepo-kq-emulator/device.h"
#include "tools/zepo-kq-emulator/record.h"

#ifndef ZEPO_EMULATOR_VERSION
// Used when the build defines no version; --version then prints this word.
#define ZEPO_EMULATOR_VERSION "unknown"
#endif

namespace zepo::emulator {
namespace {

// How long one look at the port waits; a stop request is seen between two looks.
constexpr auto kLook = std::chrono::milliseconds(20);

// The default name, the port's short name and the exit statuses are written out here by hand, so a
// change to kDefaultName, kInputPortName or a kExit constant needs the same change in this text.
constexpr std::string_view kUsage =
    "Usage: zepo-kq-emulator [OPTIONS]\n"
    "Plays the ZEPO KQ's side of the wire: opens a MIDI input port named like the device,\n"
    "decodes everything that arrives and prints what the device would have done, one line\n"
    "per message.\n"
    "\n"
    "Options:\n"
    "  --name NAME          the client name senders see (default: \"ZEPO KQ emulator\");\n"
    "                       the port is NAME:in\n"
    "  --backend NAME       the MIDI service: alsa or jack (default: $ZEPO_MIDI, else ALSA,\n"
    "                       then JACK)\n"
    "  --json               one JSON object a line instead of sentences\n"
    "  --save-image FILE    write each firmware image that decodes whole to FILE\n"
    "  --expect-image FILE  exit with status 3 unless an image arrives, every image that\n"
    "                       arrives is FILE's, and no firmware message is broken\n"
    "  --help               show this help\n"
    "  --version            show the version\n"
    "\n"
    "Stops on Ctrl-C (or SIGTERM) or when the MIDI service goes away, and prints a summary.\n"
    "\n"
    "Exit status: 0 stopped; 1 no MIDI service could be opened, it went away, or an image\n"
    "could not be saved; 2 a usage error; 3 the expected image did not arrive whole.\n";

// An empty backend means the option gave no choice, and RunEmulator then turns to
// io.backendSetting. The two files are optional instead, so their presence alone switches the
// feature on.
struct Options {
    std::string name{kDefaultName};
    std::string backend;
    bool json = false;
    std::optional<std::string> saveImage;
    std::optional<std::string> expectImage;
    bool help = false;
    bool version = false;
};

// The value of `--option VALUE` or `--option=VALUE` at args[i]; moves i past it.
std::optional<std::string> ValueOf(std::span<const std::string_view> args, std::size_t& i,
                                   std::string_view option, std::string& error) {
    // With option "--name", the argument "--name=KQ" has '=' at index 6 and yields "KQ". The size
    // test comes first because it keeps that index inside the argument.
    const std::string_view arg = args[i];
    if (arg.size() > option.size() && arg.substr(0, option.size()) == option && arg[option.size()] == '=')
        return std::string(arg.substr(option.size() + 1));
    // Another option's argument returns nothing and leaves error alone; a missing value returns
    // nothing too but sets error. The caller tells the two apart by error, which must therefore be
    // empty on entry.
    if (arg != option)
        return std::nullopt;
    if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = std::string(option) + " needs a value";
        return std::nullopt;
    }
    return std::string(args[++i]);
}

// The options, or why not.
std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::string& error) {
    // When an option is repeated, the last value wins. All arguments are parsed before any is
    // acted on, so an unknown argument after --help is still a usage error.
    Options options;
    const std::pair<std::string_view, std::string*> texts[] = {{"--name", &options.name},
                                                               {"--backend", &options.backend}};
    // Kept apart from the table above because the targets have another type; both tables point
    // into the local options.
    const std::pair<std::string_view, std::optional<std::string>*> files[] = {
        {"--save-image", &options.saveImage}, {"--expect-image", &options.expectImage}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        bool taken = false;
        if (arg == "--json") {
            options.json = taken = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = taken = true;
        } else if (arg == "--version") {
            options.version = taken = true;
        }
        // The check of taken matters because ValueOf may have moved i. In "--name --backend" the
        // second word is the name; without the check, the next entry would see it at args[i] and
        // read it as an option.
        for (const auto& [option, target] : texts) {
            if (auto value = taken ? std::nullopt : ValueOf(args, i, option, error)) {
                *target = std::move(*value);
                taken = true;
            }
        }
        for (const auto& [option, target] : files) {
            if (auto value = taken ? std::nullopt : ValueOf(args, i, option, error)) {
                *target = std::move(*value);
                taken = true;
            }
        }
        // Tested before taken: an option that lacks its value is not taken either, and would
        // otherwise be reported as an unknown argument.
        if (!error.empty())
            return std::nullopt;
        if (!taken) {
            error = "unknown argument \"" + std::string(arg) + "\"";
            return std::nullopt;
        }
    }
    // The "--name=" form gets through ValueOf with an empty value, so it is caught here.
    if (options.name.empty()) {
        error = "--name must not be empty";
        return std::nullopt;
    }
    return options;
}

// Fills image only after the path has proved to be a regular file of exactly the firmware image's
// size; on failure it returns false with the reason in error.
bool ReadImage(const std::string& path, std::vector<std::uint8_t>& image, std::string& error) {
    std::error_code code;
    // The overload with an error code reports a missing or unreachable path as false instead of
    // throwing.
    if (!std::filesystem::is_regular_file(path, code)) {
        error = "cannot read " + path + ": not a file";
        return false;
    }
    const auto size = std::filesystem::file_size(path, code);
    if (code || size != protocol::kFirmwareImageSize) {
        // The size is put into words only when code is clear, since a failed file_size returns the
        // largest possible value rather than a real length.
        error = path + " is " + (code ? "unreadable" : protocol::GroupedNumber(size) + " bytes long") +
                "; a firmware image has " + protocol::GroupedNumber(protocol::kFirmwareImageSize) + " bytes";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Written beside the target and renamed over it, so a reader never sees half an image.
std::string WriteImage(const std::string& path, std::span<const std::uint8_t> image) {
    // The partial file sits in the target's own directory, which keeps the rename within one file
    // system. Every image goes to the same path, so a later one replaces an earlier one.
    const std::string partial = path + ".partial";
    {
        // The inner block closes the stream before the rename. Flushing first brings out write
        // errors while the old target is still untouched.
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!file.flush())
            return "cannot write " + partial;
    }
    std::error_code code;
    std::filesystem::rename(partial, path, code);
    return code ? "cannot rename " + partial + " to " + path + ": " + code.message() : std::string();
}

// A null port means that no service opened, and fallbacks then says why. After a success,
// fallbacks holds what was noted before the service that worked. backend points into the caller's
// vector, which must outlive this.
struct OpenedPort {
    std::unique_ptr<InputPort> port;
    const InputBackend* backend = nullptr;
    std::vector<std::string> fallbacks;
};

OpenedPort OpenPort(const std::vector<InputBackend>& backends, const std::string& requested,
                    const std::string& clientName) {
    OpenedPort opened;
    std::vector<std::string_view> names;
    for (const InputBackend& backend : backends)
        names.push_back(backend.name);
    // names was built in the order of backends, so an index from TryingOrder fits both. The first
    // service that opens ends the search.
    for (const std::size_t index : midi::TryingOrder(names, requested, opened.fallbacks)) {
        std::string reason;
        opened.port = backends[index].open(clientName, reason);
        if (opened.port != nullptr) {
            opened.backend = &backends[index];
            return opened;
        }
        opened.fallbacks.push_back(
            reason.empty() ? std::string(backends[index].displayName) + " could not start" : reason);
    }
    return opened;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// Flushes after each record, so a program reading through a pipe sees a line as soon as it is
// printed. It keeps a reference to the stream, which must outlive it.
class Output {
  public:
    Output(std::ostream& out, bool json) : out_(out), json_(json) {}
    void Print(const Record& record) {
        out_ << (json_ ? JsonLine(record) : record.text) << '\n' << std::flush;
    }
    void Print(const std::vector<Record>& records) {
        for (const Record& record : records)
            Print(record);
    }

  private:
    std::ostream& out_;
    bool json_;
};

// Needs a successful OpenedPort, as it dereferences both port and backend.
Record ListeningRecord(const OpenedPort& opened) {
    std::string text = "listening on " + std::string(opened.backend->displayName) + " as \"" +
                       opened.port->FullName() + "\"";
    if (!opened.fallbacks.empty())
        text += " (" + Joined(opened.fallbacks) + ")";
    return Record{"listening", text + "; Ctrl-C stops"}
        .With("backend", std::string(opened.backend->name))
        .With("port", opened.port->FullName())
        .With("fallbacks", Joined(opened.fallbacks));
}

// Only a count of 1 takes the singular: "1 xrun", but "0 xruns".
std::string Counted(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// An empty expectationMet means no image was asked for: the sentence leaves it out and the JSON
// field is null. Losses and xruns appear in the sentence only above zero, while their fields are
// always present.
Record SummaryRecord(const Totals& totals, const std::string& why, const std::optional<bool>& expectationMet,
                     int status) {
    std::string text = "stopped (" + why +
                       "): " + Counted(totals.commands, "command frame", "command frames") + ", " +
                       Counted(totals.images, "firmware image", "firmware images") + ", " +
                       Counted(totals.broken, "broken message", "broken messages") + ", " +
                       Counted(totals.other, "other message", "other messages");
    if (totals.lost > 0)
        text += ", input lost " + Counted(totals.lost, "time", "times");
    if (totals.xruns > 0)
        text += ", " + Counted(totals.xruns, "xrun", "xruns");
    if (expectationMet)
        text +=
            *expectationMet ? "; the expected image arrived" : "; the expected image did NOT arrive whole";
    Record record{"summary", text};
    record.With("reason", why)
        .With("commands", static_cast<std::int64_t>(totals.commands))
        .With("images", static_cast<std::int64_t>(totals.images))
        .With("broken", static_cast<std::int64_t>(totals.broken))
        .With("other", static_cast<std::int64_t>(totals.other))
        .With("lost", static_cast<std::int64_t>(totals.lost))
        .With("xruns", static_cast<std::int64_t>(totals.xruns))
        .With("expected_image", expectationMet ? JsonValue(*expectationMet) : JsonValue(nullptr))
        .With("exit_status", std::int64_t{status});
    return record;
}

// Listens until a stop is asked for or the service goes away; returns why it ended ("" for a
// stop request).
std::string Listen(InputPort& port, Device& device, Output& output, StopRequest& stop) {
    // The parser lives across looks, so a message that arrives in pieces over several of them is
    // still put together.
    protocol::MidiStreamParser parser;
    std::vector<protocol::MidiEvent> events;
    std::vector<Record> records;
    std::string gone;
    while (gone.empty() && !stop.Requested()) {
        Arrivals arrivals = port.Receive(kLook);
        events.clear();
        records.clear();
        for (const std::vector<std::uint8_t>& event : arrivals.events)
            parser.Feed(event, events);
        // Finishing before Take places the cut-off message ahead of the loss record, and keeps
        // bytes from after the gap from being joined to those before it.
        if (!arrivals.lost.empty())
            parser.Finish(events);  // what was open lost its continuation
        device.Take(events, records);
        if (!arrivals.lost.empty())
            device.TakeLoss(arrivals.lost, records);
        if (arrivals.xruns > 0)
            device.TakeXruns(arrivals.xruns, records);
        // A run of stray bytes may go on from one look to the next, so it is reported only when a
        // look brings no events.
        if (arrivals.events.empty())
            device.Flush(records);
        output.Print(records);
        // Read last, so whatever came with the news that the service went away is still recorded
        // and printed.
        gone = arrivals.gone;
    }
    // Whatever was still open stays unfinished for good.
    events.clear();
    records.clear();
    // The order counts: Finish ends the open message, Take records it, and Flush then reports
    // stray bytes that nothing followed.
    parser.Finish(events);
    device.Take(events, records);
    device.Flush(records);
    output.Print(records);
    return gone;
}

}  // namespace

int RunEmulator(std::span<const std::string_view> args, Io& io, const std::vector<InputBackend>& backends) {
    std::string error;
    const std::optional<Options> options = ParseOptions(args, error);
    if (!options) {
        io.err << "zepo-kq-emulator: " << error << " (--help lists the options)\n";
        return kExitUsage;
    }
    if (options->help) {
        io.out << kUsage;
        return kExitSuccess;
    }
    if (options->version) {
        io.out << "zepo-kq-emulator " << ZEPO_EMULATOR_VERSION << '\n';
        return kExitSuccess;
    }
    DeviceOptions deviceOptions;
    if (options->expectImage) {
        std::vector<std::uint8_t> expected;
        if (!ReadImage(*options->expectImage, expected, error)) {
            io.err << "zepo-kq-emulator: --expect-image: " << error << '\n';
            return kExitUsage;
        }
        // Stays unset without --expect-image, which lets the device accept any image.
        deviceOptions.expectedImage = std::move(expected);
    }
    if (options->saveImage) {
        deviceOptions.savePath = *options->saveImage;
        // The lambda owns a copy of the path, so it does not depend on options.
        deviceOptions.saveImage = [path = *options->saveImage](std::span<const std::uint8_t> image) {
            return WriteImage(path, image);
        };
    }

    // The command line goes before the environment's setting; both may be empty, which leaves the
    // choice to TryingOrder.
    const std::string requested = options->backend.empty() ? io.backendSetting : options->backend;
    OpenedPort opened = OpenPort(backends, requested, options->name);
    if (opened.port == nullptr) {
        io.err << "zepo-kq-emulator: no MIDI input could be opened: "
               << (opened.fallbacks.empty() ? "no MIDI service is built in" : Joined(opened.fallbacks))
               << '\n';
        return kExitServiceError;
    }
    Output output(io.out, options->json);
    output.Print(ListeningRecord(opened));

    Device device(std::move(deviceOptions));
    const std::string gone = Listen(*opened.port, device, output, io.stop);

    const Totals& totals = device.Counted();
    std::optional<bool> expectationMet;
    // One good image is not enough: with images at 2 and mismatches at 1 the expectation fails, as
    // it does after a single broken firmware message.
    if (options->expectImage)
        expectationMet = totals.images > 0 && totals.mismatches == 0 && totals.brokenFirmware == 0;
    int status = kExitSuccess;
    if (!gone.empty() || totals.saveFailures > 0)
        status = kExitServiceError;
    // Comes second, so status 3 replaces status 1 when both apply. An empty optional does not
    // equal false, so a run without --expect-image keeps its status.
    if (expectationMet == false)
        status = kExitUnexpectedImage;
    output.Print(SummaryRecord(totals, gone.empty() ? "interrupted" : "the MIDI service went away: " + gone,
                               expectationMet, status));
    return status;
}

}  // namespace zepo::emulator
