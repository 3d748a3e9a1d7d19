// Command lines run against the in-memory backend: what goes out, the exit status, the texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

#include "midi/null_service.h"
#include "midi/send.h"
#include "protocol/firmware_message.h"
#include "tests/zepoctl/zepoctl_harness.h"

namespace zepo::zepoctl::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

// Gives the eleven bytes of one frame command. All bytes but the tenth are the same for every
// command, so the parameter alone tells rf-on (0x6F) from rf-off (0x60), and for the channel
// commands it is the channel number itself.
Bytes Frame(std::uint8_t parameter) {
    return {0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, parameter, 0xF7};
}

// Builds the expected message with the protocol library's own builder, so the update tests check
// that the message reaches the device whole, not how it is laid out. The builder returns a
// variant; for an image it does not accept, std::get throws std::bad_variant_access and the test
// fails there.
Bytes FirmwareMessageOf(const Bytes& image) {
    return std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
}

// Collects the packed values of the short messages in call order. The lowest byte is the status
// and the data bytes follow above it, so 0x00603C90 stands for 90 3C 60 on the wire. Calls the
// memory service answered with an error are left out, which lets the tests count only what was
// taken.
std::vector<midi::DWORD> ShortMessagesSent(const midi::memory::MemoryOutputService& memory) {
    std::vector<midi::DWORD> messages;
    for (const auto& call : memory.Calls()) {
        if (call.name == "ShortMsg" && call.result == midi::MMSYSERR_NOERROR)
            messages.push_back(call.value);
    }
    return messages;
}

// ---- frame commands ----------------------------------------------------------------------

struct FrameCase {
    // Views of string literals, which live as long as the program, so copies of a case stay valid
    // after the list of values is gone.
    std::vector<std::string_view> args;
    std::uint8_t parameter;
};

// ctest names the cases by this: the command line, not the bytes of the case.
void PrintTo(const FrameCase& c, std::ostream* os) {
    for (std::string_view a : c.args)
        *os << (a.empty() ? std::string_view("''") : a) << ' ';
}

class FrameCommand : public ::testing::TestWithParam<FrameCase> {};

// No --port is given in most of the cases: the default harness offers a single device, which is
// then the choice without asking. The whole byte sequence is compared, so a second frame or a
// stray byte fails as surely as a wrong parameter.
TEST_P(FrameCommand, SendsItsFrameToTheDeviceAndSaysSo) {
    Harness h;
    const RunResult r = h.Run(GetParam().args);
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(h.memory.BytesSentTo(0), Frame(GetParam().parameter));
    EXPECT_EQ(r.out, "Command has been sent successfully!\n");
    EXPECT_EQ(r.err, "");
    ExpectNothingLeftOpen(h.memory);
}

// The two channel commands put N into the frame unchanged, without an offset: 22 becomes 0x16 and
// 64 becomes 0x40 for either of them. Only the ranges differ, as set-channel also takes 0. The
// last two cases fix that --port may stand before or after the command, and may have its value as
// the next argument or after an equals sign.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, FrameCommand,
    ::testing::Values(FrameCase{{"rf-on"}, 0x6F}, FrameCase{{"rf-off"}, 0x60},
                      FrameCase{{"auto-search"}, 0x50}, FrameCase{{"auto-change"}, 0x5F},
                      FrameCase{{"command-7f"}, 0x7F}, FrameCase{{"set-channel", "0"}, 0x00},
                      FrameCase{{"set-channel", "22"}, 0x16}, FrameCase{{"set-channel", "64"}, 0x40},
                      FrameCase{{"channel", "1"}, 0x01}, FrameCase{{"channel", "16"}, 0x10},
                      FrameCase{{"channel", "64"}, 0x40}, FrameCase{{"--port", "0", "rf-on"}, 0x6F},
                      FrameCase{{"rf-on", "--port=0"}, 0x6F}));

// Quiet drops the confirmation on standard output, not the sending, so the frame is checked as
// well.
TEST(FrameCommandQuiet, PrintsNothingOnSuccess) {
    Harness h;
    const RunResult r = h.Run({"--quiet", "rf-off"});
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(h.memory.BytesSentTo(0), Frame(0x60));
}

// ---- failures of the service ---------------------------------------------------------------

struct FailureCase {
    std::string name;
    // A plain function pointer, so a case can only use a lambda without captures. The generic
    // lambdas below take their parameter type from this signature.
    void (*setUp)(midi::memory::MemoryOutputService&);
    int status;
    // Each text must occur somewhere on standard error; neither their order nor the absence of
    // other lines is checked.
    std::vector<std::string> errLines;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceFailure : public ::testing::TestWithParam<FailureCase> {};

// Prepares the memory service to fail in one way, then runs rf-on. Wherever the failure comes, at
// the open, at the long message or while waiting for its end, the device must be closed and the
// success text must appear on neither stream.
TEST_P(ServiceFailure, ShowsTheDialogsTextAndTheNativeReasonOnStderr) {
    Harness h;
    GetParam().setUp(h.memory);
    const RunResult r = h.Run({"rf-on"});
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.out, "") << "errors never go to stdout";
    for (const std::string& line : GetParam().errLines)
        EXPECT_THAT(r.err, HasSubstr(line));
    EXPECT_THAT(r.err, Not(HasSubstr(std::string(midi::kCommandSentText))));
    ExpectNothingLeftOpen(h.memory);
}

// A wait that runs out has an exit status of its own, while every other case here ends with
// kExitServiceError. Code 300 has no text, so the message falls back to the number. The blank
// before the line end in the busy text is part of that text and is compared. The last lambda turns
// the name field into the test name, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceFailure,
    ::testing::Values(
        FailureCase{"OpenRefused",
                    [](auto& m) { m.RefuseOpen(midi::MMSYSERR_ALLOCATED); },
                    kExitServiceError,
                    {"zepoctl: device already allocated!\n", "zepoctl: memory: open refused on request\n"}},
        FailureCase{"LongMessageRefused",
                    [](auto& m) { m.RefuseLongMessages(midi::MIDIERR_NOTREADY); },
                    kExitServiceError,
                    {"zepoctl: The hardware is busy with other data. \n", "long message refused on request"}},
        FailureCase{"TransferEndedByTheBackend",
                    [](auto& m) { m.SetCompletion({.afterTicks = 2, .result = midi::MMSYSERR_ERROR}); },
                    kExitServiceError,
                    {"zepoctl: unspecified error!\n"}},
        FailureCase{
            "CodeWithoutText", [](auto& m) { m.RefuseOpen(300); }, kExitServiceError, {"MIDI error 300"}},
        FailureCase{"WaitRanOut",
                    [](auto& m) { m.SetCompletion({.never = true}); },
                    kExitTimedOut,
                    {std::string(midi::kTimedOutText)}}),
    [](const auto& testInfo) { return testInfo.param.name; });

// ---- usage errors --------------------------------------------------------------------------

// One character more than the test panel's key text field takes.
constexpr std::string_view kKeyText51 = "90 3C 60 90 3C 60 90 3C 60 90 3C 60 90 3C 60 90 3C ";
// Seventeen groups of three characters make 51. If the text were edited to 50 or fewer, the length
// case below would no longer reach the limit; SendHex.FiftyCharactersAreTakenWhole covers the
// other side of it.
static_assert(kKeyText51.size() == 51);

struct UsageCase {
    std::vector<std::string_view> args;
    // Part of the expected message, not all of it, so a case can name just the range or the word
    // that matters to it.
    std::string error;
};

// ctest names the cases by this: the command line, not the bytes of the case.
void PrintTo(const UsageCase& c, std::ostream* os) {
    // An empty argument is written as two quotes, since it would otherwise vanish from the test
    // name and the line would read as if it had one argument fewer.
    for (std::string_view a : c.args)
        *os << (a.empty() ? std::string_view("''") : a) << ' ';
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// A bad command line must fail before a service exists, because creating one may already reach the
// system's MIDI side. The counter proves the order: all checks of the arguments come before the
// factory is asked to create anything.
TEST_P(UsageError, IsRefusedWithExitTwoBeforeAnyServiceIsCreated) {
    Harness h;
    const RunResult r = h.Run(GetParam().args);
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("zepoctl: "));
    EXPECT_THAT(r.err, HasSubstr(GetParam().error));
    EXPECT_EQ(h.services.createCount, 0);
}

// Most limits are tried just outside the range: 65 for a channel, 2147483648 for a count, 4097 for
// a chunk, 999 for a rate. Numbers must fill the whole argument, so 1x, a leading blank and a 0x
// prefix are refused rather than read in part. Two ranges have an exception inside or outside
// them: f0 lies within 80..ff yet is no allowed status byte, and a rate of 0 is allowed although 1
// to 999 are not.
INSTANTIATE_TEST_SUITE_P(
    BadNumbers, UsageError,
    ::testing::Values(
        UsageCase{{"set-channel", "65"}, "set-channel N must be a whole number from 0 to 64; got \"65\""},
        UsageCase{{"set-channel", "-1"}, "from 0 to 64"}, UsageCase{{"set-channel", "1x"}, "from 0 to 64"},
        UsageCase{{"set-channel", " 5"}, "from 0 to 64"},
        UsageCase{{"set-channel"}, "set-channel needs N (0..64)"},
        UsageCase{{"channel", "0"}, "channel N must be a whole number from 1 to 64; got \"0\""},
        UsageCase{{"channel", "65"}, "from 1 to 64"},
        UsageCase{{"circle", "--free", "--interval", "-5"},
                  "--interval must be a whole number from 0 to 2147483647; got \"-5\""},
        UsageCase{{"circle", "--count", "0"},
                  "--count must be a whole number from 1 to 2147483647; got \"0\""},
        UsageCase{{"circle", "--count", "2147483648"}, "from 1 to 2147483647"},
        UsageCase{{"circle", "--free", "--command", "70"}, "--command must be a status byte in hex"},
        UsageCase{{"circle", "--free", "--command", "f0"}, "80..ff except f0"},
        UsageCase{{"circle", "--free", "--command", "0x90"}, "--command must be a status byte"},
        UsageCase{{"circle", "--free", "--para1", "80"},
                  "--para1 must be a data byte in hex, 00..7f; got \"80\""},
        UsageCase{{"circle", "--free", "--para2", "100"}, "--para2 must be a data byte"},
        UsageCase{{"--chunk", "0", "rf-on"}, "--chunk must be a whole number from 1 to 4096"},
        UsageCase{{"--chunk", "4097", "rf-on"}, "from 1 to 4096"},
        UsageCase{{"--rate", "-1", "rf-on"},
                  "--rate must be 0 (unpaced) or a whole number from 1000 to 4294967295; got \"-1\""},
        // Below 1,000 bytes/s the firmware message would take minutes (7 hours at 1).
        UsageCase{{"--rate", "1", "update", "--yes"}, "from 1000 to 4294967295; got \"1\""},
        UsageCase{{"--rate", "999", "rf-on"}, "from 1000 to 4294967295; got \"999\""}));

// Covers lines whose shape is wrong, whatever the numbers. Options of a single command, such as
// --yes, must follow it and belong to it, while --port may stand on either side. For send-hex the
// message shows the packed value the text was read as, first group lowest and without leading
// zeros: f0 01 02 gives 201f0, and 90 80 40 gives 408090, where the second group is above the data
// byte limit of 7f.
INSTANTIATE_TEST_SUITE_P(
    BadLines, UsageError,
    ::testing::Values(
        UsageCase{{}, "no command given"}, UsageCase{{"rf-onn"}, "unknown command \"rf-onn\""},
        UsageCase{{"--frobnicate", "rf-on"}, "unknown option --frobnicate"},
        UsageCase{{"rf-on", "extra"}, "takes no further argument; got \"extra\""},
        UsageCase{{"list", "extra"}, "takes no argument"},
        UsageCase{{"--yes", "update"}, "--yes belongs after the command"},
        UsageCase{{"rf-on", "--yes"}, "--yes is not an option of rf-on"},
        UsageCase{{"update", "--count", "3"}, "--count is not an option of update"},
        UsageCase{{"circle"}, "circle needs --count or --free"},
        UsageCase{{"circle", "--count", "3", "--free"}, "circle takes only one of --count or --free"},
        UsageCase{{"--port"}, "--port needs a value: ID|NAME"},
        UsageCase{{"--quiet=yes", "rf-on"}, "--quiet takes no value"},
        UsageCase{{"--port", "0", "--port", "1", "rf-on"}, "--port is given twice"},
        UsageCase{{"--port", "", "rf-on"}, "--port must not be empty"},
        UsageCase{{"send-hex"}, "send-hex takes one TEXT"},
        UsageCase{{"send-hex", ""}, "send-hex TEXT must not be empty"},
        UsageCase{{"send-hex", kKeyText51}, "at most 50 characters; got 51"},
        // Texts the panel's rules read as nothing a device can take: refused before any device.
        UsageCase{{"send-hex", "zz"}, "send-hex TEXT \"zz\" is no message a device can take: it reads as 0;"},
        UsageCase{{"send-hex", "1"}, "\"1\" is no message a device can take: it reads as 1;"},
        UsageCase{{"send-hex", "f0 01 02"},
                  "it reads as 201f0; the first group must be a status byte (80..ff"},
        UsageCase{{"send-hex", "90 80 40"}, "it reads as 408090;"},
        UsageCase{{"--backend", "winmm", "rf-on"}, "unknown backend \"winmm\"; this zepoctl has: alsa, jack"},
        UsageCase{{"syx"}, "syx needs a COMMAND"}, UsageCase{{"syx", "list"}, "syx cannot write \"list\""},
        UsageCase{{"syx", "channel", "0"}, "from 1 to 64"},
        UsageCase{{"--port", "0", "syx", "rf-on"}, "syx opens no device; --port has no meaning there"},
        UsageCase{{"syx", "rf-on", "--firmware", "x"}, "--firmware is not an option of syx"}));

// The unknown-backend case is the one usage error found only once the factory has been asked
// for its names; it still creates no service.

// ---- help and version ------------------------------------------------------------------

TEST(Help, GoesToStdoutWithExitZeroWhateverElseIsOnTheLine) {
    Harness h;
    // Help wins over every other error on the line, even one that stands before it, as in the last
    // case with the channel 65. A parser that stopped at the first error would report that one and
    // never see --help.
    for (const std::vector<std::string_view>& args : std::vector<std::vector<std::string_view>>{
             {"--help"}, {"-h"}, {"--help", "--frobnicate"}, {"set-channel", "65", "--help"}}) {
        const RunResult r = h.Run(args);
        EXPECT_EQ(r.status, kExitSuccess);
        EXPECT_THAT(r.out, StartsWith("Usage: zepoctl "));
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(h.services.createCount, 0);
}

// The help of one command lists the options it takes and leaves out those of others: --para2
// belongs to circle, --firmware to update.
TEST(Help, OfOneCommandShowsItsSynopsisAndOptions) {
    Harness h;
    const RunResult r = h.Run({"circle", "--help"});
    EXPECT_THAT(r.out, StartsWith("Usage: zepoctl [OPTIONS] circle (--count K | --free) [--interval MS]"));
    EXPECT_THAT(r.out, HasSubstr("--para2 HEX"));
    EXPECT_THAT(r.out, Not(HasSubstr("--firmware")));
}

TEST(Version, PrintsTheProjectVersion) {
    Harness h;
    const RunResult r = h.Run({"--version"});
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_THAT(r.out, StartsWith("zepoctl "));
    EXPECT_THAT(r.out, Not(HasSubstr("unknown")));
}

// ---- backend and pacing ------------------------------------------------------------------

// A full disk or a closed terminal on standard output: what was to be printed did not get
// out, so nobody may read the exit status as success.
TEST(Output, ThatCannotBeWrittenIsAFailureNamedOnStderr) {
    // The list holds each kind of output: help, version, data and the confirmation after a send.
    // For rf-on and send-hex this means the status is a failure even when only the confirmation
    // could not be printed.
    const std::vector<std::vector<std::string_view>> lines{
        {"--help"},       {"rf-on", "--help"}, {"--version"},           {"list"},
        {"syx", "rf-on"}, {"rf-on"},           {"send-hex", "90 3c 60"}};
    for (const auto& line : lines) {
        SCOPED_TRACE(line.front());
        // A fresh harness for each line keeps the refused output and the recorded calls of one
        // command away from the next.
        Harness h;
        h.outputRefused = true;
        const RunResult r = h.Run(line);
        EXPECT_EQ(r.status, kExitServiceError);
        EXPECT_THAT(r.err, HasSubstr("zepoctl: cannot write to standard output\n"));
    }
}

// The request is recorded by the fake factory even though the run then fails, so the values can be
// checked. A rate of 0 is handed on as 0, which means unpaced, and not replaced by a default.
TEST(Backend, NamedBackendAndPacingAreHandedToTheFactory) {
    Harness h;
    const RunResult r = h.Run({"--backend", "jack", "--chunk", "128", "--rate", "0", "rf-on"});
    // The memory service answers "memory", not "jack": an explicit backend that did not start.
    EXPECT_EQ(h.services.requestedBackend, "jack");
    EXPECT_EQ(h.services.requestedPacing.chunkBytes, 128u);
    EXPECT_EQ(h.services.requestedPacing.bytesPerSecond, 0u);
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_THAT(r.err, HasSubstr("the jack backend cannot start"));
    EXPECT_TRUE(h.memory.Calls().empty()) << "nothing may go to another service than the one asked for";
}

TEST(Backend, ThePacingInTheEnvironmentIsHandedOnUnlessAnOptionTakesItsPlace) {
    Harness h;
    // Chunk size first, then rate, both as text the way an environment holds them. The command has
    // to turn them into numbers: 64 bytes at 8000 bytes per second.
    h.environmentPacing = {"64", "8000"};
    ASSERT_EQ(h.Run({"rf-on"}).status, kExitSuccess);
    EXPECT_EQ(h.services.requestedPacing.chunkBytes, 64u);
    EXPECT_EQ(h.services.requestedPacing.bytesPerSecond, 8000u);
    h.environmentPacing = {"64", "fast"};  // not even looked at: --rate says it
    ASSERT_EQ(h.Run({"--rate", "0", "rf-on"}).status, kExitSuccess);
    // An option replaces only its own setting: the chunk size still comes from the environment
    // while the rate comes from the command line.
    EXPECT_EQ(h.services.requestedPacing.chunkBytes, 64u);
    EXPECT_EQ(h.services.requestedPacing.bytesPerSecond, 0u);
}

// The pacing is checked before any device is looked up, so the name given to --port plays no part.
// The text is compared as a whole in the first run, which shows that no second error about the
// device or the service follows it.
TEST(Backend, ABadPacingSettingIsOneErrorNamingItAndNoServiceIsAsked) {
    Harness h;
    h.environmentPacing = {std::nullopt, "fast"};
    const RunResult r = h.Run({"--port", "ZEPO", "rf-on"});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.err,
              "zepoctl: ZEPO_SYSEX_RATE must be 0 (unpaced) or a whole number of bytes per second of at "
              "least 1000, not \"fast\"\n");
    EXPECT_EQ(h.services.createCount, 0);
    h.environmentPacing = {std::nullopt, "1"};  // the firmware message would take seven hours
    const RunResult slow = h.Run({"--port", "ZEPO", "rf-on"});
    EXPECT_EQ(slow.status, kExitUsage);
    EXPECT_THAT(slow.err, HasSubstr("of at least 1000, not \"1\""));
    EXPECT_EQ(h.services.createCount, 0);
    // 5000 is above the limit of 4096. The image is there and --yes is given, so nothing else
    // about this update can fail first and the chunk setting is the only possible cause. With no
    // rate set, that half is not checked at all.
    h.environmentPacing = {"5000", std::nullopt};
    h.builtInFirmware = TestImage();
    const RunResult chunk = h.Run({"update", "--yes"});
    EXPECT_EQ(chunk.status, kExitUsage);
    EXPECT_THAT(chunk.err,
                StartsWith("zepoctl: ZEPO_SYSEX_CHUNK must be a whole number of bytes from 1 to 4096"));
    EXPECT_EQ(h.services.createCount, 0);
    EXPECT_TRUE(h.memory.Calls().empty());
}

TEST(Backend, NoServiceAtAllIsAServiceErrorWithTheReason) {
    Harness h;
    // The fake factory keeps only a pointer to this object, so it must live until the last run
    // below.
    midi::NullOutputService none("JACK server not available: status 0x11");
    h.services.unavailable = &none;
    h.services.unavailableReason = "JACK server not available: status 0x11";
    // Having no backend is an error even for list, unlike a working backend without devices, which
    // List.NoDevicesIsNotAnError treats as success.
    for (std::string_view command : {"list", "rf-on"}) {
        const RunResult r = h.Run({command});
        EXPECT_EQ(r.status, kExitServiceError) << command;
        EXPECT_THAT(r.err, HasSubstr("JACK server not available: status 0x11")) << command;
        EXPECT_EQ(r.out, "");
    }
}

// ---- list ----------------------------------------------------------------------------------

TEST(List, PrintsIdTabNameInServiceOrder) {
    Harness h({"ZEPO KQ MIDI", "Other Synth", "a:b"});
    const RunResult r = h.Run({"list"});
    EXPECT_EQ(r.status, kExitSuccess);
    // The number is the service's own index, starting at 0, and is the same id that --port takes.
    // A single tab separates it from the name, so names may hold blanks and colons without
    // confusing a script that cuts at the first tab.
    EXPECT_EQ(r.out, "0\tZEPO KQ MIDI\n1\tOther Synth\n2\ta:b\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(h.Run({"ls"}).out, r.out);
}

// The unreadable device is skipped but the others keep their ids: the second one is still printed
// as 1, because --port 1 must go on meaning it. The exit status tells a script that the list is
// not complete.
TEST(List, ADeviceWhoseNameCannotBeReadIsReportedAndTheRestListed) {
    Harness h({"first", "second"});
    h.memory.FailCapabilities(0, midi::MMSYSERR_NODRIVER);
    const RunResult r = h.Run({"list"});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_EQ(r.out, "1\tsecond\n");
    EXPECT_THAT(r.err, HasSubstr("device 0: no device driver present!"));
}

// A name is the only thing on its line whatever it holds, and the printed form chooses it.
TEST(List, ControlCharactersInANameAreEscapedAndTheListedFormChoosesTheDevice) {
    // Printed raw, the first name would look like two devices, the second of them with the id 1.
    // Escaped, it stays on one line.
    Harness h({"evil\n1\tfake", "back\\slash\x01\x7f", "ZEPO KQ"});
    const RunResult r = h.Run({"list"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(r.out, "0\tevil\\n1\\tfake\n1\tback\\\\slash\\x01\\x7F\n2\tZEPO KQ\n");
    for (const std::string_view listed : {"evil\\n1\\tfake", "back\\\\slash\\x01\\x7F"}) {
        // A new harness for each name, so that the bytes found at a device can only come from this
        // one run.
        Harness chooser({"evil\n1\tfake", "back\\slash\x01\x7f", "ZEPO KQ"});
        const RunResult sent = chooser.Run({"--port", listed, "rf-on"});
        EXPECT_EQ(sent.status, kExitSuccess) << listed << ": " << sent.err;
        // The first letter is enough to tell the two listed names apart: the one with e is device
        // 0, the other device 1.
        const midi::UINT id = listed.front() == 'e' ? 0 : 1;
        EXPECT_EQ(chooser.memory.BytesSentTo(id), Frame(0x6F)) << listed;
    }
}

// One array a JSON reader takes: quotes, backslashes and control characters escaped, UTF-8 as
// it is, other bytes as the code points of their numbers.
TEST(List, JsonIsOneArrayInServiceOrderWithEveryNameEscaped) {
    Harness h({"ZEPO \"KQ\" 1", "back\\slash", "tab\there",
               "\xc3\x9c"
               "nic\xc3\xb6"
               "de",
               "\xff"
               "A"});
    const RunResult r = h.Run({"list", "--json"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(r.out,
              "[{\"id\":0,\"name\":\"ZEPO \\\"KQ\\\" 1\"},{\"id\":1,\"name\":\"back\\\\slash\"},"
              "{\"id\":2,\"name\":\"tab\\u0009here\"},{\"id\":3,\"name\":\"\xc3\x9c"
              "nic\xc3\xb6"
              "de\"},"
              "{\"id\":4,\"name\":\"\\u00ffA\"}]\n");
    EXPECT_EQ(h.Run({"-l", "--json"}).out, r.out);
    // Without devices the output is still an array, so a JSON reader need not treat this as a
    // special case, whereas the plain list prints nothing.
    EXPECT_EQ(Harness(std::vector<std::string>{}).Run({"list", "--json"}).out, "[]\n");
}

// An empty list is a valid answer. The remark goes to standard error, so a script reading standard
// output sees no line that could be taken for a device.
TEST(List, NoDevicesIsNotAnError) {
    Harness h(std::vector<std::string>{});
    const RunResult r = h.Run({"list"});
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("no output devices"));
}

// ---- port choice through the whole command ---------------------------------------------

struct PortCase {
    std::vector<std::string_view> args;
    int status;
    std::optional<midi::UINT> device;  // where the frame went
    std::string err;
};

// ctest names the cases by this: the command line, not the bytes of the case.
void PrintTo(const PortCase& c, std::ostream* os) {
    for (std::string_view a : c.args)
        *os << (a.empty() ? std::string_view("''") : a) << ' ';
}

class PortOnCommandLine : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortOnCommandLine, ChoosesTheDeviceOrListsTheCandidates) {
    // The first name contains the second, so asking for ZEPO KQ MIDI matches both as a part and
    // only device 1 exactly. The exact match has to win, or that device could be chosen by its id
    // alone.
    Harness h({"ZEPO KQ MIDI 1", "ZEPO KQ MIDI", "Synth"});
    const RunResult r = h.Run(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    for (midi::UINT id = 0; id < 3; ++id) {
        // Every device is checked, not just the expected one, so a frame sent to a wrong or a
        // second device is caught. An empty optional equals no id, so for the failing cases each
        // device must have received nothing.
        EXPECT_EQ(h.memory.BytesSentTo(id), GetParam().device == id ? Frame(0x6F) : Bytes{})
            << "device " << id;
    }
    EXPECT_THAT(r.err, HasSubstr(GetParam().err));
}

// An ambiguous choice is the user's to mend and exits with kExitUsage, while a device that is not
// there exits with kExitServiceError. The candidates differ too: for zepo only the two matching
// devices are listed, for piano, which matches none, all three.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortOnCommandLine,
    ::testing::Values(
        PortCase{{"--port", "ZEPO KQ MIDI", "rf-on"}, kExitSuccess, 1, ""},
        PortCase{{"--port", "synth", "rf-on"}, kExitSuccess, 2, ""},
        PortCase{{"--port", "2", "rf-on"}, kExitSuccess, 2, ""},
        PortCase{{"--port", "zepo", "rf-on"},
                 kExitUsage,
                 std::nullopt,
                 "zepoctl: \"zepo\" matches several devices\nzepoctl: the devices are:\n0\tZEPO KQ MIDI "
                 "1\n1\tZEPO KQ MIDI\n"},
        PortCase{
            {"--port", "3", "rf-on"}, kExitServiceError, std::nullopt, "there is no device with the id 3"},
        PortCase{{"--port", "piano", "rf-on"},
                 kExitServiceError,
                 std::nullopt,
                 "no device matches \"piano\"\nzepoctl: the devices are:\n0\tZEPO KQ MIDI 1\n1\tZEPO KQ "
                 "MIDI\n2\tSynth\n"},
        PortCase{{"rf-on"}, kExitUsage, std::nullopt, "several output devices; choose one with --port"}));

TEST(PortOnCommandLine, NoDeviceAtAllSaysSoAndSendsNothing) {
    Harness h(std::vector<std::string>{});
    const RunResult r = h.Run({"rf-on"});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_THAT(r.err, HasSubstr("there is no output device"));
    // The count alone settles it: no name is asked for and no device is opened.
    EXPECT_EQ(h.memory.CallNames(), (std::vector<std::string>{"GetNumDevs"}));
}

// ---- update ----------------------------------------------------------------------------------

class Update : public ::testing::Test {
  protected:
    // Must be declared before the file, because members are initialised in the order of their
    // declaration and the file is written from this image.
    Bytes image = TestImage();
    TempFile file{image};
    Harness h;
};

// The warning about the USB device is printed even with --yes, but on standard error, so standard
// output holds nothing besides the result.
TEST_F(Update, WithYesAndAFileSendsTheWholeMessageAndSaysComplete) {
    const RunResult r = h.Run({"update", "--yes", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(h.memory.BytesSentTo(0), FirmwareMessageOf(image));
    EXPECT_EQ(r.out, "Update Complete!\n");
    EXPECT_EQ(r.err, "zepoctl: Don't turn off the USB device while updating or it will be damaged!\n");
    ExpectNothingLeftOpen(h.memory);
}

TEST_F(Update, WithoutAFileSendsTheBuiltInImage) {
    h.builtInFirmware = TestImage();
    // Reversing keeps the size, which the command checks, but puts the bytes in another order than
    // in the fixture's file, which is not named on this command line.
    std::reverse(h.builtInFirmware.begin(), h.builtInFirmware.end());
    const RunResult r = h.Run({"update", "--yes"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(h.memory.BytesSentTo(0), FirmwareMessageOf(h.builtInFirmware));
}

// With neither a terminal to ask on nor --yes there is no consent. The command must refuse instead
// of waiting for input that may never come, and does so before a service is created.
TEST_F(Update, WithoutATerminalAndWithoutYesRefusesAndTouchesNoDevice) {
    const RunResult r = h.Run({"update", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_THAT(r.err, HasSubstr("Don't turn off the USB device while updating or it will be damaged!"));
    EXPECT_THAT(r.err, HasSubstr("pass --yes"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(h.services.createCount, 0);
}

TEST_F(Update, OnATerminalAsksAndSendsOnlyOnYes) {
    h.inputIsTerminal = true;
    // The same harness serves all three answers, and its device keeps what it received. The checks
    // after the first two runs show nothing arrived, so the comparison at the end also proves that
    // exactly one message was sent.
    h.input = "n\n";
    RunResult r = h.Run({"update", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_THAT(r.err, HasSubstr("Send the firmware to ZEPO KQ MIDI (id 0)? [y/N] "));
    EXPECT_THAT(r.err, HasSubstr("update cancelled; nothing was sent"));
    EXPECT_EQ(h.memory.BytesSentTo(0), Bytes{});

    h.input = "";  // end of input is no answer
    EXPECT_EQ(h.Run({"update", "--firmware", file.Path()}).status, kExitServiceError);
    EXPECT_EQ(h.memory.BytesSentTo(0), Bytes{});

    // A full word with a capital is taken as well as the plain y that another test uses.
    h.input = "Yes\n";
    r = h.Run({"update", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(h.memory.BytesSentTo(0), FirmwareMessageOf(image));
}

TEST_F(Update, CtrlCDuringTheTransferFinishesItAndSaysWhyOnce) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        // Used in place of the fixture's harness, so that the run with a terminal starts with no
        // recorded bytes or looks from the run without one.
        Harness run;
        run.errorIsTerminal = terminal;
        run.memory.SetCompletion({.afterTicks = 50});
        // The tenth look for Ctrl-C reports one. The transfer needs 50 ticks, so the interrupt
        // falls well inside it and the remaining bytes have to go out afterwards.
        run.interrupts.interruptOnLooks = {10};
        const RunResult r = run.Run({"update", "--yes", "--firmware", file.Path()});
        EXPECT_TRUE(run.services.caughtBeforeCreate) << "the service's threads must not take Ctrl-C";
        EXPECT_EQ(r.status, kExitSuccess) << r.err;
        EXPECT_EQ(run.memory.BytesSentTo(0), FirmwareMessageOf(image));
        EXPECT_EQ(r.out, "Update Complete!\n");
        const std::string note =
            "zepoctl: interrupted: finishing the transfer first, because stopping it now would leave the "
            "device a broken message (interrupt again to stop at once)\n";
        const std::size_t at = r.err.find(note);
        // This has to end the test on failure, because the lines below use the position as an
        // index.
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << "said once";
        if (terminal) {
            // On a terminal the progress line is redrawn in place with a carriage return and has
            // no line end yet when the interrupt comes. The command must end that line first, or
            // the note would be written into it.
            EXPECT_EQ(r.err[at - 1], '\n') << "not in the middle of the progress line";
        }
        ExpectNothingLeftOpen(run.memory);
    }
}

// A user who must get out all the same: the second Ctrl-C stops the transfer at once, and the
// warning says what the device is left with.
TEST_F(Update, ASecondCtrlCStopsTheTransferAtOnceAndWarnsOfTheIncompleteMessage) {
    h.memory.SetCompletion({.afterTicks = 50});
    // The first interrupt only brings the note; the second, ten looks later, ends the transfer.
    // Both fall within the 50 ticks the whole message needs, so a part of it has gone out and a
    // part has not.
    h.interrupts.interruptOnLooks = {10, 20};
    const RunResult r = h.Run({"update", "--yes", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitInterrupted);
    // Each look for Ctrl-C sleeps once, so the number of recorded sleeps is the number of looks. A
    // 21st would mean the command went on waiting after being told to stop.
    EXPECT_EQ(h.interrupts.sleeps.size(), 20u) << "no look after the second interrupt";
    const Bytes sent = h.memory.BytesSentTo(0);
    EXPECT_LT(sent.size(), FirmwareMessageOf(image).size());
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back(), 0xF7) << "the device got a message without its end";
    EXPECT_THAT(r.err, HasSubstr("finishing the transfer first"));
    // The number in the warning is compared with what the device really received, not with a fixed
    // value, so a count of bytes merely planned or queued would fail here.
    EXPECT_THAT(r.err, HasSubstr("zepoctl: interrupted again: the transfer was stopped after " +
                                 std::to_string(sent.size()) +
                                 " of 25419 bytes; WARNING: the device now holds an incomplete firmware "
                                 "message; run the update again before unplugging or restarting it\n"));
    EXPECT_THAT(r.err, HasSubstr("Update Failed!"));
    EXPECT_EQ(r.out, "");
    ExpectNothingLeftOpen(h.memory);
}

// The first interrupt only asks for patience and does not change the outcome. When the transfer
// then never ends, the status must be kExitTimedOut, as without the interrupt, and not
// kExitInterrupted.
TEST_F(Update, ACtrlCDuringAFailedTransferLeavesTheFailure) {
    h.memory.SetCompletion({.never = true});
    h.interrupts.interruptOnLooks = {2};
    const RunResult r = h.Run({"update", "--yes", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitTimedOut);
    EXPECT_THAT(r.err, HasSubstr("finishing the transfer first"));
    EXPECT_THAT(r.err, HasSubstr("Update Failed!"));
    EXPECT_EQ(r.out, "");
}

// Ctrl-C is caught before the service is created, let go once while the question waits for an
// answer, and caught again before sending. Without the release the user could not leave the
// question with Ctrl-C; without the second catch an interrupt would end the program in the middle
// of the message.
TEST_F(Update, TheQuestionLeavesCtrlCToEndTheProgramAndTheTransferHoldsIt) {
    h.inputIsTerminal = true;
    h.input = "y\n";
    const RunResult r = h.Run({"update", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_TRUE(h.services.caughtBeforeCreate);
    EXPECT_EQ(h.interrupts.releases, 1);
    EXPECT_TRUE(h.interrupts.caught) << "held again before anything is sent";
}

// One byte short is enough for a refusal. The size is checked with the other arguments, before a
// service is created, so a wrong file never gets near a device.
TEST_F(Update, AnImageOfAnotherSizeIsRefusedNamingBothSizes) {
    TempFile shortFile(TestImage(12695));
    const RunResult r = h.Run({"update", "--yes", "--firmware", shortFile.Path()});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_THAT(r.err, HasSubstr("12695"));
    EXPECT_THAT(r.err, HasSubstr("12696"));
    EXPECT_EQ(h.services.createCount, 0);
}

// The fixture's harness starts without a built-in image and no file is named, so both sources are
// empty.
TEST_F(Update, NoImageAnywhereIsAnError) {
    const RunResult r = h.Run({"update", "--yes"});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_THAT(r.err, HasSubstr("carries no firmware image; give one with --firmware FILE"));
    EXPECT_EQ(h.services.createCount, 0);
}

TEST_F(Update, AFileThatCannotBeReadIsAnError) {
    // The second half of the message is the system's own text for a missing file, placed after the
    // path as the user typed it.
    const RunResult r = h.Run({"update", "--yes", "--firmware", "/nonexistent/zepo.bin"});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_THAT(r.err, HasSubstr("/nonexistent/zepo.bin cannot be read: No such file or directory"));
}

TEST_F(Update, FailureShowsTheErrorThenTheFailureText) {
    h.memory.RefuseOpen(midi::MMSYSERR_ALLOCATED);
    const RunResult r = h.Run({"update", "--yes", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_THAT(r.err, HasSubstr("zepoctl: device already allocated!\n"));
    EXPECT_THAT(r.err, HasSubstr("zepoctl: Update Failed! Please Check The Device And Try Again!\n"));
    // The cause comes first and the general advice after it, so the last line the user sees says
    // what to do.
    EXPECT_LT(r.err.find("already allocated"), r.err.find("Update Failed"));
    EXPECT_EQ(r.out, "");
}

// The failure text is the same as for a refused open; only the exit status lets a script tell the
// two apart. The device must be closed although its transfer never ended.
TEST_F(Update, AWaitThatRunsOutExitsThree) {
    h.memory.SetCompletion({.never = true});
    const RunResult r = h.Run({"update", "--yes", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitTimedOut);
    EXPECT_THAT(r.err, HasSubstr("Update Failed!"));
    ExpectNothingLeftOpen(h.memory);
}

TEST_F(Update, OnATerminalDrawsTheProgressTheBackendReports) {
    h.errorIsTerminal = true;
    // The transport hands on a share of the message at each look: 500 looks, 1 ms apart.
    h.memory.SetCompletion({.afterTicks = 500});
    const RunResult r = h.Run({"update", "--yes", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_THAT(r.err, HasSubstr("\r0 of 25419 bytes, 0%"));
    // Half a second for the whole message: the rate and the time left come from the reports.
    EXPECT_THAT(r.err, HasSubstr(" of 25419 bytes, 39%, 5083"));
    // 25419 bytes in 500 ms make 50838 bytes per second, of which the check above leaves the last
    // digit open. At 39 percent about 300 ms of the half second are still to come, hence 0.3 s.
    EXPECT_THAT(r.err, HasSubstr("bytes/s, 0.3 s left"));
    EXPECT_THAT(r.err, HasSubstr("\r25419 of 25419 bytes, 100%"));
    EXPECT_THAT(r.err, HasSubstr("0.0 s left"));
    // Redrawn every 100 ms of the half-second transfer, not at every look.
    const auto redraws = std::count(r.err.begin(), r.err.end(), '\r');
    // One redraw at the start and one for every 100 ms give about six. The bounds leave room for
    // an extra one at the end, while a redraw at each of the 500 looks would go far beyond them.
    EXPECT_GE(redraws, 5);
    EXPECT_LE(redraws, 8);
}

// Two separate reasons to draw nothing: the first run has no terminal, the second has one but is
// quiet. Every progress line contains the word bytes, so its absence shows that none was drawn.
// Quiet also drops the closing success text.
TEST_F(Update, WithoutATerminalOrWithQuietDrawsNoProgress) {
    h.memory.SetCompletion({.afterTicks = 50});
    EXPECT_THAT(h.Run({"update", "--yes", "--firmware", file.Path()}).err, Not(HasSubstr("bytes")));
    h.errorIsTerminal = true;
    const RunResult r = h.Run({"--quiet", "update", "--yes", "--firmware", file.Path()});
    EXPECT_THAT(r.err, Not(HasSubstr("bytes")));
    EXPECT_EQ(r.out, "");
}

// ---- send-hex ----------------------------------------------------------------------------

TEST(SendHex, SendsOneShortMessageByTheKeyTextRules) {
    Harness h;
    const RunResult r = h.Run({"send-hex", "90 3c 60"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    // The first group lands in the lowest byte: 90, then 3C shifted by 8 bits, then 60 shifted by
    // 16. The printed line shows the bytes in the order they are sent and in capitals, whatever
    // case was typed.
    EXPECT_EQ(ShortMessagesSent(h.memory), std::vector<midi::DWORD>{0x00603C90});
    EXPECT_EQ(h.memory.BytesSentTo(0), (Bytes{0x90, 0x3C, 0x60}));
    EXPECT_EQ(r.out, "Sent 90 3C 60\n");
    ExpectNothingLeftOpen(h.memory);
}

TEST(SendHex, FiftyCharactersAreTakenWhole) {
    Harness h;
    // Commas are skipped by the rules; the 50th character is the last group's digit.
    const std::string text = "90 3C " + std::string(43, ',') + "6";
    // Six characters, 43 commas and one digit. The count is checked so that an edit to the text
    // cannot quietly move it off the limit.
    ASSERT_EQ(text.size(), 50u);
    const RunResult r = h.Run({"send-hex", text});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    // The final 6 becomes the third byte, 0x06. If the text were cut one character early, that
    // group would be missing and the value would be 0x003C90.
    EXPECT_EQ(ShortMessagesSent(h.memory), std::vector<midi::DWORD>{0x063C90});
}

TEST(SendHex, ARefusedOpenIsReported) {
    Harness h;
    h.memory.RefuseOpen(midi::MMSYSERR_ALLOCATED);
    const RunResult r = h.Run({"send-hex", "90 3C 60"});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_THAT(r.err, HasSubstr("device already allocated!"));
}

// ---- circle ----------------------------------------------------------------------------------

TEST(Circle, CountedRunOfFiveAtOneSecondStepsFromThePanelsStartValues) {
    Harness h;
    // With only a count given, the command is 90, both parameters start at 1 and the interval is
    // one second. Each message adds one to both data bytes, so the third is 90 03 03, packed as
    // 0x030390.
    const RunResult r = h.Run({"circle", "--count", "5"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(ShortMessagesSent(h.memory),
              (std::vector<midi::DWORD>{0x010190, 0x020290, 0x030390, 0x040490, 0x050590}));
    // Each message one interval after the one before; the first one interval after the start.
    EXPECT_EQ(h.interrupts.sleeps, std::vector<std::chrono::nanoseconds>(5, 1000ms));
    EXPECT_EQ(r.out, "5 messages sent\n");
    ExpectNothingLeftOpen(h.memory);
}

TEST(Circle, CountedRunTakesData1FromPara2AndData2FromPara1) {
    Harness h;
    EXPECT_EQ(h.Run({"circle", "--count", "2", "--para1", "10", "--para2", "20", "--command", "c0"}).status,
              kExitSuccess);
    // In 0x1020C0 the byte above the status is data 1, here 20 from --para2, and the highest is
    // data 2, here 10 from --para1. This is the reverse of the free run, which
    // FreeRunReadsPara1AsData1 fixes, so the two runs must not be given one common order.
    EXPECT_EQ(ShortMessagesSent(h.memory), (std::vector<midi::DWORD>{0x1020C0, 0x1121C0}));
}

TEST(Circle, CountedRunAtTenMillisecondsOrLessGoesBackToBack) {
    Harness h;
    // 10 is the largest interval that still counts as no pause. Starting --para2 at 7f makes the
    // wrap show in the second message.
    const RunResult r = h.Run({"circle", "--count", "300", "--interval", "10", "--para2", "7f"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    const auto sent = ShortMessagesSent(h.memory);
    ASSERT_EQ(sent.size(), 300u);
    EXPECT_EQ(sent[0], 0x017F90u);  // data 1 from Para2
    EXPECT_EQ(sent[1], 0x020190u);  // 0x80 wraps to 1
    for (const auto sleep : h.interrupts.sleeps)
        EXPECT_EQ(sleep, 0ns) << "looks for Ctrl-C only";
    // Even without pauses there is one look for each message, so a long run can still be stopped
    // by Ctrl-C.
    EXPECT_EQ(h.interrupts.sleeps.size(), 300u);
}

TEST(Circle, FreeRunGoesUntilInterruptedAndPrintsTheCount) {
    Harness h;
    // The look comes before the send, so an interrupt on look 130 leaves 129 messages. That is two
    // more than a full cycle, which lets the checks below see the values start again. They run
    // from 1 to 7F and leave out 0, hence 127 and not 128.
    h.interrupts.interruptOnLooks = {130};  // 129 ticks, then Ctrl-C
    const RunResult r = h.Run({"circle", "--free", "--interval", "20"});
    // Ctrl-C is the normal end of a free run, so it counts as success, whereas a counted run
    // stopped early exits with kExitInterrupted.
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    const auto sent = ShortMessagesSent(h.memory);
    ASSERT_EQ(sent.size(), 129u);
    EXPECT_EQ(sent[0], 0x010190u);
    EXPECT_EQ(sent[126], 0x7F7F90u);
    EXPECT_EQ(sent[127], 0x010190u) << "a cycle of 127 messages";
    EXPECT_EQ(r.out, "129 messages sent\n");
    EXPECT_TRUE(h.services.caughtBeforeCreate) << "the service's threads must not take Ctrl-C";
    EXPECT_EQ(h.interrupts.sleeps.front(), 20ms);
    ExpectNothingLeftOpen(h.memory);
}

TEST(Circle, FreeRunReadsPara1AsData1) {
    Harness h;
    h.interrupts.interruptOnLooks = {3};
    h.Run({"circle", "--free", "--para1", "10", "--para2", "7f"});
    // Data 1 starts at 10 from --para1 and goes on to 11, while data 2 starts at 7F and wraps to
    // 1. Each of the two wraps on its own, without a carry into the other.
    EXPECT_EQ(ShortMessagesSent(h.memory), (std::vector<midi::DWORD>{0x7F1090, 0x011190}));
}

TEST(Circle, CountedRunStoppedByCtrlCSaysHowManyWentAndClosesTheDevice) {
    Harness h;
    // The third look comes before the third message, so two have gone out. The close then
    // succeeds, which is what allows the text to say sent.
    h.interrupts.interruptOnLooks = {3};
    const RunResult r = h.Run({"circle", "--count", "5", "--interval", "100"});
    EXPECT_EQ(r.status, kExitInterrupted);
    EXPECT_EQ(ShortMessagesSent(h.memory).size(), 2u);
    EXPECT_THAT(r.err, HasSubstr("stopped: 2 of 5 messages sent\n"));
    ExpectNothingLeftOpen(h.memory);
}

// The close says whether what was queued went out; without it the count is only of what the
// service took.
TEST(Circle, CountedRunStoppedByCtrlCWhoseCloseFailedCountsOnlyWhatWasHandedOn) {
    // The sends themselves succeed here; only the close reports an error. The same two messages as
    // in the test before are therefore described as handed to the service, and the word sent must
    // not appear with the count.
    Harness h;
    h.interrupts.interruptOnLooks = {3};
    h.services.faults.closeFailure = midi::MMSYSERR_NODRIVER;
    const RunResult r = h.Run({"circle", "--count", "5", "--interval", "100"});
    EXPECT_EQ(r.status, kExitInterrupted);
    EXPECT_THAT(r.err, HasSubstr("stopped: 2 of 5 messages handed to the MIDI service; not every one may "
                                 "have gone out\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("messages sent")));
}

TEST(Circle, ASendThatFailsEndsTheRunWithTheErrorAndTheCount) {
    Harness h;
    // Three messages are taken and the fourth is refused. The run stops there instead of trying
    // the other six, reports the cause and the count on standard error, and still closes the
    // device.
    h.services.faults.failShortAfter = 3;
    const RunResult r = h.Run({"circle", "--count", "10", "--interval", "0"});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_EQ(ShortMessagesSent(h.memory).size(), 3u);
    EXPECT_THAT(r.err, HasSubstr("The hardware is busy with other data. "));
    EXPECT_THAT(r.err, HasSubstr("stopped after 3 messages handed to the MIDI service\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("messages sent")));
    EXPECT_EQ(r.out, "");
    ExpectNothingLeftOpen(h.memory);
}

// All messages are taken and the close alone fails, so success can only be reported after the
// close. Were the result printed before it, standard output would already claim something that may
// not be true. Both commands that send short messages keep this rule.
TEST(ShortMessages, ACloseThatCouldNotHandEverythingOnIsAnErrorNotACount) {
    for (const std::vector<std::string_view>& line :
         {std::vector<std::string_view>{"circle", "--count", "3"}, {"send-hex", "90 40 7F"}}) {
        SCOPED_TRACE(line.front());
        Harness h;
        h.services.faults.closeFailure = midi::MIDIERR_NOTREADY;
        const RunResult r = h.Run(line);
        EXPECT_EQ(r.status, kExitServiceError);
        EXPECT_THAT(r.err, HasSubstr("The hardware is busy with other data. "));
        EXPECT_THAT(r.err, HasSubstr("not every message may have gone out"));
        EXPECT_EQ(r.out, "");
        ExpectNothingLeftOpen(h.memory);
    }
}

TEST(Circle, ARefusedOpenSendsNothing) {
    Harness h;
    h.memory.RefuseOpen(midi::MMSYSERR_ALLOCATED);
    const RunResult r = h.Run({"circle", "--count", "3"});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_THAT(r.err, HasSubstr("device already allocated!"));
    // The open comes before the first interval, so a device that is in use is reported at once and
    // not after a wait of one second.
    EXPECT_TRUE(h.interrupts.sleeps.empty());
}

}  // namespace
}  // namespace zepo::zepoctl::test
