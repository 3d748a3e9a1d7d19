// The start chooses the MIDI service beside the window system's preparation, not after it.
#include "ui/app/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zepo::ui {
namespace {

// True once `flag` is set; false after a limit no healthy run comes near.
bool WaitFor(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each side waits to see the other under way: run one after the other, the first would give up.
TEST(ChooseServiceWhile, TheChoiceRunsOnItsOwnThreadWhileTheOtherWorkRunsHere) {
    std::atomic<bool> choosing{false};
    std::atomic<bool> preparing{false};
    bool choiceSawPreparation = false;
    bool preparationSawChoice = false;
    std::thread::id chooser;
    const midi::ServiceChoice choice = ChooseServiceWhile(
        [&] {
            chooser = std::this_thread::get_id();
            choosing.store(true);
            choiceSawPreparation = WaitFor(preparing);
            return midi::NoService("chosen over there");
        },
        [&] {
            preparing.store(true);
            preparationSawChoice = WaitFor(choosing);
        });
    EXPECT_TRUE(choiceSawPreparation);
    EXPECT_TRUE(preparationSawChoice);
    EXPECT_NE(chooser, std::this_thread::get_id());
    ASSERT_NE(choice.service, nullptr);
    EXPECT_EQ(choice.description, "no MIDI service (chosen over there)");
}

}  // namespace
}  // namespace zepo::ui
