// The choice over the backends this build has. Whether they reach a service here depends on
// the machine, so these tests hold whatever starts: the choice is never empty-handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "midi/service_choice.h"
#include "platform/platform.h"

namespace zepo::midi {
namespace {

TEST(CompiledBackendNames, FollowThePlatformsOrder) {
    const std::vector<std::string_view> names = CompiledBackendNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), "memory"), names.end());  // tests only
    const auto alsa = std::find(names.begin(), names.end(), "alsa");
    const auto jack = std::find(names.begin(), names.end(), "jack");
    if (alsa != names.end() && jack != names.end()) {
        EXPECT_LT(alsa, jack);
    }
}

TEST(ChooseOutputService, NamesAnUnknownRequestAndStillGivesAService) {
    const ServiceChoice choice = ChooseOutputService(Pacing{}, "no-such-service");
    ASSERT_NE(choice.service, nullptr);
    EXPECT_NE(choice.description.find("unknown MIDI service \"no-such-service\""), std::string::npos)
        << choice.description;
    ASSERT_FALSE(choice.fallbacks.empty());
}

TEST(ChooseOutputService, ReadsTheEnvironmentWhenNothingIsRequested) {
    ASSERT_TRUE(platform::SetEnvironmentValue(kBackendEnvironmentVariable, "from-the-environment"));
    const ServiceChoice choice = ChooseOutputService(Pacing{});
    platform::SetEnvironmentValue(kBackendEnvironmentVariable, nullptr);
    ASSERT_NE(choice.service, nullptr);
    EXPECT_NE(choice.description.find("\"from-the-environment\""), std::string::npos) << choice.description;
}

}  // namespace
}  // namespace zepo::midi
