// update to several devices at once, against the in-memory backend: each device gets the
// whole message, a failing one stops none of the others, and the exit status is the worst.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <variant>

#include "protocol/firmware_message.h"
#include "tests/zepoctl/zepoctl_harness.h"
#include "tools/zepoctl/progress.h"

namespace zepo::zepoctl::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

// The fixture has four devices with ids 0 to 3. Three carry the product's name in different
// spellings, and id 1, Synth, does not, so it shows whether a device nobody chose is left alone.
// Members initialise in the order declared, so image must stay above file and message, which are
// both built from it. The message is what each device must hold after a good update, compared
// whole.
class SeveralDevices : public ::testing::Test {
  protected:
    Bytes image = TestImage();
    TempFile file{image};
    Bytes message = std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    Harness h{{"ZEPO KQ MIDI 1", "Synth", "zepo_kq 2", "ZEPO-KQ three"}};

    // Builds the command line as one --port pair per entry, then the update command. The --yes
    // skips the question, so tests of the question itself call h.Run directly.
    RunResult Update(std::vector<std::string_view> ports) {
        std::vector<std::string_view> args;
        for (std::string_view port : ports) {
            args.push_back("--port");
            args.push_back(port);
        }
        for (std::string_view a : {"update", "--yes", "--firmware"})
            args.push_back(a);
        args.push_back(file.Path());
        return h.Run(args);
    }
};

TEST_F(SeveralDevices, EachNamedDeviceGetsTheWholeMessageAndTheTableSaysSo) {
    h.memory.SetCompletion({.afterTicks = 30});  // the transfers overlap
    // One port is given by id and the other by name; both forms may be mixed in one command.
    const RunResult r = Update({"0", "zepo_kq 2"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(h.memory.BytesSentTo(0), message);
    EXPECT_EQ(h.memory.BytesSentTo(1), Bytes{});
    EXPECT_EQ(h.memory.BytesSentTo(2), message);
    // The pattern has to match all of stdout from its first character, so nothing may come before
    // the header. Only the elapsed time and the column gaps are left open.
    EXPECT_THAT(r.out, MatchesRegex("device +bytes +time +result\n"
                                    "ZEPO KQ MIDI 1 +25419 of 25419 +.+ s +Update Complete!\n"
                                    "zepo_kq 2 +25419 of 25419 +.+ s +Update Complete!\n"));
    // An exact comparison: off a terminal a good run writes this warning and no progress text,
    // even with --yes.
    EXPECT_EQ(r.err, "zepoctl: Don't turn off the USB device while updating or it will be damaged!\n");
    ExpectNothingLeftOpen(h.memory);
}

TEST_F(SeveralDevices, AllTakesEveryDeviceWithTheNameAndNoOther) {
    const RunResult r = h.Run({"update", "--all", "--yes", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    // Ids 0, 2 and 3 spell the name with a space, an underscore in lower case and a hyphen, so the
    // match must ignore case and accept each separator.
    for (midi::UINT id : {0u, 2u, 3u})
        EXPECT_EQ(h.memory.BytesSentTo(id), message) << id;
    EXPECT_EQ(h.memory.BytesSentTo(1), Bytes{});
}

TEST_F(SeveralDevices, AllWithoutSuchADeviceSendsNothingAndListsTheDevices) {
    // Needs a harness of its own, because the fixture's h has devices that --all would find.
    Harness other{{"Synth", "Drum machine"}};
    const RunResult r = other.Run({"update", "--all", "--yes", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_THAT(r.err, HasSubstr("--all: no device's name holds ZEPO KQ, ZEPO_KQ, ZEPO-KQ or ZEPOKQ"));
    EXPECT_THAT(r.err, HasSubstr("0\tSynth\n1\tDrum machine\n"));
    EXPECT_EQ(other.memory.BytesSentTo(0), Bytes{});
}

TEST_F(SeveralDevices, TwoPortsForOneDeviceAreAUsageErrorAndNothingIsSent) {
    // The first and third ports meet only after they are resolved: "2" is an id, "ZEPO_KQ 2" a
    // name in another case. The valid port between them shows that duplicates are found even when
    // they are not neighbours.
    const RunResult r = Update({"2", "three", "ZEPO_KQ 2"});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_THAT(r.err,
                HasSubstr("--port \"2\" and --port \"ZEPO_KQ 2\" are the same device, zepo_kq 2 (id 2)"));
    // Id 3 was named by a good port and still gets nothing, so the check must come before the
    // first transfer.
    for (midi::UINT id : {0u, 1u, 2u, 3u})
        EXPECT_EQ(h.memory.BytesSentTo(id), Bytes{}) << id;
}

TEST_F(SeveralDevices, APortThatNamesNoDeviceStopsTheUpdateBeforeItStarts) {
    const RunResult r = Update({"0", "nothing like it"});
    // A port that matches nothing is a service error, unlike two ports for one device, which is a
    // usage error. Device 0 resolves, yet it must stay empty: all ports are resolved before any
    // transfer begins.
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_THAT(r.err, HasSubstr("no device matches \"nothing like it\""));
    EXPECT_EQ(h.memory.BytesSentTo(0), Bytes{});
}

// The one that fails is named, the others arrive whole; the exit status is the worst of all.
TEST_F(SeveralDevices, AFailingDeviceStopsNoneOfTheOthers) {
    // Device 2 refuses to open, so its transfer never begins and its row reads 0 of 25419. It
    // stands between two good devices, so both the one before it and the one after it are seen to
    // finish.
    h.services.faults.refuseOpenOf = {2};
    const RunResult r = Update({"0", "2", "3"});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_EQ(h.memory.BytesSentTo(0), message);
    EXPECT_EQ(h.memory.BytesSentTo(2), Bytes{});
    EXPECT_EQ(h.memory.BytesSentTo(3), message);
    EXPECT_THAT(r.err, HasSubstr("zepoctl: zepo_kq 2: device already allocated!\n"));
    EXPECT_THAT(r.err,
                HasSubstr("zepoctl: zepo_kq 2: Update Failed! Please Check The Device And Try Again!\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("ZEPO KQ MIDI 1: Update Failed")));
    EXPECT_THAT(r.out, MatchesRegex("device .*\nZEPO KQ MIDI 1 .* Update Complete!\n"
                                    "zepo_kq 2 +0 of 25419 .* failed: device already allocated!\n"
                                    "ZEPO-KQ three .* Update Complete!\n"));
    ExpectNothingLeftOpen(h.memory);
}

TEST_F(SeveralDevices, AStalledDeviceTimesOutWhileTheOthersFinish) {
    // Three outcomes in one run: device 0 succeeds, 2 fails to open and 3 never completes, since
    // nothing here releases the stall. Taking the first failure's status would give
    // kExitServiceError; the timeout has to win.
    h.services.faults.stallOf = {3};
    h.services.faults.refuseOpenOf = {2};
    const RunResult r = Update({"0", "2", "3"});
    EXPECT_EQ(r.status, kExitTimedOut) << "the highest status of the three";
    EXPECT_EQ(h.memory.BytesSentTo(0), message);
    EXPECT_THAT(r.err, HasSubstr("zepoctl: ZEPO-KQ three: The MIDI device did not take the data in time."));
    EXPECT_THAT(r.out, HasSubstr("timed out: the device did not take the data in time\n"));
    ExpectNothingLeftOpen(h.memory);
}

TEST_F(SeveralDevices, OnATerminalAsksNamingEveryDeviceAndSendsOnlyOnYes) {
    h.inputIsTerminal = true;
    // Without --yes and with a terminal for input, the command asks once for all devices together.
    // This run must come first, because the later "y" run fills the devices that are checked for
    // emptiness here.
    h.input = "n\n";
    RunResult r = h.Run({"--port", "0", "--port", "3", "update", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_THAT(r.err,
                HasSubstr("Send the firmware to 2 devices: ZEPO KQ MIDI 1 (id 0), ZEPO-KQ three (id 3)? "
                          "[y/N] "));
    EXPECT_THAT(r.err, HasSubstr("update cancelled; nothing was sent"));
    EXPECT_EQ(h.memory.BytesSentTo(0), Bytes{});
    h.input = "y\r\n";  // as a Windows console gives it, read as bytes
    r = h.Run({"--port", "0", "--port", "3", "update", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(h.memory.BytesSentTo(3), message);
}

// The transfers are held until the first interrupt has come, so it comes during them; the
// wait is long enough (a budget of a second a byte) that only they or an interrupt end it.
TEST_F(SeveralDevices, CtrlCFinishesEveryTransferAndSaysWhyOnce) {
    h.services.faults.stallOf = {0, 3};
    h.memory.SetBudgetPerByte(std::chrono::seconds(1));
    h.interrupts.interruptOnLooks = {1};
    // The lambda looks up the service when the interrupt arrives, because it is Run that starts
    // it. Releasing the stall at that point lets both transfers end whole.
    h.interrupts.onInterrupt = [this] { h.services.last->ReleaseStalled(); };
    const RunResult r = Update({"0", "3"});
    EXPECT_TRUE(h.services.caughtBeforeCreate);
    // One interrupt does not change the status when every transfer still arrives whole.
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(h.memory.BytesSentTo(0), message);
    EXPECT_EQ(h.memory.BytesSentTo(3), message);
    const std::string note = "finishing the transfer first";
    // Must be an ASSERT: if the note were absent, find and rfind would both return npos and the
    // next check would pass.
    ASSERT_THAT(r.err, HasSubstr(note));
    EXPECT_EQ(r.err.find(note), r.err.rfind(note)) << "said once";
    ExpectNothingLeftOpen(h.memory);
}

TEST_F(SeveralDevices, ASecondCtrlCStopsEveryTransferAtOnceAndWarns) {
    h.services.faults.stallOf = {0, 3};
    h.memory.SetBudgetPerByte(std::chrono::seconds(1));
    // Nothing releases the stall here, so the second look's interrupt is what ends the transfers,
    // with 0 bytes taken.
    h.interrupts.interruptOnLooks = {1, 2};
    const RunResult r = Update({"0", "3"});
    EXPECT_EQ(r.status, kExitInterrupted);
    EXPECT_THAT(r.err, HasSubstr("zepoctl: interrupted again: stopping every transfer at once\n"));
    for (std::string_view name : {"ZEPO KQ MIDI 1", "ZEPO-KQ three"}) {
        EXPECT_THAT(r.err, HasSubstr("zepoctl: " + std::string(name) +
                                     ": stopped after 0 of 25419 bytes; WARNING: the device now holds an "
                                     "incomplete firmware message"));
    }
    EXPECT_THAT(r.out, MatchesRegex("device .*\n.* stopped at once: the device holds an incomplete message\n"
                                    ".* stopped at once: the device holds an incomplete message\n"));
    ExpectNothingLeftOpen(h.memory);
}

TEST_F(SeveralDevices, OnATerminalEachDeviceHasItsProgressLine) {
    h.errorIsTerminal = true;
    h.memory.SetCompletion({.afterTicks = 300});
    const RunResult r = Update({"0", "3"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    // Names are padded to the longest plus two spaces: 14 characters and 2 here, 13 and 3 for the
    // other device, so the counts line up.
    EXPECT_THAT(r.err, HasSubstr("\rZEPO KQ MIDI 1  25419 of 25419 bytes, 100%"));
    EXPECT_THAT(r.err, HasSubstr("\rZEPO-KQ three   25419 of 25419 bytes, 100%"));
}

TEST_F(SeveralDevices, QuietPrintsNeitherProgressNorTable) {
    // Standard error is made a terminal so that progress would be drawn if --quiet did not
    // suppress it. Stderr is searched for "bytes", not compared with an empty string, which leaves
    // room for other text.
    h.errorIsTerminal = true;
    const RunResult r =
        h.Run({"--quiet", "-p", "0", "-p", "3", "update", "--yes", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, Not(HasSubstr("bytes")));
}

// The board on a terminal: the first draw writes one line per device, a later one goes back up
// over them and rewrites each, and after something was written below it starts afresh there.
TEST(ProgressBoard, RedrawsItsLinesInPlace) {
    midi::memory::MemoryOutputService memory;
    VirtualClock clock(memory);
    std::ostringstream terminal;
    ProgressBoard board(terminal, clock, {"first", "second device"});
    // Each entry holds the bytes done, the total and the time taken once finished. With nothing
    // sent there is no rate yet, hence the dashes. The closing \x1b[K clears what a longer earlier
    // line left behind.
    board.Draw({{0, 100, std::nullopt}, {0, 200, std::nullopt}});
    EXPECT_EQ(terminal.str(),
              "\rfirst          0 of 100 bytes, 0%, -- bytes/s, -- s left\x1b[K\n"
              "\rsecond device  0 of 200 bytes, 0%, -- bytes/s, -- s left\x1b[K\n");
    terminal.str("");
    clock.Advance(std::chrono::milliseconds(50));
    board.Draw({{10, 100, std::nullopt}, {10, 200, std::nullopt}});
    EXPECT_EQ(terminal.str(), "") << "within the redraw period";
    clock.Advance(std::chrono::milliseconds(50));
    // The first device is finished, so its own time counts: 100 bytes in 50 ms is 2000 bytes/s.
    // The second is measured by the clock: 50 bytes in 100 ms is 500 bytes/s, and the 150 left
    // take 0.3 s. The leading \x1b[2A moves up two lines, one per device.
    board.Draw({{100, 100, std::chrono::milliseconds(50)}, {50, 200, std::nullopt}});
    EXPECT_EQ(terminal.str(),
              "\x1b[2A\rfirst          100 of 100 bytes, 100%, 2000 bytes/s, 0.0 s left\x1b[K\n"
              "\rsecond device  50 of 200 bytes, 25%, 500 bytes/s, 0.3 s left\x1b[K\n");
    terminal.str("");
    board.Break();
    // The clock has not moved since the last draw, so the final true is what gets this one past
    // the redraw period. After Break the output must begin without the cursor-up sequence, or it
    // would overwrite the text written below the block.
    board.Draw({{100, 100, std::chrono::milliseconds(50)}, {200, 200, std::nullopt}}, true);
    EXPECT_EQ(terminal.str().substr(0, 6), "\rfirst") << "a new block below what was written";
}

}  // namespace
}  // namespace zepo::zepoctl::test
