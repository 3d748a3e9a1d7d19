// Creating the ALSA service: without a sequencer it says why at once.
#include "midi/alsa/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace zepo::midi::alsa {
namespace {

using namespace std::chrono_literals;

// Runs only where the device node is missing, which makes the expected text the one for ENOENT.
TEST(AlsaService, WithoutASequencerCreateSaysWhyAtOnce) {
    if (::access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has a sequencer";
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    std::unique_ptr<OutputService> service = Create(Pacing{}, reason);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // a hang guard
    EXPECT_EQ(service, nullptr);
    EXPECT_EQ(reason, "ALSA sequencer not available: No such file or directory");
}

// Needs no skip: without a sequencer, a reason that mentions the chunk and not the missing device
// shows that pacing is checked first.
TEST(AlsaService, PacingThatCannotBeUsedIsTheReasonBeforeAnySequencerIsTried) {
    std::string reason;
    EXPECT_EQ(Create(Pacing{5000, 0}, reason), nullptr);
    EXPECT_NE(reason.find("chunk"), std::string::npos) << reason;
}

}  // namespace
}  // namespace zepo::midi::alsa
