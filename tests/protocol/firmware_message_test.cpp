/*
 * Checks the firmware encoder against bytes written out here, so that a wrong header constant or
 * layout in the encoder shows up. Build turns the encoder's result into a message or a test
 * failure, Decode takes a message apart again, and BlockOf with XorOf give the block and checksum
 * it should hold. The message has 9 plain header bytes, then 12704 block bytes sent as two nibbles
 * each at offsets 9 to 25416, the checksum at 25417 and 0xF7 at 25418.
 */
#include "protocol/firmware_message.h"

#include <gtest/gtest.h>

#include <random>

namespace zepo::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// These nine bytes go out as they are, while the block header below is split into nibbles like the
// image and counts towards the checksum.
const Bytes kExpectedMessageHeader = {0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x01, 0x04};
const Bytes kExpectedBlockHeader = {0xA0, 0x31, 0x00, 0x00, 0x07, 0x02, 0x01, 0x04};

Bytes ZeroImage() {
    return Bytes(kFirmwareImageSize, 0x00);
}

Bytes RandomImage(unsigned seed) {
    std::mt19937 generator(seed);
    // The distribution draws int because the standard does not allow it for 8-bit types. The same
    // seed gives the same image within a build, and the expectations are computed from that image,
    // so no particular bytes are relied on.
    std::uniform_int_distribution<int> byteValue(0, 255);
    Bytes image(kFirmwareImageSize);
    for (std::uint8_t& byte : image)
        byte = static_cast<std::uint8_t>(byteValue(generator));
    return image;
}

// ADD_FAILURE is used because gtest's fatal assertions only compile in functions returning void.
// The failure is recorded, the test goes on and the caller gets an empty message.
FirmwareMessage Build(const Bytes& image) {
    auto result = BuildFirmwareMessage(image);
    if (auto* error = std::get_if<FirmwareSizeError>(&result)) {
        ADD_FAILURE() << error->Text();
        return {};
    }
    return std::get<FirmwareMessage>(std::move(result));
}

// What a receiver sees: the message taken apart independently of the encoder.
struct DecodedMessage {
    Bytes header;
    Bytes block;
    std::uint8_t checksum = 0;
    std::uint8_t last = 0;
};

// The message must hold at least the nine header bytes and the two closing bytes, since the
// block's end is found by subtracting from the size.
DecodedMessage Decode(const FirmwareMessage& message) {
    DecodedMessage decoded;
    const std::size_t blockStart = kExpectedMessageHeader.size();
    decoded.header.assign(message.begin(), message.begin() + blockStart);
    const std::size_t blockEnd = message.size() - 2;
    for (std::size_t offset = blockStart; offset + 1 < blockEnd; offset += 2) {
        const std::uint8_t low = message[offset];
        const std::uint8_t high = message[offset + 1];
        // A value of 16 or more would spill into the other half when the nibbles are joined, so
        // the range is checked before that.
        EXPECT_LT(low, 16) << "offset " << offset;
        EXPECT_LT(high, 16) << "offset " << offset + 1;
        // The low nibble comes first: 0x0C then 0x05 gives 0x5C.
        decoded.block.push_back(static_cast<std::uint8_t>(low | high << 4));
    }
    decoded.checksum = message[message.size() - 2];
    decoded.last = message.back();
    return decoded;
}

std::uint8_t XorOf(const Bytes& bytes) {
    std::uint8_t result = 0;
    for (const std::uint8_t byte : bytes)
        result ^= byte;
    return result;
}

Bytes BlockOf(const Bytes& image) {
    Bytes block = kExpectedBlockHeader;
    block.insert(block.end(), image.begin(), image.end());
    return block;
}

TEST(BuildFirmwareMessage, DecodesBackToHeaderBlockAndChecksum) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        const Bytes image = RandomImage(seed);
        const FirmwareMessage message = Build(image);
        ASSERT_EQ(message.size(), kFirmwareMessageSize);
        const DecodedMessage decoded = Decode(message);
        EXPECT_EQ(decoded.header, kExpectedMessageHeader);
        ASSERT_EQ(decoded.block.size(), kFirmwareBlockSize);
        EXPECT_EQ(decoded.block, BlockOf(image)) << "seed " << seed;
        // Bit 7 must be clear in every byte inside a SysEx, so the 8-bit XOR is cut to 7 bits.
        EXPECT_EQ(decoded.checksum, XorOf(BlockOf(image)) & 0x7F) << "seed " << seed;
        EXPECT_EQ(decoded.last, 0xF7);
    }
}

TEST(BuildFirmwareMessage, IsOneSysExWithOnlyDataBytesInside) {
    // The 0xFF image drives both nibbles of each image byte to their highest value, 0x0F.
    for (const Bytes& image : {ZeroImage(), Bytes(kFirmwareImageSize, 0xFF), RandomImage(7)}) {
        const FirmwareMessage message = Build(image);
        ASSERT_EQ(message.size(), 25419u);
        EXPECT_EQ(message.front(), 0xF0);
        EXPECT_EQ(message[25418], 0xF7);
        for (std::size_t offset = 1; offset < 25418; ++offset) {
            ASSERT_LT(message[offset], 0x80) << "offset " << offset;
        }
    }
}

TEST(BuildFirmwareMessage, EncodesTheBlockHeaderAtOffsetsNineToTwentyFour) {
    const FirmwareMessage message = Build(RandomImage(11));
    const Bytes encodedHeader(message.begin() + 9, message.begin() + 25);
    // Eight header bytes become sixteen: 0xA0 is sent as 00 0A and 0x31 as 01 03.
    const Bytes expected = {0x00, 0x0A, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00,
                            0x07, 0x00, 0x02, 0x00, 0x01, 0x00, 0x04, 0x00};
    EXPECT_EQ(encodedHeader, expected);
}

TEST(BuildFirmwareMessage, SendsTheLowNibbleFirst) {
    Bytes image = ZeroImage();
    struct Case {
        std::size_t imageIndex;
        std::uint8_t value;
        std::uint8_t low;
        std::uint8_t high;
    };
    const Case cases[] = {
        {0, 0xFF, 0x0F, 0x0F},
        {1, 0x5C, 0x0C, 0x05},
        {2, 0x00, 0x00, 0x00},
        {3, 0xA7, 0x07, 0x0A},
        {kFirmwareImageSize - 1, 0x3E, 0x0E, 0x03},  // the last image byte sits right before the checksum
    };
    for (const Case& c : cases)
        image[c.imageIndex] = c.value;
    const FirmwareMessage message = Build(image);
    for (const Case& c : cases) {
        // Skips the 9 message header bytes, then two bytes for each block byte, the first 8 of
        // which are the block header. Image byte 3 lands at 9 + 2 * 11 = 31, and the last one,
        // 12695, at 25415.
        const std::size_t offset = 9 + 2 * (8 + c.imageIndex);
        EXPECT_EQ(message[offset], c.low) << "image byte " << c.imageIndex;
        EXPECT_EQ(message[offset + 1], c.high) << "image byte " << c.imageIndex;
    }
    EXPECT_EQ(message[25415], 0x0E);
    EXPECT_EQ(message[25416], 0x03);
}

TEST(BuildFirmwareMessage, ChecksumCoversTheBlockHeaderAndDropsBitSeven) {
    // The block header alone XORs to 0x91, so an all-zero image gives exactly that over the block;
    // a checksum without the block header would be 0, one over the message header something else.
    ASSERT_EQ(XorOf(kExpectedBlockHeader), 0x91);
    EXPECT_EQ(Build(ZeroImage())[25417], 0x11);

    struct Case {
        std::uint8_t imageByte;
        std::uint8_t expectedChecksum;
    };
    const Case cases[] = {
        {0x00, 0x11},  // 0x91 over the block
        {0x91, 0x00},  // 0x00
        {0x6E, 0x7F},  // 0xFF
        {0x11, 0x00},  // 0x80: bit 7 alone is dropped
        {0xEE, 0x7F},  // 0x7F
    };
    for (const Case& c : cases) {
        Bytes image = ZeroImage();
        // The position does not matter to an XOR; 0x6E gives 0x91 ^ 0x6E = 0xFF, which is sent as
        // 0x7F.
        image[kFirmwareImageSize / 2] = c.imageByte;
        EXPECT_EQ(Build(image)[25417], c.expectedChecksum) << "image byte " << int{c.imageByte};
    }
}

TEST(BuildFirmwareMessage, ChecksumIncludesTheLastImageByte) {
    Bytes image = ZeroImage();
    image.back() = 0x01;
    // 0x91 ^ 0x01 is 0x90, and without bit 7 that is 0x10; a loop ending one byte early would give
    // 0x11.
    EXPECT_EQ(Build(image)[25417], 0x10);
}

TEST(BuildFirmwareMessage, GivesTheSameBytesOnEveryCall) {
    const Bytes image = RandomImage(5);
    EXPECT_EQ(Build(image), Build(image));
}

TEST(BuildFirmwareMessage, RefusesAnImageOfAnyOtherSize) {
    // Tries empty, one byte, both neighbours of 12696, and the block size 12704, which is an image
    // with its block header already in front.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{12695}, std::size_t{12697}, kFirmwareBlockSize}) {
        const Bytes image(size, 0x00);
        const auto result = BuildFirmwareMessage(image);
        ASSERT_TRUE(std::holds_alternative<FirmwareSizeError>(result)) << "size " << size;
        const FirmwareSizeError& error = std::get<FirmwareSizeError>(result);
        EXPECT_EQ(error.actualSize, size);
        EXPECT_EQ(error.expectedSize, 12696u);
        EXPECT_EQ(error.Text(), "The firmware image is " + std::to_string(size) +
                                    " bytes long; it must be exactly 12696 bytes.");
    }
}

}  // namespace
}  // namespace zepo::protocol
