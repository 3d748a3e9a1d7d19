// The firmware slot as this build configured it: with ZEPO_FIRMWARE_IMAGE unset the program
// carries no image and says so; with it set, the image has the one size a message can be built from.
#include <gtest/gtest.h>

#include "protocol/firmware_message.h"
#include "res/firmware/firmware_image.h"

namespace {

TEST(BuiltInFirmwareImage, MatchesTheConfiguredSlot) {
#if ZEPO_TEST_FIRMWARE_CONFIGURED
    EXPECT_TRUE(zepo::res::HasBuiltInFirmwareImage());
    EXPECT_EQ(zepo::res::BuiltInFirmwareImage().size(), zepo::protocol::kFirmwareImageSize);
    EXPECT_TRUE(std::holds_alternative<zepo::protocol::FirmwareMessage>(
        zepo::protocol::BuildFirmwareMessage(zepo::res::BuiltInFirmwareImage())));
#else
    EXPECT_FALSE(zepo::res::HasBuiltInFirmwareImage());
    EXPECT_TRUE(zepo::res::BuiltInFirmwareImage().empty());
#endif
}

}  // namespace
