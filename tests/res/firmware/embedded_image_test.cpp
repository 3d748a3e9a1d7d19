// The embedding path run on a test pattern written at configure time: bytes 1, 2, ... 255, 1, ...
// (CMake cannot write a zero byte; the encoder's handling of zero is covered by the message tests).
#include <gtest/gtest.h>

#include "protocol/firmware_message.h"
#include "res/firmware/firmware_image.h"

namespace {

TEST(EmbeddedFirmwareImage, CarriesTheFileByteForByte) {
    const std::span<const std::uint8_t> image = zepo::res::BuiltInFirmwareImage();
    EXPECT_TRUE(zepo::res::HasBuiltInFirmwareImage());
    ASSERT_EQ(image.size(), zepo::protocol::kFirmwareImageSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        ASSERT_EQ(image[i], 1 + i % 255) << "byte " << i;
    }
}

TEST(EmbeddedFirmwareImage, BuildsAMessage) {
    const auto result = zepo::protocol::BuildFirmwareMessage(zepo::res::BuiltInFirmwareImage());
    ASSERT_TRUE(std::holds_alternative<zepo::protocol::FirmwareMessage>(result));
    const auto& message = std::get<zepo::protocol::FirmwareMessage>(result);
    EXPECT_EQ(message.size(), zepo::protocol::kFirmwareMessageSize);
    EXPECT_EQ(message[25], 0x01);  // image byte 0 = 0x01: low nibble 1, high nibble 0
    EXPECT_EQ(message[26], 0x00);
}

}  // namespace
