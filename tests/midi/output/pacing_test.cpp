// The pacing settings as users write them, and the schedule both backends follow.
#include "midi/output/pacing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "platform/platform.h"

namespace zepo::midi {
namespace {

using namespace std::chrono_literals;

TEST(Pacing, DefaultsAre256ByteChunksAt16000BytesASecond) {
    const Pacing pacing;
    EXPECT_EQ(pacing.chunkBytes, 256u);
    EXPECT_EQ(pacing.bytesPerSecond, 16000u);
    EXPECT_EQ(ValidatePacing(pacing), "");
}

// One row of accepted settings. A null text stands for a variable that is not set, and the
// expected value is then the default.
struct GoodText {
    const char* chunk;
    const char* rate;
    std::size_t expectedChunk;
    std::uint32_t expectedRate;
};

TEST(ParsePacing, TakesPlainDecimalNumbersInRange) {
    // The rows touch the ends of both ranges: chunks of 1 and 4096, and a rate of 0 and of
    // 4294967295, the largest 32-bit value.
    const GoodText cases[] = {
        {"256", "16000", 256, 16000},
        {"1", "0", 1, 0},
        {"4096", "4294967295", 4096, 4294967295u},
        {"0100", "3125", 100, 3125},
        {nullptr, "0", 256, 0},
        {"512", nullptr, 512, 16000},
        {nullptr, nullptr, 256, 16000},
        // Found by fuzzing: leading zeros of any number still make a plain number.
        {"00000000000000000000003", "0000000000000000000000000016000", 3, 16000},
    };
    for (const GoodText& c : cases) {
        // Fresh settings for every row, so a null text is seen to leave the default and an unset
        // chosen flag.
        Pacing pacing;
        std::string error;
        ASSERT_TRUE(ParsePacing(c.chunk, c.rate, pacing, error)) << error;
        EXPECT_EQ(pacing.chunkBytes, c.expectedChunk);
        EXPECT_EQ(pacing.bytesPerSecond, c.expectedRate);
        // A value given is a choice even when it equals the default.
        EXPECT_EQ(pacing.chunkChosen, c.chunk != nullptr);
        EXPECT_EQ(pacing.rateChosen, c.rate != nullptr);
        EXPECT_EQ(ValidatePacing(pacing), "");
    }
}

struct BadText {
    const char* chunk;
    const char* rate;
    const char* named;  // the variable the error must name
};

TEST(ParsePacing, RefusesAnythingElseAndSaysWhatWasWrong) {
    // An empty text is an error, unlike a null one. 4294967296 is one past 32 bits and must not
    // wrap round to 0, which would be a valid rate. The row with chunk 256 and rate "16 000" has a
    // good first half, so it shows that the chunk is not stored before the rate has passed.
    const BadText cases[] = {
        {"", nullptr, "ZEPO_SYSEX_CHUNK"},      {"0", nullptr, "ZEPO_SYSEX_CHUNK"},
        {"4097", nullptr, "ZEPO_SYSEX_CHUNK"},  {"-1", nullptr, "ZEPO_SYSEX_CHUNK"},
        {"+256", nullptr, "ZEPO_SYSEX_CHUNK"},  {" 256", nullptr, "ZEPO_SYSEX_CHUNK"},
        {"256 ", nullptr, "ZEPO_SYSEX_CHUNK"},  {"256k", nullptr, "ZEPO_SYSEX_CHUNK"},
        {"0x100", nullptr, "ZEPO_SYSEX_CHUNK"}, {"99999999999999999999999", nullptr, "ZEPO_SYSEX_CHUNK"},
        {nullptr, "", "ZEPO_SYSEX_RATE"},       {nullptr, "-1", "ZEPO_SYSEX_RATE"},
        {nullptr, "1.5", "ZEPO_SYSEX_RATE"},    {nullptr, "4294967296", "ZEPO_SYSEX_RATE"},
        {nullptr, "fast", "ZEPO_SYSEX_RATE"},   {"256", "16 000", "ZEPO_SYSEX_RATE"},
        {nullptr, "1", "ZEPO_SYSEX_RATE"},      {nullptr, "999", "ZEPO_SYSEX_RATE"},
    };
    for (const BadText& c : cases) {
        Pacing pacing;
        // Neither 100 nor 7 is a default, so a partly stored value and a silent return to the
        // defaults would both show.
        pacing.chunkBytes = 100;
        pacing.bytesPerSecond = 7;
        std::string error;
        EXPECT_FALSE(ParsePacing(c.chunk, c.rate, pacing, error))
            << (c.chunk ? c.chunk : "-") << " / " << (c.rate ? c.rate : "-");
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        // Picks the text the error has to quote. For the row "256" with "16 000" the chunk is
        // there but the rate is at fault, so the rate's text is chosen.
        const char* text =
            c.chunk != nullptr && std::string(c.named) == "ZEPO_SYSEX_CHUNK" ? c.chunk : c.rate;
        EXPECT_NE(error.find("\"" + std::string(text) + "\""), std::string::npos) << error;
        // Nothing half-taken: the settings are as they were.
        EXPECT_EQ(pacing.chunkBytes, 100u);
        EXPECT_EQ(pacing.bytesPerSecond, 7u);
    }
}

TEST(ValidatePacing, RefusesChunksThatJackReceiversWouldSkip) {
    // Just below the range, just above it, and the whole 25419-byte firmware message as one chunk.
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{4097}, std::size_t{25419}}) {
        Pacing pacing;
        pacing.chunkBytes = chunk;
        EXPECT_NE(ValidatePacing(pacing), "") << chunk;
    }
}

// At 1 byte/s the firmware message would take seven hours; below 1,000 it takes minutes.
TEST(ValidatePacing, RefusesAPacedRateBelowTheLimitNamingIt) {
    // Rate 0 means unpaced and is usable, so the lower limit applies from 1 upwards: 999 is
    // refused and 1000 is the first paced rate accepted.
    const std::pair<std::uint32_t, bool> cases[] = {{0, true},    {1, false},   {999, false},
                                                    {1000, true}, {3125, true}, {4294967295u, true}};
    for (const auto& [rate, usable] : cases) {
        Pacing pacing;
        pacing.bytesPerSecond = rate;
        const std::string refusal = ValidatePacing(pacing);
        EXPECT_EQ(refusal.empty(), usable) << rate << ": " << refusal;
        if (!usable) {
            EXPECT_NE(refusal.find("at least 1000 bytes per second"), std::string::npos) << refusal;
        }
    }
}

// The environment belongs to the whole process, so a value left behind would reach later tests.
// GoogleTest runs TearDown after a failed ASSERT as well.
class PacingEnvironment : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::SetEnvironmentValue(kSysExChunkEnvironmentVariable, nullptr);
        platform::SetEnvironmentValue(kSysExRateEnvironmentVariable, nullptr);
    }
};

TEST_F(PacingEnvironment, UnsetKeepsTheDefaults) {
    // Cleared here too, since the variables may have been set already in the shell that started
    // the tests.
    platform::SetEnvironmentValue(kSysExChunkEnvironmentVariable, nullptr);
    platform::SetEnvironmentValue(kSysExRateEnvironmentVariable, nullptr);
    Pacing pacing;
    std::string error;
    ASSERT_TRUE(PacingFromEnvironment(pacing, error));
    EXPECT_EQ(pacing.chunkBytes, kDefaultSysExChunkBytes);
    EXPECT_EQ(pacing.bytesPerSecond, kDefaultSysExRateBytesPerSecond);
    EXPECT_FALSE(pacing.chunkChosen);
    EXPECT_FALSE(pacing.rateChosen);
}

TEST_F(PacingEnvironment, ReadsBothVariables) {
    platform::SetEnvironmentValue(kSysExChunkEnvironmentVariable, "128");
    platform::SetEnvironmentValue(kSysExRateEnvironmentVariable, "0");
    Pacing pacing;
    std::string error;
    ASSERT_TRUE(PacingFromEnvironment(pacing, error)) << error;
    EXPECT_EQ(pacing.chunkBytes, 128u);
    EXPECT_EQ(pacing.bytesPerSecond, 0u);
}

TEST_F(PacingEnvironment, ABadValueIsAnErrorNotTheDefault) {
    // A well-formed number, but above the 4096 limit: the range check applies to values from the
    // environment as well.
    platform::SetEnvironmentValue(kSysExChunkEnvironmentVariable, "8192");
    Pacing pacing;
    std::string error;
    EXPECT_FALSE(PacingFromEnvironment(pacing, error));
    EXPECT_NE(error.find("ZEPO_SYSEX_CHUNK"), std::string::npos) << error;
    EXPECT_NE(error.find("\"8192\""), std::string::npos) << error;
}

TEST(PacedTime, IsTheTimeTheBytesTakeAtTheRate) {
    const Pacing pacing;
    EXPECT_EQ(PacedTime(pacing, 0), 0ns);
    EXPECT_EQ(PacedTime(pacing, 16000), 1s);
    // 25419 / 16000 = 1.5886875 s, which is a whole number of nanoseconds, so no rounding enters
    // here.
    EXPECT_EQ(PacedTime(pacing, 25419), 1588687500ns);  // the firmware message
    EXPECT_EQ(PacedTime(pacing, 256), 16ms);
}

TEST(PacedTime, RoundsUpSoNoChunkLeavesEarly) {
    Pacing pacing;
    pacing.bytesPerSecond = 3;
    // 1 / 3 s is 333333333.3 ns and becomes 333333334. Three bytes still take exactly 1 s, because
    // the time comes from the whole byte count; adding three rounded times would give 1000000002
    // ns.
    EXPECT_EQ(PacedTime(pacing, 1), 333333334ns);
    EXPECT_EQ(PacedTime(pacing, 3), 1s);
}

TEST(PacedTime, IsZeroUnpaced) {
    Pacing pacing;
    // Rate 0 has to be handled before the division by the rate.
    pacing.bytesPerSecond = 0;
    EXPECT_EQ(PacedTime(pacing, 25419), 0ns);
}

TEST(PacedTime, HoldsTheLargestMessageAtTheSlowestRate) {
    Pacing pacing;
    pacing.bytesPerSecond = 1;
    // 4294967295 s is about 4.29e18 ns, which still fits a signed 64-bit count with its limit of
    // about 9.22e18.
    EXPECT_EQ(PacedTime(pacing, 0xFFFFFFFFu), std::chrono::seconds(0xFFFFFFFFu));
}

TEST(ChunkLengthAt, CutsTheMessageIntoChunksWithAShortLastOne) {
    const Pacing pacing;
    EXPECT_EQ(ChunkLengthAt(pacing, 25419, 0), 256u);
    // 25344 is 99 * 256, so 75 bytes are left for the last chunk.
    EXPECT_EQ(ChunkLengthAt(pacing, 25419, 25344), 75u);
    EXPECT_EQ(ChunkLengthAt(pacing, 25419, 25419), 0u);
    EXPECT_EQ(ChunkLengthAt(pacing, 11, 0), 11u);
    EXPECT_EQ(ChunkLengthAt(pacing, 256, 0), 256u);
    std::size_t offset = 0;
    std::size_t chunks = 0;
    // The length 0 at the end of the message stops the loop. 99 full chunks and the one of 75
    // bytes make 100.
    while (const std::size_t length = ChunkLengthAt(pacing, 25419, offset)) {
        offset += length;
        ++chunks;
    }
    EXPECT_EQ(offset, 25419u);
    EXPECT_EQ(chunks, 100u);
}

}  // namespace
}  // namespace zepo::midi
