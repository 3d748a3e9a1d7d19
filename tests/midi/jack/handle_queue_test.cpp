// How a handle's queue feeds process cycles, over a cycle buffer of the test's own.
#include "midi/jack/handle_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "tests/midi/jack/fake_cycle_buffer.h"

namespace zepo::midi::jack {
namespace {

using test::FakeCycleBuffer;
using test::FakeDestination;
using test::Written;

constexpr std::uint32_t kPeriod = 256;
constexpr std::uint32_t kRate = 48000;
// For the tests of pacing and order: the verdict comes the cycle after the last byte.
constexpr std::chrono::microseconds kNoXrunNotice{0};

// Runs cycles of kPeriod frames from `start` on, with the server's running xrun count.
struct Clock {
    std::uint32_t start;
    std::uint64_t xruns = 0;
    FakeDestination destination{};
    // The count the previous cycle saw, empty before the first. The first cycle then gets the
    // current count for both values, so xruns set beforehand, such as the 7 in Clock{kPeriod, 7},
    // do not look new.
    std::optional<std::uint64_t> xrunsAtLastCycle{};
    void Run(HandleQueue& queue, FakeCycleBuffer& out, int cycles = 1) {
        for (int i = 0; i < cycles; ++i) {
            out.StartCycle(start, kPeriod);
            queue.RunCycle(Cycle{start, kPeriod, kRate, xruns, xrunsAtLastCycle.value_or(xruns)}, out,
                           destination);
            // Saved after the cycle has run, so a count raised between two runs shows as a
            // difference in one cycle: going from 0 to 1, that cycle sees 1 now and 0 before, and
            // the next sees 1 and 1.
            xrunsAtLastCycle = xruns;
            start += kPeriod;
        }
    }
};

// A message of `length` bytes, which must be at least 1 since front() needs an element. The data
// bytes stay below 0x80, so no status byte turns up between F0 and F7, and neighbours differ, so a
// lost or shifted byte shows in a comparison.
std::vector<std::uint8_t> SysEx(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7) % 0x80);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// A long message with its header, ready to be pushed. The header holds a plain pointer into
// `bytes`, so the vector must not be resized while the queue has the header. The flags are set by
// hand because no service prepares the header here.
struct Message {
    explicit Message(std::size_t length) : bytes(SysEx(length)) {
        header.lpData = reinterpret_cast<char*>(bytes.data());
        header.dwBufferLength = static_cast<DWORD>(length);
        header.dwFlags = MHDR_PREPARED | MHDR_INQUEUE;
    }
    bool Done() const { return (header.dwFlags.load() & MHDR_DONE) != 0; }
    std::vector<std::uint8_t> bytes;
    MIDIHDR header;
};

std::vector<std::uint8_t> Joined(const std::vector<Written>& written) {
    std::vector<std::uint8_t> all;
    for (const Written& w : written)
        all.insert(all.end(), w.bytes.begin(), w.bytes.end());
    return all;
}

// The sum wraps at 32 bits as the frame counter does, and the unsigned difference of two such sums
// is still the distance in frames.
std::uint32_t AbsoluteFrame(const Written& w) {
    return w.cycleStart + w.frame;
}

TEST(HandleQueue, AShortMessageGoesOnePeriodAfterItsSendTimeSoSpacingIsKept) {
    HandleQueue queue(Pacing{}, 64);
    // Sent during the cycle 768..1023, they go in the cycle 1024..1279 at the same places.
    for (const std::uint32_t sent : {800u, 810u, 1000u})
        ASSERT_TRUE(queue.TryPushShort({0x90, 60, 100}, 3, sent));
    FakeCycleBuffer out;
    // A stamp of 800 is due at 800 + 256 = 1056, which is frame 32 of the cycle starting at 1024,
    // the place 800 had in the cycle starting at 768.
    Clock{1024}.Run(queue, out);
    ASSERT_EQ(out.written.size(), 3u);
    EXPECT_EQ(out.written[0].frame, 800u - 768u);
    EXPECT_EQ(out.written[1].frame, 810u - 768u);
    EXPECT_EQ(out.written[2].frame, 1000u - 768u);
    EXPECT_EQ(out.written[0].bytes, (std::vector<std::uint8_t>{0x90, 60, 100}));
    EXPECT_TRUE(queue.Drained());
}

TEST(HandleQueue, OneSentWhileTheCycleRunsWaitsForTheNext) {
    HandleQueue queue(Pacing{}, 64);
    // Due at 1030 + 256 = 1286, past the end of the cycle 1024..1279, so it lands at frame 6 of
    // the next one. The length 2 leaves the array's third byte unsent.
    ASSERT_TRUE(queue.TryPushShort({0xC0, 5, 0}, 2, 1030));
    FakeCycleBuffer out;
    Clock clock{1024};
    clock.Run(queue, out);
    EXPECT_TRUE(out.written.empty());
    EXPECT_FALSE(queue.Drained());
    clock.Run(queue, out);
    ASSERT_EQ(out.written.size(), 1u);
    EXPECT_EQ(AbsoluteFrame(out.written[0]), 1030u + kPeriod);
    EXPECT_EQ(out.written[0].bytes, (std::vector<std::uint8_t>{0xC0, 5}));
}

TEST(HandleQueue, LateMessagesGoAtOnceInTheirOrder) {
    HandleQueue queue(Pacing{}, 64);
    ASSERT_TRUE(queue.TryPushShort({0xF8, 0, 0}, 1, 100));
    ASSERT_TRUE(queue.TryPushShort({0xFA, 0, 0}, 1, 50));  // an earlier stamp after a later one
    FakeCycleBuffer out;
    // Due at 356 and 306, both long past, so both may go at once. Placing them by stamp would put
    // the second before the first; the queue keeps the order of the pushes, and the frames must
    // not run backwards, which `misplaced` would count.
    Clock{4096}.Run(queue, out);
    ASSERT_EQ(out.written.size(), 2u);
    EXPECT_EQ(out.written[0].bytes[0], 0xF8);
    EXPECT_EQ(out.written[1].bytes[0], 0xFA);
    EXPECT_EQ(out.misplaced, 0);
}

TEST(HandleQueue, WhatDoesNotFitACycleGoesInTheNextNeverDropped) {
    HandleQueue queue(Pacing{}, 64);
    for (std::uint8_t note = 0; note < 5; ++note)
        ASSERT_TRUE(queue.TryPushShort({0x90, note, 1}, 3, 0));
    // Two events a cycle for five messages: notes 0 and 1 go in the first cycle, 2 and 3 in the
    // second, 4 in the third. A refused write has to leave its message in the queue for the next
    // cycle.
    FakeCycleBuffer out(/*eventsPerCycle=*/2);
    Clock{kPeriod}.Run(queue, out, 3);
    ASSERT_EQ(out.written.size(), 5u);
    for (std::uint8_t note = 0; note < 5; ++note)
        EXPECT_EQ(out.written[note].bytes[1], note);
    EXPECT_EQ(out.written[1].cycleStart, kPeriod);
    EXPECT_EQ(out.written[2].cycleStart, 2 * kPeriod);
    EXPECT_EQ(out.written[4].cycleStart, 3 * kPeriod);
    EXPECT_TRUE(queue.Drained());
}

TEST(HandleQueue, StampsAcrossTheFrameCounterWrapStillPlace) {
    HandleQueue queue(Pacing{}, 64);
    // 0xFFFFFF10 + 256 wraps to 0x10, so the message belongs in the cycle that starts at 0 even
    // though its stamp is a far larger number.
    ASSERT_TRUE(queue.TryPushShort({0x90, 1, 1}, 3, 0xFFFFFF10u));  // in the cycle 0xFFFFFF00
    FakeCycleBuffer out;
    Clock{0}.Run(queue, out);  // the next cycle starts at 0 after the wrap
    ASSERT_EQ(out.written.size(), 1u);
    EXPECT_EQ(out.written[0].frame, 0x10u);
}

TEST(HandleQueue, ALongMessageGoesAsPacedChunksAndIsDoneTheCycleAfterItsLastByte) {
    // 16,000 bytes/s at 48 kHz: 3 frames a byte, a 256-byte chunk every 768 frames.
    HandleQueue queue(Pacing{256, 16000}, 64, kNoXrunNotice);
    Message message(1000);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    EXPECT_EQ(queue.PendingLongBytes(), 1000u);
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    // Chunks of 256, 256, 256 and 232 bytes are expected, and the message stays open even in the
    // cycle that writes the last. The limit on the start frame ends the test should a chunk not
    // come.
    while (out.written.size() < 4) {
        clock.Run(queue, out);
        ASSERT_FALSE(message.Done());
        ASSERT_LT(clock.start, 100000u);
    }
    ASSERT_EQ(out.written.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(AbsoluteFrame(out.written[i]) - AbsoluteFrame(out.written[i - 1]), 768u) << i;
    }
    EXPECT_EQ(out.written[0].bytes.size(), 256u);
    EXPECT_EQ(out.written[3].bytes.size(), 1000u - 768u);
    EXPECT_EQ(out.written[0].bytes.front(), 0xF0);
    EXPECT_EQ(out.written[3].bytes.back(), 0xF7);
    EXPECT_EQ(Joined(out.written), message.bytes);
    EXPECT_EQ(message.header.dwOffset.load(), 1000u);
    clock.Run(queue, out);
    EXPECT_TRUE(message.Done());
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(message.header.dwFlags.load() & MHDR_INQUEUE, 0u);
    EXPECT_EQ(queue.PendingLongBytes(), 0u);
    EXPECT_TRUE(queue.Drained());
}

TEST(HandleQueue, ProgressGrowsChunkByChunk) {
    // 100 bytes at 3 frames a byte take 300 frames, more than a cycle, so no cycle holds two
    // chunks and each step of the offset can be seen. Ten cycles are 2,560 frames, ample for three
    // chunks.
    HandleQueue queue(Pacing{100, 16000}, 64);
    Message message(300);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    std::vector<DWORD> seen;
    for (int i = 0; i < 10; ++i) {
        clock.Run(queue, out);
        const DWORD offset = message.header.dwOffset.load();
        if (seen.empty() || seen.back() != offset)
            seen.push_back(offset);
    }
    EXPECT_EQ(seen, (std::vector<DWORD>{100, 200, 300}));
}

TEST(HandleQueue, UnpacedChunksShareOneCycle) {
    // A rate of 0 turns pacing off. 25,419 bytes make 99 chunks of 256 and one of 75, all within
    // the buffer's default limit of 32,720 bytes.
    HandleQueue queue(Pacing{256, 0}, 64, kNoXrunNotice);
    Message message(25419);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    clock.Run(queue, out);
    EXPECT_EQ(out.written.size(), 100u);
    EXPECT_EQ(Joined(out.written), message.bytes);
    EXPECT_FALSE(message.Done());
    clock.Run(queue, out);
    EXPECT_TRUE(message.Done());
    EXPECT_EQ(out.misplaced, 0);
}

TEST(HandleQueue, AFullBufferCarriesWholeChunks) {
    HandleQueue queue(Pacing{1000, 0}, 64, kNoXrunNotice);
    Message message(5000);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    // Two chunks take 2,000 of the 2,500 bytes. The third does not fit and waits whole instead of
    // filling the 500 left, so the cycles carry 2, 2 and 1 chunks and the fourth brings the
    // verdict.
    FakeCycleBuffer out(1000000, /*bytesPerCycle=*/2500);
    Clock{kPeriod}.Run(queue, out, 4);
    ASSERT_EQ(out.written.size(), 5u);
    for (const Written& w : out.written)
        EXPECT_EQ(w.bytes.size(), 1000u);
    EXPECT_EQ(out.written[2].cycleStart, 2 * kPeriod);
    EXPECT_EQ(Joined(out.written), message.bytes);
    EXPECT_TRUE(message.Done());
}

TEST(HandleQueue, ShortMessagesAfterALongOneFollowIt) {
    HandleQueue queue(Pacing{256, 16000}, 64);
    ASSERT_TRUE(queue.TryPushShort({0x90, 1, 1}, 3, 0));
    Message message(600);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    ASSERT_TRUE(queue.TryPushShort({0x80, 1, 0}, 3, 1));
    FakeCycleBuffer out;
    Clock{kPeriod}.Run(queue, out, 20);
    ASSERT_EQ(out.written.size(), 5u);
    EXPECT_EQ(out.written[0].bytes, (std::vector<std::uint8_t>{0x90, 1, 1}));
    EXPECT_EQ(out.written[1].bytes.front(), 0xF0);
    EXPECT_EQ(out.written[3].bytes.back(), 0xF7);
    EXPECT_EQ(out.written[4].bytes, (std::vector<std::uint8_t>{0x80, 1, 0}));
    EXPECT_GE(AbsoluteFrame(out.written[4]), AbsoluteFrame(out.written[3]));
    EXPECT_TRUE(message.Done());
    EXPECT_EQ(out.misplaced, 0);
}

TEST(HandleQueue, TwoLongMessagesKeepTheirOrder) {
    HandleQueue queue(Pacing{256, 0}, 64, kNoXrunNotice);
    Message first(300);
    Message second(11);
    ASSERT_TRUE(queue.TryPushLong(first.header, 0));
    ASSERT_TRUE(queue.TryPushLong(second.header, 0));
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    // 300 bytes make two chunks, 256 and 44, and both go now. The second message would fit in this
    // cycle too, yet it stays back until the first has its verdict in the next cycle, which then
    // also writes it.
    clock.Run(queue, out);
    EXPECT_EQ(out.written.size(), 2u);  // the second waits until the first is through
    clock.Run(queue, out);
    EXPECT_TRUE(first.Done());
    EXPECT_FALSE(second.Done());
    clock.Run(queue, out);
    EXPECT_TRUE(second.Done());
    ASSERT_EQ(out.written.size(), 3u);
    EXPECT_EQ(out.written[2].bytes, second.bytes);
}

TEST(HandleQueue, ResetAbandonsEverythingQueuedAndMarksTheHeadersDone) {
    HandleQueue queue(Pacing{256, 16000}, 64);
    Message inFlight(2000);
    Message waiting(11);
    ASSERT_TRUE(queue.TryPushLong(inFlight.header, 0));
    ASSERT_TRUE(queue.TryPushShort({0x90, 1, 1}, 3, 0));
    ASSERT_TRUE(queue.TryPushLong(waiting.header, 0));
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    clock.Run(queue, out, 2);
    ASSERT_EQ(out.written.size(), 1u);  // the first chunk went
    // A request leaves the work to the next cycle, so nothing is done until one has run.
    queue.RequestReset();
    EXPECT_FALSE(queue.ResetDone());
    clock.Run(queue, out);
    EXPECT_TRUE(queue.ResetDone());
    EXPECT_TRUE(inFlight.Done());
    EXPECT_TRUE(waiting.Done());
    EXPECT_EQ(inFlight.header.dwResult.load(), kResetResult);
    EXPECT_EQ(waiting.header.dwResult.load(), kResetResult);
    EXPECT_EQ(inFlight.header.dwOffset.load(), 256u);
    EXPECT_TRUE(queue.Drained());
    EXPECT_EQ(queue.PendingLongBytes(), 0u);
    // Long enough for the second chunk, due in the fourth cycle of the run, to show up if anything
    // had survived the reset.
    clock.Run(queue, out, 5);
    EXPECT_EQ(out.written.size(), 1u);
}

TEST(HandleQueue, AMessageWrittenInTheCycleBeforeAResetCountsAsSent) {
    HandleQueue queue(Pacing{256, 0}, 64, kNoXrunNotice);
    Message message(11);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    clock.Run(queue, out);
    // With no notice time the verdict is due in the very cycle that handles the reset, and it is
    // settled first. When the verdict has to wait longer the reset wins, as a later test shows.
    queue.RequestReset();
    clock.Run(queue, out);
    EXPECT_TRUE(message.Done());
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
}

TEST(HandleQueue, AbandonAllFailsEvenAMessageWhoseCycleNeverCompleted) {
    HandleQueue queue(Pacing{256, 0}, 64);
    Message written(11);
    Message waiting(11);
    ASSERT_TRUE(queue.TryPushLong(written.header, 0));
    ASSERT_TRUE(queue.TryPushLong(waiting.header, 0));
    FakeCycleBuffer out;
    Clock{kPeriod}.Run(queue, out);
    ASSERT_EQ(out.written.size(), 1u);
    // Called directly, with no cycle to do the work. The first message has all its 11 bytes
    // written, but its verdict is open, so it gets the given result like the one still waiting.
    queue.AbandonAll(MMSYSERR_NODRIVER);
    EXPECT_TRUE(written.Done());
    EXPECT_TRUE(waiting.Done());
    EXPECT_EQ(written.header.dwResult.load(), MMSYSERR_NODRIVER);
    EXPECT_EQ(waiting.header.dwResult.load(), MMSYSERR_NODRIVER);
    EXPECT_TRUE(queue.Drained());
}

TEST(HandleQueue, ACallerCanAbandonBetweenCyclesWithoutWaitingForOne) {
    HandleQueue queue(Pacing{256, 16000}, 64);
    Message message(2000);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    clock.Run(queue, out);
    // The work is done when the call returns, with no cycle run in between, and ResetDone() holds
    // afterwards although no reset was requested.
    ASSERT_TRUE(queue.AbandonBetweenCycles(kResetResult, std::chrono::milliseconds(100)));
    EXPECT_TRUE(message.Done());
    EXPECT_EQ(message.header.dwResult.load(), kResetResult);
    EXPECT_TRUE(queue.Drained());
    EXPECT_TRUE(queue.ResetDone());
    clock.Run(queue, out, 3);
    EXPECT_EQ(out.written.size(), 1u);
}

TEST(HandleQueue, AFullQueueRefusesAndTakesAgainOnceACycleRan) {
    HandleQueue queue(Pacing{}, 3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.TryPushShort({0xF8, 0, 0}, 1, 0));
    EXPECT_FALSE(queue.TryPushShort({0xF8, 0, 0}, 1, 0));
    Message message(11);
    // Short and long messages share the capacity of 3. A refused long message must not be counted
    // as pending, since no cycle would ever take its bytes off the count again.
    EXPECT_FALSE(queue.TryPushLong(message.header, 0));
    EXPECT_EQ(queue.PendingLongBytes(), 0u);
    FakeCycleBuffer out;
    Clock{kPeriod}.Run(queue, out);
    EXPECT_TRUE(queue.TryPushShort({0xF8, 0, 0}, 1, 0));
}

// 10 ms at 48 kHz: 480 frames after the end of the last chunk's cycle, so the verdict comes 3
// cycles after the last chunk's.
constexpr int kNoticeCycles = 3;
// The two checks pin 3 as the smallest number that works: 256 + 480 = 736 frames, which 3 cycles
// (768) cover and 2 (512) do not. A change to the notice time or the rate that breaks this stops
// the build.
static_assert(kNoticeCycles * kPeriod >= kPeriod + kXrunNoticeTime.count() * kRate / 1'000'000);
static_assert((kNoticeCycles - 1) * kPeriod < kPeriod + kXrunNoticeTime.count() * kRate / 1'000'000);

// Close waits for the cycle that wrote last only while it may still be running.
TEST(HandleQueue, TellsTheLastCycleThatWroteAnything) {
    HandleQueue queue(Pacing{256, 16000}, 64);  // a chunk every 3 cycles
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    clock.Run(queue, out);
    EXPECT_FALSE(queue.LastWriteCycle());
    ASSERT_TRUE(queue.TryPushShort({0xF8, 0, 0}, 1, 0));
    const std::uint32_t shortCycle = clock.start;
    clock.Run(queue, out, 3);  // late: it goes at once
    ASSERT_EQ(out.written.size(), 1u);
    EXPECT_EQ(queue.LastWriteCycle(), shortCycle);
    Message message(600);  // 3 chunks, the last in the 7th cycle from here
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    // Chunks of 256, 256 and 88 bytes go in cycles 1, 4 and 7, and the seventh starts 6 periods
    // from here.
    const std::uint32_t lastChunkCycle = clock.start + 6 * kPeriod;
    clock.Run(queue, out, 7);
    EXPECT_EQ(Joined(out.written).size(), 1 + message.bytes.size());
    EXPECT_EQ(queue.LastWriteCycle(), lastChunkCycle);
    clock.Run(queue, out, kNoticeCycles);  // the verdict writes nothing
    ASSERT_TRUE(message.Done());
    EXPECT_EQ(queue.LastWriteCycle(), lastChunkCycle);
}

TEST(HandleQueueXruns, WithoutAnXrunTheMessageIsSentOnceTheNoticeTimeHasPassed) {
    HandleQueue queue(Pacing{256, 0}, 64);
    Message message(600);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    FakeCycleBuffer out;
    Clock clock{kPeriod, 7};  // xruns before the transfer do not count
    clock.Run(queue, out);
    ASSERT_EQ(Joined(out.written), message.bytes);
    clock.Run(queue, out, kNoticeCycles - 1);
    EXPECT_FALSE(message.Done());
    clock.Run(queue, out);
    ASSERT_TRUE(message.Done());
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(TransferFault::None, queue.TakeFailure(message.header));
    EXPECT_TRUE(queue.Drained());
}

// A paced message of 3 chunks (cycles 1, 4 and 7 of the run, after an idle cycle 0); the
// server's count of xruns has gone up when cycle `xrunAt` starts.
struct XrunCase {
    const char* when;
    // Cycle at whose start the count goes from 0 to 1; 0 means it is already 1 when the run
    // begins.
    int xrunAt;
    bool sent;
};

class HandleQueueXrunTiming : public ::testing::TestWithParam<XrunCase> {};

TEST_P(HandleQueueXrunTiming, FailsTheMessageWhenTheTransferOverlappedIt) {
    const XrunCase c = GetParam();
    HandleQueue queue(Pacing{256, 16000}, 64);  // a chunk every 768 frames: 3 cycles
    Message message(700);
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    // Set before the first run, so the idle cycle gets 1 as both counts and nothing looks new.
    // With `xrunAt` 1 instead, the cycle of the first chunk sees 1 now and 0 before, and the
    // message fails.
    if (c.xrunAt == 0)
        clock.xruns = 1;
    clock.Run(queue, out);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    int cycle = 1;
    // The bound of 40 ends the loop even if the message is not done. The step runs once more after
    // the last cycle, hence the `cycle - 1` below.
    for (; cycle <= 40 && !message.Done(); ++cycle) {
        if (cycle == c.xrunAt)
            clock.xruns = 1;
        clock.Run(queue, out);
    }
    ASSERT_TRUE(message.Done());
    EXPECT_EQ(Joined(out.written), message.bytes);  // everything was written either way
    if (c.sent) {
        EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
        EXPECT_EQ(TransferFault::None, queue.TakeFailure(message.header));
        EXPECT_EQ(cycle - 1, 7 + kNoticeCycles);
    } else {
        EXPECT_EQ(message.header.dwResult.load(), HandleQueue::kXrunResult);
        EXPECT_EQ(TransferFault::Xrun, queue.TakeFailure(message.header));
        EXPECT_EQ(TransferFault::None, queue.TakeFailure(message.header));  // told once
        // An xrun in cycle 3 does not cut the transfer short: the rest is still written up to
        // cycle 7 and the failure comes in cycle 8. One seen in cycle 10 fails the message there.
        EXPECT_EQ(cycle - 1, std::max(c.xrunAt, 8)) << "failed at once, never before the last chunk";
    }
    EXPECT_EQ(message.header.dwFlags.load() & MHDR_INQUEUE, 0u);
    EXPECT_TRUE(queue.Drained());
}

// The rows mark both ends of the span that counts. An xrun seen in cycle 1 fails the message while
// one seen in cycle 0 does not, and cycle 10, where the verdict falls, is the last that can still
// fail it.
INSTANTIATE_TEST_SUITE_P(All, HandleQueueXrunTiming,
                         ::testing::Values(XrunCase{"BeforeTheCycleBeforeTheFirstChunks", 0, true},
                                           // A receiver late in the cycle before reads it late.
                                           XrunCase{"InTheCycleBeforeTheFirstChunks", 1, false},
                                           XrunCase{"BetweenChunks", 3, false},
                                           XrunCase{"InTheLastChunksCycle", 7, false},
                                           XrunCase{"TheCycleAfterTheLastChunk", 8, false},
                                           XrunCase{"AtTheEndOfTheNoticeTime", 7 + kNoticeCycles, false},
                                           XrunCase{"AfterTheVerdict", 8 + kNoticeCycles, true}),
                         [](const ::testing::TestParamInfo<XrunCase>& param) {
                             // GoogleTest makes the text part of the test's name, so `when` must
                             // be unique and hold just letters, digits or underscores.
                             return std::string(param.param.when);
                         });

TEST(HandleQueueXruns, WhatFollowsWaitsForTheVerdictThenGoes) {
    HandleQueue queue(Pacing{256, 0}, 64);
    Message first(11);
    Message second(11);
    Message third(11);
    ASSERT_TRUE(queue.TryPushLong(first.header, 0));
    ASSERT_TRUE(queue.TryPushShort({0x90, 1, 1}, 3, 0));
    ASSERT_TRUE(queue.TryPushLong(second.header, 0));
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    // Three cycles end just before the verdict of cycle 4. The short message and the second long
    // one could go by their stamps, but stay behind the first.
    clock.Run(queue, out, kNoticeCycles);
    EXPECT_EQ(out.written.size(), 1u);
    // Fails the first. The second goes in this very cycle, and the receiver the notice is about
    // was late in the cycle before, so it may read the second late too: it fails as well.
    clock.xruns = 1;
    clock.Run(queue, out);
    EXPECT_EQ(first.header.dwResult.load(), HandleQueue::kXrunResult);
    ASSERT_EQ(out.written.size(), 3u);
    EXPECT_EQ(out.written[1].bytes, (std::vector<std::uint8_t>{0x90, 1, 1}));
    clock.Run(queue, out);
    ASSERT_TRUE(second.Done());
    EXPECT_EQ(second.header.dwResult.load(), HandleQueue::kXrunResult);
    // One sent later is counted from its own start.
    ASSERT_TRUE(queue.TryPushLong(third.header, 0));
    // The count stays at 1 from here on, so the third message starts from 1 and sees no rise: one
    // cycle to write it, three for the verdict.
    clock.Run(queue, out, 1 + kNoticeCycles);
    ASSERT_TRUE(third.Done());
    EXPECT_EQ(third.header.dwResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(TransferFault::None, queue.TakeFailure(third.header));
    EXPECT_EQ(TransferFault::Xrun, queue.TakeFailure(second.header));
}

TEST(HandleQueueXruns, AResetWhileTheVerdictIsOpenFailsTheMessage) {
    HandleQueue queue(Pacing{256, 0}, 64);
    Message message(11);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    // Written in cycle 1 with the verdict due in cycle 4; the reset arrives in cycle 3, in
    // between.
    clock.Run(queue, out, 2);
    queue.RequestReset();
    clock.Run(queue, out);
    ASSERT_TRUE(message.Done());
    EXPECT_EQ(message.header.dwResult.load(), kResetResult);
    EXPECT_EQ(TransferFault::None, queue.TakeFailure(message.header));
}

TEST(HandleQueueXruns, SendingTheHeaderAgainClearsItsOldMark) {
    HandleQueue queue(Pacing{256, 0}, 64);
    Message message(11);
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    clock.Run(queue, out);
    clock.xruns = 1;
    clock.Run(queue, out);
    ASSERT_EQ(message.header.dwResult.load(), HandleQueue::kXrunResult);
    // Also clears MHDR_DONE, or Done() would be true before the second try began. The first
    // failure was not taken, so its mark is still held when the header comes back.
    message.header.dwFlags = MHDR_PREPARED | MHDR_INQUEUE;  // sent again without being taken back
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    clock.Run(queue, out, 1 + kNoticeCycles);
    ASSERT_TRUE(message.Done());
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(TransferFault::None, queue.TakeFailure(message.header));
}

// A paced message of 700 bytes (chunks in cycles 1, 4 and 7, verdict after cycle
// 7 + kNoticeCycles); at the start of cycle `changeAt` (1-based) the destination is
// disconnected, or another writer connects to it.
struct DestinationCase {
    const char* when;
    std::size_t length;
    bool allowOtherWriters;
    int changeAt;
    bool disconnect;  // else: another writer
    MMRESULT result;
    TransferFault fault;
    std::size_t bytesWritten;
};

class HandleQueueDestination : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(HandleQueueDestination, TheMessageCountsAsSentOnlyIfTheDestinationStayedOursAlone) {
    const DestinationCase c = GetParam();
    HandleQueue queue(Pacing{256, 16000, false, false, c.allowOtherWriters}, 64);
    Message message(c.length);
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    ASSERT_TRUE(queue.TryPushLong(message.header, 0));
    int cycle = 1;
    for (; cycle <= 40 && !message.Done(); ++cycle) {
        // Disconnecting sets `connected` to false and another writer sets `otherWriters` to true:
        // the value is the opposite of `disconnect` both times.
        if (cycle == c.changeAt)
            (c.disconnect ? clock.destination.connected : clock.destination.otherWriters) = !c.disconnect;
        clock.Run(queue, out);
    }
    ASSERT_TRUE(message.Done());
    EXPECT_EQ(message.header.dwResult.load(), c.result);
    EXPECT_EQ(queue.TakeFailure(message.header), c.fault);
    const std::vector<std::uint8_t> written = Joined(out.written);
    // What went out must be an exact prefix. A disconnect in cycle 3 leaves the chunk of cycle 1,
    // 256 bytes; a writer in cycle 5 leaves those of cycles 1 and 4, 512 bytes.
    EXPECT_EQ(written,
              std::vector<std::uint8_t>(message.bytes.begin(), message.bytes.begin() + c.bytesWritten));
    if (c.fault != TransferFault::None) {
        // Unlike an xrun, which is told after the last chunk, this stops the transfer at once; in
        // cycle 1 that means before the first byte is written.
        EXPECT_EQ(cycle - 1, c.changeAt) << "failed in the cycle that saw it";
    }
    EXPECT_TRUE(queue.Drained());
}

// An 11-byte message is a single event, which other data cannot split, so another writer is let
// pass there even when not allowed; a disconnect still fails it. For the 700-byte ones a change in
// cycle 8 or 9, with everything written, still fails the message, while one in cycle 11 comes
// after the verdict of cycle 10.
INSTANTIATE_TEST_SUITE_P(
    All, HandleQueueDestination,
    ::testing::Values(
        DestinationCase{"DisconnectedBeforeTheFirstChunk", 700, false, 1, true,
                        HandleQueue::kDestinationLostResult, TransferFault::DestinationLost, 0},
        DestinationCase{"DisconnectedBetweenChunks", 700, false, 3, true, HandleQueue::kDestinationLostResult,
                        TransferFault::DestinationLost, 256},
        DestinationCase{"DisconnectedWhileTheVerdictWaits", 700, false, 9, true,
                        HandleQueue::kDestinationLostResult, TransferFault::DestinationLost, 700},
        DestinationCase{"DisconnectedAfterTheVerdict", 700, false, 8 + kNoticeCycles, true, MMSYSERR_NOERROR,
                        TransferFault::None, 700},
        DestinationCase{"AWriterBeforeTheFirstChunk", 700, false, 1, false, MMSYSERR_ALLOCATED,
                        TransferFault::OtherWriter, 0},
        DestinationCase{"AWriterBetweenChunks", 700, false, 5, false, MMSYSERR_ALLOCATED,
                        TransferFault::OtherWriter, 512},
        DestinationCase{"AWriterWhileTheVerdictWaits", 700, false, 8, false, MMSYSERR_ALLOCATED,
                        TransferFault::OtherWriter, 700},
        DestinationCase{"AWriterTheUserAllows", 700, true, 1, false, MMSYSERR_NOERROR, TransferFault::None,
                        700},
        DestinationCase{"AWriterBesideAMessageOfOneEvent", 11, false, 1, false, MMSYSERR_NOERROR,
                        TransferFault::None, 11},
        DestinationCase{"AMessageOfOneEventDisconnected", 11, false, 1, true,
                        HandleQueue::kDestinationLostResult, TransferFault::DestinationLost, 0}),
    [](const ::testing::TestParamInfo<DestinationCase>& param) { return std::string(param.param.when); });

// The process callback asks the server about the destination only while a long message is on
// its way: short messages cost it nothing.
TEST(HandleQueueDestinationLooks, ShortMessagesAndAnIdleQueueLookAtNothing) {
    HandleQueue queue(Pacing{}, 64);
    FakeCycleBuffer out;
    Clock clock{kPeriod};
    clock.Run(queue, out, 3);
    for (std::uint8_t i = 1; i <= 10; ++i)
        ASSERT_TRUE(queue.TryPushShort({0x90, i, i}, 3, clock.start));
    clock.Run(queue, out, 3);
    EXPECT_EQ(out.written.size(), 10u);
    // Both questions, connected and other writers, raise this count, so 0 means that neither was
    // asked in the six cycles.
    EXPECT_EQ(clock.destination.looks, 0);
}

// Bytes times frames a second over bytes a second: 256 * 48,000 / 16,000 = 768. Rounding up keeps
// the sending from running faster than the rate, as 206 frames for 75 bytes would. A rate of 0
// gives no spacing and must not become a divisor.
TEST(PacedFrames, IsTheRateInFramesRoundedUp) {
    EXPECT_EQ(PacedFrames(Pacing{256, 16000}, 256, 48000), 768u);
    EXPECT_EQ(PacedFrames(Pacing{256, 16000}, 75, 44100), 207u);  // 206.72
    EXPECT_EQ(PacedFrames(Pacing{256, 0}, 256, 48000), 0u);
}

TEST(SpscRing, HandsOverEveryItemInOrderBetweenTwoThreads) {
    // Far smaller than the 200,000 items, so the places in the ring are reused more than 1,500
    // times in the run.
    SpscRing<std::uint32_t> ring(128);
    constexpr std::uint32_t kCount = 200000;
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kCount; ++i) {
            while (!ring.TryPush(i))
                std::this_thread::yield();
        }
    });
    std::uint32_t expected = 0;
    bool inOrder = true;
    while (expected < kCount) {
        if (const std::uint32_t* item = ring.Peek()) {
            // The item is read through the pointer before Pop(), which gives its place back to the
            // producer.
            inOrder &= *item == expected;
            ring.Pop();
            ++expected;
        }
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.Peek(), nullptr);
}

TEST(SpscRing, HoldsExactlyItsCapacity) {
    SpscRing<int> ring(2);
    EXPECT_EQ(ring.Capacity(), 2u);
    EXPECT_TRUE(ring.TryPush(1));
    EXPECT_TRUE(ring.TryPush(2));
    // The refused item must change nothing: 1 is still at the front afterwards, and a single Pop()
    // makes room for it.
    EXPECT_FALSE(ring.TryPush(3));
    ASSERT_NE(ring.Peek(), nullptr);
    EXPECT_EQ(*ring.Peek(), 1);
    ring.Pop();
    EXPECT_TRUE(ring.TryPush(3));
}

}  // namespace
}  // namespace zepo::midi::jack
