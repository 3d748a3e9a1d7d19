// syx: the bytes on stdout and nothing else, without a device or a MIDI service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/zepoctl/zepoctl_harness.h"

namespace zepo::zepoctl::test {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

Bytes AsBytes(const std::string& text) {
    // Copies by iterator, so the 00 bytes inside a frame do not end it, and turns char, which may
    // be signed, into unsigned bytes that compare with the expected ones.
    return Bytes(text.begin(), text.end());
}

// The arguments are views, so they must refer to text that outlives the test run, as the string
// literals below do.
struct SyxCase {
    std::vector<std::string_view> args;
    Bytes frame;
};

// ctest names the cases by this: the command line, not the bytes of the case.
void PrintTo(const SyxCase& c, std::ostream* os) {
    for (std::string_view a : c.args)
        *os << (a.empty() ? std::string_view("''") : a) << ' ';
}

class SyxFrame : public ::testing::TestWithParam<SyxCase> {};

TEST_P(SyxFrame, WritesExactlyTheFrameAndTouchesNoService) {
    Harness h;
    const RunResult r = h.Run(GetParam().args);
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    // Compares all of stdout, so even a newline after the F7 would fail.
    EXPECT_EQ(AsBytes(r.out), GetParam().frame);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(h.services.createCount, 0);
}

constexpr std::uint8_t F0 = 0xF0, F7 = 0xF7;

// The frames differ only in the byte before F7. A channel number goes there unshifted under either
// command: 32 gives 20 and 64 gives 40 in hex.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, SyxFrame,
    ::testing::Values(
        SyxCase{{"syx", "rf-on"}, {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x6F, F7}},
        SyxCase{{"syx", "rf-off"}, {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x60, F7}},
        SyxCase{{"syx", "auto-search"}, {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x50, F7}},
        SyxCase{{"syx", "auto-change"}, {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x5F, F7}},
        SyxCase{{"syx", "command-7f"}, {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x7F, F7}},
        SyxCase{{"syx", "set-channel", "0"}, {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x00, F7}},
        SyxCase{{"syx", "set-channel", "64"}, {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x40, F7}},
        SyxCase{{"syx", "channel", "1"}, {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x01, F7}},
        SyxCase{{"syx", "channel", "32"}, {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x20, F7}},
        // Found by fuzzing: leading zeros of any number still make a whole number.
        SyxCase{{"syx", "set-channel", "0000000000000000000000000000000000064"},
                {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x40, F7}},
        SyxCase{{"--quiet", "syx", "channel", "64"},
                {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x40, F7}}));

class SyxFirmware : public ::testing::Test {
  protected:
    // Exercises every nibble and a checksum with bit 7 set before masking.
    static Bytes Image() {
        // Only the first three bytes are replaced, so the size stays valid. They split into 0F 0F,
        // 0C 05 and 00 00, which the byte-for-byte test looks for.
        Bytes image = TestImage();
        image[0] = 0xFF;
        image[1] = 0x5C;
        image[2] = 0x00;
        return image;
    }

    // The message as laid out byte by byte: header, nibbles low first, checksum, F7.
    static Bytes ExpectedMessage(const Bytes& image) {
        // These eight bytes go ahead of the image and are treated like it: split into nibbles and
        // counted in the checksum. The nine header bytes of the message are neither.
        Bytes block = {0xA0, 0x31, 0x00, 0x00, 0x07, 0x02, 0x01, 0x04};
        block.insert(block.end(), image.begin(), image.end());
        Bytes message = {F0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x01, 0x04};
        std::uint8_t checksum = 0;
        for (std::uint8_t b : block) {
            // Two bytes per input byte keep each value below 80 hex, as MIDI data must be: 5C
            // becomes 0C, then 05.
            message.push_back(b & 0x0F);
            message.push_back(b >> 4);
            // The XOR runs over the whole bytes, not over their nibbles.
            checksum ^= b;
        }
        // Bit 7 is masked off, because a byte with it set would be a status byte inside the
        // message.
        message.push_back(checksum & 0x7F);
        message.push_back(F7);
        return message;
    }
};

TEST_F(SyxFirmware, WritesTheMessageOfTheGivenImageByteForByte) {
    const Bytes image = Image();
    TempFile file(image);
    Harness h;
    const RunResult r = h.Run({"syx", "firmware", "--firmware", file.Path()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    const Bytes out = AsBytes(r.out);
    // 9 header bytes, two for each of the 8 + 12696 block bytes, then checksum and F7: 9 + 25408 +
    // 2 = 25419. An ASSERT, as the slices below need at least 31 bytes.
    ASSERT_EQ(out.size(), 25419u);
    EXPECT_EQ(out, ExpectedMessage(image));
    // Literal values, so a mistake in ExpectedMessage cannot hide one here. Bytes 9 to 24 are the
    // eight block bytes, A0 giving 00 0A; the image starts at 25.
    EXPECT_EQ(Bytes(out.begin() + 9, out.begin() + 25),
              (Bytes{0x00, 0x0A, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x02, 0x00, 0x01, 0x00, 0x04,
                     0x00}));
    EXPECT_EQ(Bytes(out.begin() + 25, out.begin() + 31), (Bytes{0x0F, 0x0F, 0x0C, 0x05, 0x00, 0x00}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(h.services.createCount, 0);
}

TEST_F(SyxFirmware, WithoutAFileWritesTheBuiltInImagesMessage) {
    Harness h;
    // Set before Run and with no --firmware given, so the message can only come from this image.
    h.builtInFirmware = Image();
    const RunResult r = h.Run({"syx", "firmware"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(AsBytes(r.out), ExpectedMessage(h.builtInFirmware));
}

TEST_F(SyxFirmware, WithoutAnImageOrWithAWrongOneWritesNothing) {
    // This harness is given no built-in image, so the first run has nothing to write.
    Harness h;
    RunResult r = h.Run({"syx", "firmware"});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("carries no firmware image"));

    // One byte more than the 12696 an image holds; the refusal must name the size it found.
    TempFile longFile(TestImage(12697));
    r = h.Run({"syx", "firmware", "--firmware", longFile.Path()});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("12697"));
}

}  // namespace
}  // namespace zepo::zepoctl::test
