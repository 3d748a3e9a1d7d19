/*
 * Runs firmware images through the encoder and back, then damages encoded messages and checks
 * where and why the decoder refuses them. MessageOf makes a good message from an image, and
 * ErrorOf reduces the decoder's answer to its error, if there is one. Structural damage must be
 * reported at the damaged offset itself. A wrong but well-formed image nibble can only be noticed
 * at the checksum, and a cut message is reported at the first absent byte.
 */
#include "protocol/firmware_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "protocol/firmware_message.h"

namespace zepo::protocol {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// The layout adds up as 9 header bytes, 16 block header nibbles and 25,392 image nibbles (12,696
// bytes), which fill offsets 0 to 25416. The checksum and F7 follow, for 25,419 bytes in all.
constexpr std::size_t kChecksumOffset = 25417;
constexpr std::size_t kEndOffset = 25418;
constexpr std::size_t kFirstImageNibble = 25;  // 9 header bytes, then 8 block header bytes as 16 nibbles
constexpr std::size_t kLastImageNibble = 25416;

Bytes RandomImage(unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, so a failing image can be made
    // again from its seed alone.
    std::mt19937 generator(seed);
    Bytes image(kFirmwareImageSize);
    for (std::uint8_t& byte : image)
        byte = static_cast<std::uint8_t>(generator());
    return image;
}

Bytes MessageOf(const Bytes& image) {
    // std::get throws if the encoder gives anything but a message, so an image it refuses ends the
    // test here.
    return std::get<FirmwareMessage>(BuildFirmwareMessage(image));
}

// The offset and reason of the first failed check; none when the message decodes.
std::optional<DecodeError> ErrorOf(const Bytes& message) {
    auto decoded = DecodeFirmwareMessage(message);
    if (auto* error = std::get_if<DecodeError>(&decoded))
        return *error;
    return std::nullopt;
}

TEST(DecodeFirmwareMessage, GivesBackWhatTheEncoderWasGiven) {
    // The parentheses matter: they ask for a count and a fill value, where braces would make a
    // list of elements. These two images hold the lowest and the highest value in each nibble.
    std::vector<Bytes> images{Bytes(kFirmwareImageSize, 0x00), Bytes(kFirmwareImageSize, 0xFF)};
    for (unsigned seed = 1; seed <= 20; ++seed)
        images.push_back(RandomImage(seed));
    for (const Bytes& image : images) {
        const Bytes message = MessageOf(image);
        auto decoded = DecodeFirmwareMessage(message);
        ASSERT_TRUE(std::holds_alternative<DecodedFirmware>(decoded))
            << std::get<DecodeError>(decoded).reason;
        EXPECT_EQ(std::get<DecodedFirmware>(decoded).image, image);
        EXPECT_EQ(std::get<DecodedFirmware>(decoded).checksum, message[kChecksumOffset]);
    }
}

// The offset is both the byte to overwrite and the offset the error must carry; field only labels
// failures.
struct Mutation {
    const char* field;
    std::size_t offset;
    std::uint8_t value;
    const char* reasonPart;
};

// Each field of the message, changed in a way that is wrong there: caught at that very offset.
TEST(DecodeFirmwareMessage, CatchesAChangeOfEachFieldWhereItIs) {
    const Bytes image = RandomImage(42);
    const Bytes good = MessageOf(image);
    // Block bytes travel as two nibbles, low one first, so block byte n sits at offsets 9 + 2n and
    // 10 + 2n. The length 12,704 is 31A0 in hex and is sent low byte first: offsets 9 to 12 hold
    // 00, 0A, 01, 03. Writing 01 at offset 9 turns A0 into A1, and 02 at offset 12 turns 31 into
    // 21.
    std::vector<Mutation> mutations{
        {"start", 0, 0xF1, "where System Exclusive start (F0) belongs"},
        {"start as data", 0, 0x00, "where System Exclusive start (F0) belongs"},
        {"manufacturer", 1, 0x01, "manufacturer byte 1 is 01"},
        {"manufacturer", 2, 0x21, "manufacturer byte 2 is 21"},
        {"manufacturer", 3, 0x62, "manufacturer byte 3 is 62"},
        {"header", 4, 0x01, "header byte 4 is 01"},
        {"header", 5, 0x06, "header byte 5 is 06"},
        {"header", 6, 0x03, "header byte 6 is 03"},
        {"header: a command frame's type", 7, 0x02, "header byte 7 is 02"},
        {"header", 8, 0x10, "header byte 8 is 10"},
        {"block length, low nibble of A0", 9, 0x01,
         "block length byte 0 (the block has 12,704 bytes) decodes to A1"},
        {"block length, high nibble of A0", 10, 0x0B, "block length byte 0"},
        {"block length, high nibble of 31", 12, 0x02,
         "block length byte 1 (the block has 12,704 bytes) decodes to 21"},
        {"block length, third byte", 13, 0x01, "block length byte 2"},
        {"block length, fourth byte", 16, 0x08, "block length byte 3"},
        {"block header", 17, 0x06, "block header byte 4 decodes to 06; it must be 07"},
        {"block header", 24, 0x01, "block header byte 7 decodes to 14; it must be 04"},
        {"first image nibble, not a nibble", kFirstImageNibble, 0x10, "10 is not a nibble (00-0F)"},
        {"last image nibble, not a nibble", kLastImageNibble, 0x7F, "7F is not a nibble"},
        {"a note cut in", 12345, 0x90, "note on (90) inside the message: another message cut in"},
        {"another message began", 20001, 0xF0, "System Exclusive start (F0) inside the message"},
        {"checksum", kChecksumOffset, static_cast<std::uint8_t>(good[kChecksumOffset] ^ 0x01), "checksum"},
        {"checksum as a status byte", kChecksumOffset, 0xFE, "active sensing"},
        {"end", kEndOffset, 0x00,
         "00 where End of Exclusive (F7) belongs: the message is longer than 25,419"},
    };
    // Every image nibble position is checked alike; a spread of them, each made a non-nibble.
    for (std::size_t offset = kFirstImageNibble; offset <= kLastImageNibble; offset += 97)
        mutations.push_back(
            {"image nibble", offset, static_cast<std::uint8_t>(0x10 | good[offset]), "not a nibble"});
    for (const Mutation& m : mutations) {
        Bytes message = good;
        // A mutation equal to the byte already there would leave the message good and test
        // nothing.
        ASSERT_NE(message[m.offset], m.value) << m.field;
        message[m.offset] = m.value;
        const auto error = ErrorOf(message);
        ASSERT_TRUE(error.has_value()) << m.field << " at " << m.offset << " passed";
        EXPECT_EQ(error->offset, m.offset) << m.field << ": " << error->reason;
        EXPECT_THAT(error->reason, HasSubstr(m.reasonPart)) << m.field << " at " << m.offset;
    }
}

// Nibble values that are nibbles but wrong: the header compares them, the checksum catches the
// image's (each of bits 0-6 of a block byte changes it).
TEST(DecodeFirmwareMessage, CatchesAWrongNibbleInTheImageByTheChecksum) {
    const Bytes good = MessageOf(RandomImage(5));
    // The step is odd, so successive offsets alternate between low and high nibbles and both kinds
    // are tried.
    for (std::size_t offset = kFirstImageNibble; offset <= kLastImageNibble; offset += 1009) {
        // Low nibbles carry bits 0-3, high nibbles bits 4-7; bit 7 (high nibble's 08) is dropped.
        const bool high = (offset - kFirstImageNibble) % 2 == 1;
        // Flipping one of the bits 01 to 08 keeps a nibble within 00-0F, so the nibble check
        // passes and only the checksum can object. Flipping 08 in a high nibble would leave the
        // checksum unchanged and the message would decode.
        for (const std::uint8_t flip : high ? Bytes{0x01, 0x02, 0x04} : Bytes{0x01, 0x02, 0x04, 0x08}) {
            Bytes message = good;
            message[offset] ^= flip;
            const auto error = ErrorOf(message);
            ASSERT_TRUE(error.has_value()) << "flip " << int{flip} << " at " << offset;
            EXPECT_EQ(error->offset, kChecksumOffset) << error->reason;
            EXPECT_THAT(error->reason, HasSubstr("but the block's is"));
        }
    }
}

TEST(DecodeFirmwareMessage, NamesWhereATruncatedMessageStops) {
    const Bytes good = MessageOf(RandomImage(9));
    // The cuts fall inside the header (1, 5), right after it (9), between the two nibbles of a
    // block byte (10, 24), right before the image (25), within it (4096), before the checksum and
    // before F7.
    for (const std::size_t length :
         {std::size_t{1}, std::size_t{5}, std::size_t{9}, std::size_t{10}, std::size_t{24}, std::size_t{25},
          std::size_t{4096}, kChecksumOffset, kEndOffset}) {
        // The cut keeps offsets 0 to length - 1, so the first absent byte is at offset length.
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        const auto ended = ErrorOf(cut);
        ASSERT_TRUE(ended.has_value()) << length;
        EXPECT_EQ(ended->offset, length) << ended->reason;
        EXPECT_THAT(ended->reason, HasSubstr("the message ends after " + GroupedNumber(length) + " bytes"));

        if (length == kEndOffset)
            continue;  // with F7 there it is the whole message
        // The same cut closed with F7 puts the end marker at offset length, so the offset stays
        // the same while the reason changes from a message that stops to one that ends too early.
        Bytes endedEarly = cut;
        endedEarly.push_back(0xF7);
        const auto early = ErrorOf(endedEarly);
        ASSERT_TRUE(early.has_value()) << length;
        EXPECT_EQ(early->offset, length) << early->reason;
        EXPECT_THAT(early->reason, HasSubstr("End of Exclusive (F7) after " + GroupedNumber(length) +
                                             " bytes; a firmware message has 25,419 bytes"));
    }
    const auto empty = ErrorOf({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->offset, 0u);
}

TEST(DecodeFirmwareMessage, RefusesBytesAfterTheEnd) {
    Bytes message = MessageOf(RandomImage(2));
    message.push_back(0x00);
    const auto error = ErrorOf(message);
    ASSERT_TRUE(error.has_value());
    // 25419 is one past F7 at kEndOffset, so the error points at the added byte.
    EXPECT_EQ(error->offset, 25419u);
    EXPECT_EQ(error->reason, "bytes after End of Exclusive");
}

}  // namespace
}  // namespace zepo::protocol
