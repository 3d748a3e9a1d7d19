// The whole zepoctl run on the in-memory backend with a virtual clock, argv from the input,
// the backend's faults and the user's answers chosen by it too. Whatever the line: the exit
// status is one zepoctl documents, no handle or prepared header is left behind, a usage
// error sends nothing, and nothing is said to be sent unless the backend got it whole.
#include <algorithm>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/firmware_files.h"
#include "tests/zepoctl/zepoctl_harness.h"

namespace zepo::fuzz {
namespace {

using zepoctl::test::Harness;
using zepoctl::test::RunResult;

constexpr std::string_view kFirmwareOption = "--firmware";

// The files --firmware may name: one set for the process.
const test::FirmwareFiles& Files() {
    static const test::FirmwareFiles files("fuzz-run");
    return files;
}

std::string FixtureFile(std::string_view chosenBy) {
    const test::FirmwareFiles& files = Files();
    const std::string paths[] = {files.Directory(), files.Fifo(),      files.Zero(),
                                 files.Short(),     files.RightSize(), files.Missing()};
    const std::size_t pick = chosenBy.empty() ? 0 : static_cast<unsigned char>(chosenBy[0]);
    return paths[pick % std::size(paths)];
}

// The input's remaining bytes cut at NULs; every --firmware value becomes one of the fixture
// files, so that a run reads no other file.
std::vector<std::string> Arguments(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> args(1);
    for (const std::uint8_t byte : bytes) {
        if (byte == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(byte);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == kFirmwareOption && i + 1 < args.size() && !args[i + 1].empty())
            args[i + 1] = FixtureFile(args[i + 1]);
        else if (args[i].rfind(std::string(kFirmwareOption) + "=", 0) == 0)
            args[i] =
                std::string(kFirmwareOption) + "=" + FixtureFile(args[i].substr(kFirmwareOption.size() + 1));
    }
    return args;
}

constexpr midi::MMRESULT kCodes[] = {
    midi::MMSYSERR_NOERROR, midi::MMSYSERR_ALLOCATED,   midi::MMSYSERR_NOMEM,       midi::MIDIERR_NOTREADY,
    midi::MMSYSERR_ERROR,   midi::MMSYSERR_BADDEVICEID, midi::MMSYSERR_INVALHANDLE, 1234};

midi::MMRESULT Code(FuzzInput& in) {
    return kCodes[in.Below(std::size(kCodes) - 1)];
}

// The devices, their faults, the terminal and the answer, the built-in image, the interrupt.
void Configure(FuzzInput& in, Harness& h) {
    const std::uint8_t faults = in.Byte();
    if (faults & 1)
        h.memory.RefuseOpen(Code(in));
    if (faults & 2)
        h.memory.RefuseLongMessages(Code(in));
    if (faults & 4)
        h.memory.FailCapabilities(static_cast<midi::UINT>(in.Below(2)), Code(in));
    if (faults & 8) {
        // "never" only with a code: a transfer that never ends must meet the bounded wait.
        h.memory.SetCompletion({static_cast<unsigned>(in.Below(40)), (faults & 16) != 0, Code(in)});
    }
    if (faults & 32)
        h.services.faults.failShortAfter = static_cast<std::size_t>(in.Below(8));
    if (faults & 64)
        h.services.faults.closeFailure = Code(in);
    const std::uint8_t session = in.Byte();
    h.inputIsTerminal = (session & 1) != 0;
    h.errorIsTerminal = (session & 2) != 0;
    static const char* const kAnswers[] = {"y\n", "yes\n", "n\n", "", "Y"};
    h.input = kAnswers[(session >> 2) % std::size(kAnswers)];
    if (session & 32)
        h.builtInFirmware = Files().Image();
    h.outputRefused = (session & 64) != 0;
    // Every run meets an interrupt sooner or later, so that a free circle run ends; a second
    // one stops an update at once.
    const std::size_t first = 1 + static_cast<std::size_t>(in.Below(400));
    h.interrupts.interruptOnLooks = {first};
    if (in.Flag())
        h.interrupts.interruptOnLooks.push_back(first + 1 + static_cast<std::size_t>(in.Below(400)));
    // The environment's pacing settings, good or bad.
    static const char* const kChunks[] = {"256", "1", "4096", "4097", "0", " 8"};
    static const char* const kRates[] = {"16000", "0", "1000", "999", "4294967295", "fast"};
    if (in.Flag())
        h.environmentPacing.chunkBytes = kChunks[in.Below(std::size(kChunks) - 1)];
    if (in.Flag())
        h.environmentPacing.bytesPerSecond = kRates[in.Below(std::size(kRates) - 1)];
}

std::vector<std::string> DeviceNames(FuzzInput& in) {
    static const char* const kNames[] = {"ZEPO KQ MIDI", "ZEPO KQ MIDI 2", "Midi Through Port-0", "zepo"};
    std::vector<std::string> names;
    const auto count = in.Below(3);
    for (std::uint64_t i = 0; i < count; ++i)
        names.emplace_back(kNames[in.Below(std::size(kNames) - 1)]);
    return names;
}

std::vector<std::uint8_t> AllBytesReceived(const Harness& h) {
    std::vector<std::uint8_t> all;
    for (midi::UINT id = 0; id < 3; ++id) {
        const std::vector<std::uint8_t> bytes = h.memory.BytesSentTo(id);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

std::size_t ShortMessagesTaken(const Harness& h) {
    const std::vector<midi::memory::Call> calls = h.memory.Calls();
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [](const midi::memory::Call& c) {
            return c.name == "ShortMsg" && c.result == midi::MMSYSERR_NOERROR;
        }));
}

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

bool Says(const RunResult& r, std::string_view text) {
    return r.out.find(text) != std::string::npos;
}

// The image an update with these arguments sends: the fixture file's, or the built-in one.
std::vector<std::uint8_t> ImageSent(const Harness& h, const std::vector<std::string>& args) {
    const bool fromFile = std::any_of(args.begin(), args.end(),
                                      [](const std::string& a) { return a.rfind(kFirmwareOption, 0) == 0; });
    return fromFile ? Files().Image() : h.builtInFirmware;
}

void CheckRun(const Harness& h, const RunResult& r, const std::vector<std::string>& args) {
    Check(r.status == zepoctl::kExitSuccess || r.status == zepoctl::kExitServiceError ||
              r.status == zepoctl::kExitUsage || r.status == zepoctl::kExitTimedOut ||
              r.status == zepoctl::kExitInterrupted,
          "the exit status is one zepoctl documents");
    Check(h.memory.OpenHandleCount() == 0, "no handle is left open");
    Check(h.memory.PreparedHeaderCount() == 0, "no header is left prepared");
    Check(h.memory.PendingHeaderCount() == 0, "no header is left with the service");
    const std::vector<std::uint8_t> received = AllBytesReceived(h);
    if (r.status == zepoctl::kExitUsage)
        Check(received.empty() && ShortMessagesTaken(h) == 0, "a usage error sends nothing");
    const std::size_t completes = Count(r.out, "Update Complete!");
    if (completes > 0) {
        Check(r.status == zepoctl::kExitSuccess || completes > 1, "complete for one device only with exit 0");
        const auto message = protocol::BuildFirmwareMessage(ImageSent(h, args));
        Check(std::holds_alternative<protocol::FirmwareMessage>(message), "the image sent builds");
        std::size_t whole = 0;
        for (midi::UINT id = 0; id < 3; ++id)
            whole += h.memory.BytesSentTo(id) == std::get<protocol::FirmwareMessage>(message) ? 1 : 0;
        Check(whole >= completes, "every update said complete reached its device whole");
    }
    if (Says(r, "Command has been sent successfully!")) {
        Check(received.size() == protocol::kCommandFrameSize && received.front() == 0xF0 &&
                  received.back() == 0xF7,
              "a command said sent reached the device as one frame");
    }
    const std::size_t sentAt = r.out.find(" messages sent");
    if (sentAt != std::string::npos) {
        const std::size_t start =
            r.out.rfind('\n', sentAt) == std::string::npos ? 0 : r.out.rfind('\n', sentAt) + 1;
        const std::string count = r.out.substr(start, sentAt - start);
        Check(count == std::to_string(ShortMessagesTaken(h)),
              "a circle run counts only what the backend took");
    }
    if (Says(r, "Sent "))
        Check(ShortMessagesTaken(h) == 1, "send-hex said sent: the backend took one message");
}

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo::fuzz;
    FuzzInput in(data, size);
    Harness h(DeviceNames(in));
    Configure(in, h);
    const std::vector<std::string> args = Arguments(in.Rest());
    const std::vector<std::string_view> views(args.begin(), args.end());
    RunResult r;
    // A run that blocks is a finding too: libFuzzer reports it as a timeout.
    r = h.Run(views);
    std::string line;
    for (const std::string& arg : args)
        line += " '" + arg + "'";
    Trace("zepoctl%s\nexit %d\nout: %s\nerr: %s\n", line.c_str(), r.status, r.out.c_str(), r.err.c_str());
    CheckRun(h, r, args);
    return 0;
}
