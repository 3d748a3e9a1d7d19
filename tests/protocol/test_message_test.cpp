#include "protocol/test_message.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace zepo::protocol {
namespace {

struct KeyTextCase {
    std::string text;
    ShortMessage expected;
};

TEST(ParseKeyText, ReadsUpToThreeSpaceSeparatedHexGroups) {
    const KeyTextCase cases[] = {
        {"90 3C 60", 0x00603C90},
        {"90 3c 60", 0x00603C90},
        {"c0 05", 0x000005C0},     // data 2 not given: 0
        {"123", 0x00000023},       // only the last two digits of a group survive
        {"90  3C", 0x003C0090},    // two spaces: an empty group between
        {"90,3C,60", 0x00000060},  // commas are ignored, so this is one group
        {"90 ", 0x00000090},       // trailing space: a zero group
        {"zz", 0x00000000},        // nothing but ignored characters
        {"", 0x00000000},
        {" 90", 0x00009000},          // a leading space ends an empty first group
        {"1 2 3 4 5 6", 0x00030201},  // groups past the third are dropped
        {"9\t0 3C", 0x00003C90},      // a tab neither ends a group nor changes it
        {"9\x80"
         "0 3C",
         0x00003C90},  // nor does a byte 0x80 and above
        {"Ff fF aA", 0x00AAFFFF},
        {"gG 7", 0x00000700},  // g is not a hex digit
    };
    for (const KeyTextCase& c : cases) {
        EXPECT_EQ(ParseKeyText(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ParseKeyText, TakesOnlyTheFirstFiftyCharacters) {
    ASSERT_EQ(kKeyTextLimit, 50u);
    const KeyTextCase cases[] = {
        {std::string(47, 'z') + "9 3C", 0x00000309},  // "3" is character 50
        {std::string(48, 'z') + "9 3C", 0x00000009},  // the space is character 50
        {std::string(49, 'z') + "9 3C", 0x00000009},  // the space is character 51
    };
    for (const KeyTextCase& c : cases)
        EXPECT_EQ(ParseKeyText(c.text), c.expected) << c.text.size();
}

struct HexCase {
    std::string text;
    std::optional<std::size_t> limit;
    std::uint8_t expected;
};

TEST(ReadHexByte, ReadsLikeStrtolOnTheTextAfterAnAddedPrefix) {
    const std::optional<std::size_t> none;
    const HexCase cases[] = {
        {"90", none, 0x90},
        {"3c", none, 0x3C},
        {"3C", none, 0x3C},
        {"123", none, 0x23},  // the low 8 bits of 0x123
        {"100", none, 0x00},
        {"7fz", none, 0x7F},  // stops at the first other character
        {"1 2", none, 0x01},
        {"", none, 0x00},
        {"zz", none, 0x00},
        // These come right after the added "0x", where only hex digits are taken.
        {"0x90", none, 0x00},
        {" 5", none, 0x00},
        {"\t5", none, 0x00},
        {"-5", none, 0x00},
        {"+5", none, 0x00},
        {"000000000000000000000012", none, 0x12},  // leading zeros are no overflow
    };
    for (const HexCase& c : cases)
        EXPECT_EQ(ReadHexByte(c.text, c.limit), c.expected) << '"' << c.text << '"';
}

TEST(ReadHexByte, SaturatesAtA32BitLong) {
    // A 32-bit long holds at most 0x7FFFFFFF; a 64-bit one would keep the low bytes.
    const HexCase cases[] = {
        {"7FFFFF80", std::nullopt, 0x80},  // still in range
        {"12345678", std::nullopt, 0x78},
        {"7FFFFFFF", std::nullopt, 0xFF},
        {"80000000", std::nullopt, 0xFF},   // 64-bit: 0x00
        {"FFFFFF80", std::nullopt, 0xFF},   // 64-bit: 0x80
        {"123456789", std::nullopt, 0xFF},  // 64-bit: 0x89
        {"100000000000000000000000000001", std::nullopt, 0xFF},
    };
    for (const HexCase& c : cases)
        EXPECT_EQ(ReadHexByte(c.text, c.limit), c.expected) << '"' << c.text << '"';
}

TEST(ReadHexByte, CutsTheFieldToTheLimit) {
    const HexCase cases[] = {
        {"123", kCountedReadLimit, 0x12},
        {"90", kCountedReadLimit, 0x90},
        {"9", kCountedReadLimit, 0x09},
        {"fff", kCountedReadLimit, 0xFF},
        {"0x90", kCountedReadLimit, 0x00},
        {"", kCountedReadLimit, 0x00},
        {"90", 0, 0x00},
        {"123", 1, 0x01},
    };
    ASSERT_EQ(kCountedReadLimit, 2u);
    for (const HexCase& c : cases) {
        EXPECT_EQ(ReadHexByte(c.text, c.limit), c.expected) << '"' << c.text << "\" limit " << *c.limit;
    }
}

TEST(ReadHexByte, FreeRunLimitTakesSixteenCharacters) {
    ASSERT_EQ(kFreeRunReadLimit, 16u);
    EXPECT_EQ(ReadHexByte(std::string(14, '0') + "7f", kFreeRunReadLimit), 0x7F);  // 16 characters
    EXPECT_EQ(ReadHexByte(std::string(15, '0') + "7f", kFreeRunReadLimit), 0x07);  // the f is cut
    EXPECT_EQ(ReadHexByte(std::string(16, '0') + "7f", kFreeRunReadLimit), 0x00);
    EXPECT_EQ(ReadHexByte(std::string(16, '0') + "7f"), 0x7F);  // no limit
    EXPECT_EQ(ReadHexByte("FFFFFFFF"
                          "FFFFFFFF"
                          "FF",
                          kFreeRunReadLimit),
              0xFF);
}

TEST(WrapDataByte, TurnsZeroAnd0x80IntoOne) {
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {
        {0x00, 0x01}, {0x80, 0x01}, {0x01, 0x01}, {0x7F, 0x7F}, {0x81, 0x81}, {0xFF, 0xFF}, {0x10, 0x10}};
    for (const auto& [byte, expected] : cases)
        EXPECT_EQ(WrapDataByte(byte), expected) << int{byte};
    int changed = 0;
    for (int byte = 0; byte <= 0xFF; ++byte) {
        changed += WrapDataByte(static_cast<std::uint8_t>(byte)) != byte;
    }
    EXPECT_EQ(changed, 2);
}

struct FreeRunCase {
    std::string command, para1, para2;
    ShortMessage expected;
    std::string newPara1, newPara2;
};

TEST(FreeRunningStep, SendsCommandPara1Para2AndStepsTheTexts) {
    const FreeRunCase cases[] = {
        {"90", "1", "1", 0x00010190, "2", "2"},
        {"90", "10", "20", 0x00201090, "11", "21"},  // Para1 is data 1, Para2 data 2
        {"90", "1", "7f", 0x007F0190, "2", "80"},
        {"90", "1", "80", 0x00010190, "2", "2"},    // 0x80 wraps to 1
        {"90", "ff", "1", 0x0001FF90, "100", "2"},  // stepped as an integer: 100, not 00
        {"90", "100", "1", 0x00010190, "2", "2"},   // low byte 0 wraps to 1
        {"90", "f", "9", 0x00090F90, "10", "a"},    // lowercase, no leading zeros
        {"0", "1", "1", 0x00010100, "2", "2"},      // the status never wraps
        {"80", "1", "1", 0x00010180, "2", "2"},
        {"123", "123", "123", 0x00232323, "24", "24"},  // no limit of 2 here
        {"0x90", "0x10", "0x20", 0x00010100, "2", "2"},
        {"", "", "", 0x00010100, "2", "2"},
        // Every field is read to kFreeRunReadLimit characters.
        {"90", std::string(15, '0') + "7f", "1", 0x00010790, "8", "2"},
        {"90", "1", std::string(15, '0') + "7f", 0x00070190, "2", "8"},
        {std::string(15, '0') + "90", "1", "1", 0x00010109, "2", "2"},
    };
    for (const FreeRunCase& c : cases) {
        const FreeRunResult result = FreeRunningStep(c.command, c.para1, c.para2);
        const std::string label = c.command + "/" + c.para1 + "/" + c.para2;
        EXPECT_EQ(result.message, c.expected) << label;
        EXPECT_EQ(result.para1Text, c.newPara1) << label;
        EXPECT_EQ(result.para2Text, c.newPara2) << label;
    }
}

// Ticks a free run as the panel does: the texts written back are read on the next tick.
std::vector<ShortMessage> RunFree(std::string command, std::string para1, std::string para2, int ticks) {
    std::vector<ShortMessage> sent;
    for (int tick = 0; tick < ticks; ++tick) {
        FreeRunResult result = FreeRunningStep(command, para1, para2);
        sent.push_back(result.message);
        para1 = std::move(result.para1Text);
        para2 = std::move(result.para2Text);
    }
    return sent;
}

TEST(FreeRunningStep, WrapsThroughTheWrittenBackTexts) {
    EXPECT_EQ(RunFree("90", "1", "7f", 2), (std::vector<ShortMessage>{0x007F0190, 0x00010290}));
    EXPECT_EQ(RunFree("90", "ff", "1", 2), (std::vector<ShortMessage>{0x0001FF90, 0x00020190}));
}

TEST(FreeRunningStep, CyclesThrough127MessagesFromTheStartTexts) {
    const std::vector<ShortMessage> sent = RunFree("90", "1", "1", 3 * 127);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const ShortMessage step = static_cast<ShortMessage>(i % 127 + 1);  // 01 ... 7F
        ASSERT_EQ(sent[i], 0x90 | step << 8 | step << 16) << "tick " << i;
    }
    EXPECT_EQ(std::set<ShortMessage>(sent.begin(), sent.end()).size(), 127u);
}

TEST(LoadCountedRun, ReadsTwoCharactersWithPara2AsData1) {
    const CountedRunState state = LoadCountedRun("90", "10", "20", 3);
    EXPECT_EQ(state.stepStatus, 0x90);
    EXPECT_EQ(state.stepData1, 0x20);
    EXPECT_EQ(state.stepData2, 0x10);
    EXPECT_EQ(state.circleCounter, 3);

    const CountedRunState cut = LoadCountedRun("123", "123", "0x90", 1);
    EXPECT_EQ(cut.stepStatus, 0x12);
    EXPECT_EQ(cut.stepData2, 0x12);
    EXPECT_EQ(cut.stepData1, 0x00);
}

// Runs a counted run to its end (or `cap` ticks), as the synchronous loop of the panel does.
std::vector<ShortMessage> RunCounted(CountedRunState state, int cap = 100000) {
    std::vector<ShortMessage> sent;
    for (int tick = 0; tick < cap; ++tick) {
        const CountedStepResult result = CountedStep(state);
        sent.push_back(result.message);
        if (result.ended)
            break;
    }
    return sent;
}

TEST(CountedStep, SendsPara2AsData1AndPara1AsData2) {
    EXPECT_EQ(RunCounted(LoadCountedRun("90", "10", "20", 2)),
              (std::vector<ShortMessage>{0x00102090, 0x00112190}));
    EXPECT_EQ(RunCounted(LoadCountedRun("123", "123", "123", 1)), (std::vector<ShortMessage>{0x00121212}));
}

TEST(CountedStep, WrapsDataBytesButNeverTheStatus) {
    // Para1 ff is data 2: 0xFF, then 0x00 wraps to 1. Para2 7f is data 1: 0x7F, then 0x80 wraps to 1.
    EXPECT_EQ(RunCounted(LoadCountedRun("90", "ff", "7f", 3)),
              (std::vector<ShortMessage>{0x00FF7F90, 0x00010190, 0x00020290}));
    EXPECT_EQ(RunCounted(LoadCountedRun("0", "0", "80", 2)),
              (std::vector<ShortMessage>{0x00010100, 0x00020200}));
}

TEST(CountedStep, ARunOfKSendsExactlyK) {
    for (const int count : {1, 2, 5, 127, 300}) {
        CountedRunState state = LoadCountedRun("90", "1", "1", count);
        for (int tick = 1; tick <= count; ++tick) {
            const CountedStepResult result = CountedStep(state);
            EXPECT_EQ(result.ended, tick == count) << "count " << count << " tick " << tick;
            EXPECT_EQ(state.circleCounter, count - tick);
            EXPECT_EQ(state.stepStatus, 0x90);
        }
    }
}

TEST(CountedStep, ACounterOfZeroOrLessDoesNotEndAndNeverOverflows) {
    CountedRunState zero = LoadCountedRun("90", "1", "1", 0);
    EXPECT_FALSE(CountedStep(zero).ended);
    EXPECT_EQ(zero.circleCounter, -1);

    CountedRunState lowest = LoadCountedRun("90", "1", "1", std::numeric_limits<std::int32_t>::min());
    EXPECT_FALSE(CountedStep(lowest).ended);
    EXPECT_EQ(lowest.circleCounter, std::numeric_limits<std::int32_t>::max());
}

TEST(ReadDecimal, ReadsLikeAtoiAndSaturates) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const std::pair<std::string, std::int32_t> cases[] = {
        {"1000", 1000},
        {"1", 1},
        {"0", 0},
        {"007", 7},
        {"", 0},
        {"abc", 0},
        {"  42", 42},
        {"\t\n\v\f\r7", 7},
        {"+5", 5},
        {"-5", -5},
        {"-0", 0},
        {"12abc", 12},
        {"1 2", 1},
        {"3.9", 3},
        {"0x10", 0},
        {"-", 0},
        {"+", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"--5", 0},
        {"\x80"
         "5",
         0},
        {"0000000000000000000000042", 42},
        {"2147483647", kMax},
        {"2147483648", kMax},
        {"99999999999999999999", kMax},
        {"-2147483647", kMin + 1},
        {"-2147483648", kMin},
        {"-2147483649", kMin},
        {"-99999999999999999999", kMin},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ReadDecimal(text), expected) << '"' << text << '"';
}

TEST(DecimalText, WritesLikeItoaRadix10) {
    const std::pair<std::int64_t, std::string> cases[] = {{0, "0"},
                                                          {1, "1"},
                                                          {-1, "-1"},
                                                          {1000, "1000"},
                                                          {2147483647, "2147483647"},
                                                          {-2147483648LL, "-2147483648"}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(DecimalText(value), expected);
}

TEST(LowerHexText, WritesLikeItoaRadix16) {
    const std::pair<std::uint32_t, std::string> cases[] = {{0, "0"},
                                                           {2, "2"},
                                                           {0x7F, "7f"},
                                                           {0x80, "80"},
                                                           {0x100, "100"},
                                                           {0xABCDEF, "abcdef"},
                                                           {0xFFFFFFFF, "ffffffff"}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(LowerHexText(value), expected);
}

}  // namespace
}  // namespace zepo::protocol
