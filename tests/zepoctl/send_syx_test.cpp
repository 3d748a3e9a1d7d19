// send-syx against the in-memory backend: every message of every file goes out whole, in
// order, each as one long message; a bad file stops everything before it starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/zepoctl/zepoctl_harness.h"

namespace zepo::zepoctl::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

// A message of `length` bytes, F0 and F7 included, whose data bytes say where they are.
Bytes Message(std::size_t length, std::uint8_t seed) {
    Bytes message{0xF0};
    for (std::size_t i = 1; i + 1 < length; ++i)
        message.push_back(static_cast<std::uint8_t>((seed + i * 7) & 0x7F));
    message.push_back(0xF7);
    return message;
}

Bytes Joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The lengths of the long messages the service took, in order.
std::vector<midi::DWORD> LongMessageLengths(const midi::memory::MemoryOutputService& memory) {
    std::vector<midi::DWORD> lengths;
    for (const auto& call : memory.Calls()) {
        if (call.name == "LongMsg" && call.result == midi::MMSYSERR_NOERROR)
            lengths.push_back(call.value);
    }
    return lengths;
}

class SendSyx : public ::testing::Test {
  protected:
    const std::vector<Bytes> first{Message(11, 1), Message(300, 2), Message(2, 3)};
    const std::vector<Bytes> second{Message(5000, 4), Message(20, 5)};
    TempFile firstFile{Joined(first)};
    TempFile secondFile{Joined(second)};
    Harness h;
};

TEST_F(SendSyx, SendsEveryMessageOfEveryFileWholeInOrderOneLongMessageEach) {
    const RunResult r = h.Run({"send-syx", firstFile.Path(), secondFile.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(h.memory.BytesSentTo(0), Joined({Joined(first), Joined(second)}));
    EXPECT_EQ(LongMessageLengths(h.memory), (std::vector<midi::DWORD>{11, 300, 2, 5000, 20}));
    EXPECT_EQ(r.out, "5 messages sent (5333 bytes)\n");
    EXPECT_EQ(r.err, "");
    ExpectNothingLeftOpen(h.memory);
}

TEST_F(SendSyx, ReadsStandardInputForADash) {
    const Bytes piped = Joined(second);
    h.input.assign(piped.begin(), piped.end());
    const RunResult r = h.Run({"send-syx", firstFile.Path(), "-"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(h.memory.BytesSentTo(0), Joined({Joined(first), piped}));
}

// One bad file, wherever it stands, and nothing at all goes out: not even the good files
// before it, and no service is started.
TEST_F(SendSyx, ABadFileIsRefusedBeforeAnythingIsSentNamingFileAndOffset) {
    Bytes broken = Joined(first);
    broken[15] = 0x90;  // inside the second message
    TempFile brokenFile(broken);
    const RunResult r = h.Run({"send-syx", secondFile.Path(), brokenFile.Path()});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.err, "zepoctl: " + brokenFile.Path() +
                         ": byte 90 at offset 15 (0xf) inside the message at offset 11 (0xb) is not a data "
                         "byte (00..7f); the message must end with F7 first\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(h.services.createCount, 0);
}

TEST_F(SendSyx, AFileThatCannotBeReadIsAUsageError) {
    const RunResult r = h.Run({"send-syx", firstFile.Path(), "/tmp"});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.err, "zepoctl: /tmp is a directory\n");
    EXPECT_EQ(h.services.createCount, 0);
}

TEST_F(SendSyx, AMessageThatFailsStopsTheRestAndSaysWhichAndHowManyWent) {
    h.services.faults.failLongAfter = 2;
    const RunResult r = h.Run({"send-syx", firstFile.Path(), secondFile.Path()});
    EXPECT_EQ(r.status, kExitServiceError);
    EXPECT_EQ(h.memory.BytesSentTo(0), Joined({first[0], first[1]}));
    EXPECT_THAT(r.err, HasSubstr("zepoctl: The hardware is busy with other data. \n"));
    EXPECT_THAT(r.err, HasSubstr("zepoctl: message 3 of 5 (" + firstFile.Path() +
                                 ", offset 311) was not sent whole; 2 messages before it were\n"));
    EXPECT_EQ(r.out, "");
    ExpectNothingLeftOpen(h.memory);
}

TEST_F(SendSyx, AWaitThatRunsOutExitsThree) {
    h.memory.SetCompletion({.never = true});
    const RunResult r = h.Run({"send-syx", firstFile.Path()});
    EXPECT_EQ(r.status, kExitTimedOut);
    EXPECT_THAT(r.err, HasSubstr("message 1 of 3"));
    EXPECT_EQ(LongMessageLengths(h.memory).size(), 1u) << "nothing after a message that did not go";
    ExpectNothingLeftOpen(h.memory);
}

// Ctrl-C never cuts a message short: the one under way goes out whole, the next is not begun.
TEST_F(SendSyx, CtrlCFinishesTheMessageUnderWayAndStopsThere) {
    h.memory.SetCompletion({.afterTicks = 20});
    h.interrupts.interruptOnLooks = {5};
    const RunResult r = h.Run({"send-syx", firstFile.Path(), secondFile.Path()});
    EXPECT_TRUE(h.services.caughtBeforeCreate);
    EXPECT_EQ(r.status, kExitInterrupted);
    EXPECT_EQ(h.memory.BytesSentTo(0), first[0]);
    EXPECT_EQ(r.err,
              "zepoctl: interrupted: finishing the message under way, then stopping, because stopping it "
              "now would leave the device a broken message (interrupt again to stop at once)\n"
              "zepoctl: stopped: 1 of 5 messages sent\n");
    EXPECT_EQ(r.out, "");
    ExpectNothingLeftOpen(h.memory);
}

TEST_F(SendSyx, ASecondCtrlCStopsTheMessageAtOnceAndWarns) {
    h.memory.SetCompletion({.afterTicks = 20});
    h.interrupts.interruptOnLooks = {3, 6};
    const RunResult r = h.Run({"send-syx", firstFile.Path(), secondFile.Path()});
    EXPECT_EQ(r.status, kExitInterrupted);
    EXPECT_LT(h.memory.BytesSentTo(0).size(), first[0].size()) << "stopped inside the first message";
    EXPECT_THAT(r.err, HasSubstr("zepoctl: interrupted again: message 1 of 5 was stopped after "));
    EXPECT_THAT(r.err, HasSubstr(" of 11 bytes; 0 messages before it were sent. WARNING: the device now "
                                 "holds an incomplete message\n"));
    EXPECT_EQ(LongMessageLengths(h.memory).size(), 1u);
    ExpectNothingLeftOpen(h.memory);
}

// The rate holds from one message to the next: a message does not start before the pacing
// would have let the previous one's bytes go, even when the backend took them at once.
TEST_F(SendSyx, TheNextMessageWaitsForThePacingOfTheLast) {
    h.memory.SetBudgetPerByte(std::chrono::milliseconds(1));
    const auto start = h.clock.Now();
    const RunResult r = h.Run({"send-syx", firstFile.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    // 11 and 300 bytes before the last message: 311 ms at the least; the last one needs no gap.
    EXPECT_GE(h.clock.Now() - start, std::chrono::milliseconds(311));
    EXPECT_LT(h.clock.Now() - start, std::chrono::milliseconds(313));
}

TEST_F(SendSyx, OnATerminalOneProgressLineCountsTheBytesOfAllFiles) {
    h.errorIsTerminal = true;
    h.memory.SetCompletion({.afterTicks = 100});
    const RunResult r = h.Run({"send-syx", firstFile.Path(), secondFile.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_THAT(r.err, HasSubstr("\r0 of 5333 bytes, 0%"));
    EXPECT_THAT(r.err, HasSubstr("\r5333 of 5333 bytes, 100%"));
    EXPECT_THAT(r.err, Not(HasSubstr("of 5000 bytes")));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line, ended once";
}

}  // namespace
}  // namespace zepo::zepoctl::test
