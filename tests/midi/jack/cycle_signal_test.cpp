// The signal a sender sleeps on until the process callback has ended a cycle: a tick from
// another thread always ends the sleep (no wake-up is lost), and a sleep with no tick ends at
// its limit.
#include "midi/jack/cycle_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zepo::midi::jack {
namespace {

using namespace std::chrono_literals;

TEST(CycleSignal, ATickFromAnotherThreadEndsEverySleepOnTheMarkBeforeIt) {
    CycleSignal signal;
    // Ticks at once, after a while, and many times over: each sleeper took its mark before.
    for (const auto delay : {0us, 200us, 5000us}) {
        for (int round = 0; round < 50; ++round) {
            const std::uint32_t mark = signal.Seen();
            std::thread ticker([&] {
                std::this_thread::sleep_for(delay);
                signal.Tick();
            });
            EXPECT_TRUE(signal.WaitPast(mark, 10s)) << delay.count() << " us, round " << round;
            ticker.join();
            EXPECT_NE(signal.Seen(), mark);
        }
    }
}

TEST(CycleSignal, ATickBeforeTheSleepEndsItAtOnceAndNoneEndsItAtTheLimit) {
    CycleSignal signal;
    const std::uint32_t mark = signal.Seen();
    signal.Tick();
    EXPECT_TRUE(signal.WaitPast(mark, 10s));
    EXPECT_FALSE(signal.WaitPast(signal.Seen(), 5ms));
}

TEST(CycleSignal, SeveralSleepersAreAllWoken) {
    CycleSignal signal;
    const std::uint32_t mark = signal.Seen();
    std::atomic<int> woken{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 4; ++i)
        sleepers.emplace_back([&] { woken += signal.WaitPast(mark, 10s) ? 1 : 0; });
    std::this_thread::sleep_for(2ms);
    signal.Tick();
    for (auto& sleeper : sleepers)
        sleeper.join();
    EXPECT_EQ(woken.load(), 4);
}

}  // namespace
}  // namespace zepo::midi::jack
