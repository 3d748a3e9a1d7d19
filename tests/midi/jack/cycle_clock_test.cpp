// Where the last cycle began and how long ago: the fixed-point rate, the counter standing in for
// the clock once its rate is known, and a sender never reading half of one cycle's mark.
#include "midi/jack/cycle_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zepo::midi::jack {
namespace {

TEST(CycleClock, TheFixedPointRateKeepsTicksAndMicrosecondsWithinOneMicrosecond) {
    for (const std::uint64_t ticksPerMicro : {1000ull, 2500ull, 3000ull, 4200ull}) {
        const std::uint64_t rate = MicrosPerTickFixed(ticksPerMicro * 1'000'000, 1'000'000);
        for (const std::uint64_t micros : {1ull, 700ull, 1'000'000ull, 3'600'000'000ull}) {
            SCOPED_TRACE(std::to_string(ticksPerMicro) + " ticks a microsecond, " + std::to_string(micros) +
                         " us");
            const std::uint64_t ticks = MicrosToTicks(micros, rate);
            EXPECT_NEAR(static_cast<double>(ticks), static_cast<double>(micros * ticksPerMicro),
                        static_cast<double>(ticksPerMicro));
            EXPECT_NEAR(static_cast<double>(TicksToMicros(ticks, rate)), static_cast<double>(micros), 1.0);
        }
    }
    EXPECT_EQ(MicrosPerTickFixed(0, 1000), 0u);
    EXPECT_EQ(MicrosToTicks(1000, 0), 0u);
}

// Stand-ins for JACK's clock and the counter, which the clock takes as plain functions.
std::atomic<std::uint64_t> fakeMicros{0};
std::atomic<std::uint64_t> fakeTicks{0};
std::uint64_t FakeMicros() {
    return fakeMicros.load();
}
std::uint64_t FakeTicks() {
    return fakeTicks.load();
}

TEST(CycleClock, WithoutACounterItCountsByTheClockFromTheCyclesStart) {
    CycleClock clock;
    fakeMicros = 5000;
    EXPECT_FALSE(clock.SinceLastCycle(&FakeMicros).marked);
    clock.MarkCycle(48000, 256, 4000, 4100);
    const CycleClock::Since since = clock.SinceLastCycle(&FakeMicros);
    ASSERT_TRUE(since.marked);
    EXPECT_EQ(since.startFrame, 48000u);
    EXPECT_EQ(since.frames, 256u);
    EXPECT_EQ(since.micros, 1000);
}

// 3 ticks a microsecond. The callback runs 100 us into each cycle of 5,333 us.
TEST(CycleClock, OnceItsRateIsKnownTheCounterStandsInForTheClock) {
    CycleClock clock(&FakeTicks);
    const auto markAt = [&](std::uint64_t startMicros) {
        fakeMicros = startMicros + 100;
        fakeTicks = 3 * (startMicros + 100);
        clock.MarkCycle(static_cast<std::uint32_t>(startMicros / 1000 * 48), 256, startMicros,
                        fakeMicros.load());
    };
    markAt(10'000);
    // The clock is read until the rate is measured over a long enough span.
    fakeTicks = 0;
    fakeMicros = 10'700;
    EXPECT_EQ(clock.SinceLastCycle(&FakeMicros).micros, 700);
    markAt(15'333);
    markAt(20'666);
    // From now on the clock is not read: a wrong one changes nothing.
    fakeMicros = 1;
    fakeTicks = 3 * (20'666 + 2'000);
    EXPECT_NEAR(static_cast<double>(clock.SinceLastCycle(&FakeMicros).micros), 2000.0, 1.0);
    // A counter behind the mark (another processor's, a little late) counts as no time.
    fakeTicks = 3 * 20'000;
    EXPECT_EQ(clock.SinceLastCycle(&FakeMicros).micros, 0);
}

std::uint64_t SteadyMicros() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The real counter against the real clock, where the counter is the kernel's clock source.
TEST(CycleClock, TheProcessorsCounterAgreesWithTheClock) {
    if (!CounterIsTheClockSource())
        GTEST_SKIP() << "the time-stamp counter is not this machine's clock source";
    CycleClock clock(TimeStampCounter());
    std::uint64_t start = SteadyMicros();
    clock.MarkCycle(0, 256, start, SteadyMicros());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    start = SteadyMicros();
    clock.MarkCycle(256, 256, start, SteadyMicros());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::uint64_t before = SteadyMicros();
    const std::int64_t micros = clock.SinceLastCycle(&SteadyMicros).micros;
    const std::uint64_t after = SteadyMicros();
    EXPECT_GE(micros, static_cast<std::int64_t>(before - start) - 50);
    EXPECT_LE(micros, static_cast<std::int64_t>(after - start) + 50);
}

// Each mark's frame, length and start belong together; a reader must never mix two marks.
TEST(CycleClock, ASenderAlwaysReadsOneWholeMark) {
    CycleClock clock;
    std::atomic<bool> done{false};
    std::thread callback([&] {
        // Cycle numbers go round well before the frame count would (a slow reader meets
        // millions of marks), so that every mark's frame names its number.
        for (std::uint32_t mark = 0; !done.load(); ++mark) {
            const std::uint32_t cycle = mark % 1'000'000 + 1;
            clock.MarkCycle(cycle * 256, cycle % 97 + 1, cycle * 1000ull, cycle * 1000ull);
            std::this_thread::yield();  // a real callback marks once a cycle, not without a pause
        }
    });
    fakeMicros = 0;
    std::size_t mixed = 0;
    std::uint32_t lastCycle = 0;
    std::size_t changes = 0;
    // Until the reads have met many marks: the two threads may not run side by side at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (std::size_t read = 0; changes < 2'000; ++read) {
        if (read % 1024 == 0 && std::chrono::steady_clock::now() >= deadline)
            break;
        const CycleClock::Since since = clock.SinceLastCycle(&FakeMicros);
        if (!since.marked)
            continue;
        const std::uint32_t cycle = since.startFrame / 256;
        // The clock reads 0: micros is minus the mark's start.
        if (since.frames != cycle % 97 + 1 || since.micros != -static_cast<std::int64_t>(cycle) * 1000)
            ++mixed;
        changes += cycle != lastCycle;
        lastCycle = cycle;
    }
    done = true;
    callback.join();
    EXPECT_EQ(mixed, 0u);
    EXPECT_EQ(changes, 2'000u) << "the reads did not overlap the marks; the test proves nothing";
}

}  // namespace
}  // namespace zepo::midi::jack
