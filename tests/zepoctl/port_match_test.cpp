// Which device --port names.
#include "tools/zepoctl/port_match.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>

namespace zepo::zepoctl {
namespace {

const std::vector<Device> kDevices{
    {0, "zepo-kq:midi_in 1"}, {1, "ZEPO KQ"}, {2, "ZEPO KQ MIDI"}, {3, "fluid:synth"}, {4, "ZEPO KQ"}};

struct Case {
    std::optional<std::string_view> port;
    PortMatch match;
    midi::UINT id;                       // when Found
    std::vector<midi::UINT> candidates;  // when not Found
};

// ctest names the cases by this.
void PrintTo(const Case& c, std::ostream* os) {
    *os << (c.port ? *c.port : std::string_view("(none)"));
}

class ChoosePortTest : public ::testing::TestWithParam<Case> {};

TEST_P(ChoosePortTest, FollowsIdThenExactThenUniquePart) {
    const PortChoice choice = ChoosePort(kDevices, GetParam().port);
    EXPECT_EQ(choice.match, GetParam().match) << choice.reason;
    if (GetParam().match == PortMatch::Found) {
        EXPECT_EQ(choice.id, GetParam().id);
        EXPECT_TRUE(choice.reason.empty());
    } else {
        std::vector<midi::UINT> ids;
        for (const Device& d : choice.candidates)
            ids.push_back(d.id);
        EXPECT_EQ(ids, GetParam().candidates);
        EXPECT_FALSE(choice.reason.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoosePortTest,
    ::testing::Values(
        // Exact beats a part: "ZEPO KQ MIDI" is also part of no other name, but "ZEPO KQ" is part of
        // three; it is exact for two, so it is ambiguous and the id decides.
        Case{"ZEPO KQ MIDI", PortMatch::Found, 2, {}}, Case{"ZEPO KQ", PortMatch::Ambiguous, 0, {1, 4}},
        Case{"zepo kq midi", PortMatch::Found, 2, {}},  // no exact match: the unique part, any case
        Case{"SYNTH", PortMatch::Found, 3, {}}, Case{"midi", PortMatch::Ambiguous, 0, {0, 2}},
        Case{"kq", PortMatch::Ambiguous, 0, {0, 1, 2, 4}},
        Case{"piano", PortMatch::NoMatch, 0, {0, 1, 2, 3, 4}},
        // A number is an id, even where it is also part of a name ("midi_in 1").
        Case{"1", PortMatch::Found, 1, {}}, Case{"4", PortMatch::Found, 4, {}},
        Case{"5", PortMatch::NoMatch, 0, {0, 1, 2, 3, 4}},
        Case{"99999999999", PortMatch::NoMatch, 0, {0, 1, 2, 3, 4}},
        Case{std::nullopt, PortMatch::Ambiguous, 0, {0, 1, 2, 3, 4}}));

TEST(ListedName, EscapesWhatWouldBreakTheLineAndNothingElse) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ZEPO KQ:midi_in 1", "ZEPO KQ:midi_in 1"},
        {"a\nb", "a\\nb"},
        {"tab\there", "tab\\there"},
        {"back\\slash", "back\\\\slash"},
        {std::string_view("nul\0!", 5), "nul\\x00!"},
        {"\x1b[31mred", "\\x1B[31mred"},
        {"del\x7f", "del\\x7F"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stays as it is
        {"", ""},
    };
    for (const auto& [name, listed] : cases)
        EXPECT_EQ(ListedName(name), listed) << name;
}

// Two names that list alike could not be told apart: escaping keeps distinct names distinct.
TEST(ListedName, DistinctNamesListDistinctly) {
    EXPECT_NE(ListedName("a\nb"), ListedName("a\\nb"));
    EXPECT_NE(ListedName("a\x01"), ListedName("a\\x01"));
}

TEST(ChoosePortAlone, WithoutPortTheOnlyDeviceIsChosenAndNoDeviceIsNoMatch) {
    const PortChoice only = ChoosePort({{7, "only"}}, std::nullopt);
    EXPECT_EQ(only.match, PortMatch::Found);
    EXPECT_EQ(only.id, 7u);
    const PortChoice none = ChoosePort({}, std::nullopt);
    EXPECT_EQ(none.match, PortMatch::NoMatch);
    EXPECT_EQ(none.reason, "there is no output device");
}

// What update --all takes: the device's name however the system writes it, and nothing that
// only looks like it.
TEST(ZepoDeviceName, HoldsZepoAndKqTogether) {
    for (std::string_view name : {"ZEPO KQ", "ZEPO KQ MIDI 1", "zepo_kq",
                                  "a2j:ZEPO-KQ [24] (playback): ZEPO-KQ", "ZepoKq", "USB ZEPO  ZEPO KQ"}) {
        EXPECT_TRUE(IsZepoDeviceName(name)) << name;
    }
    for (std::string_view name : {"ZEPO", "KQ ZEPO", "ZEPO  KQ", "ZEPO K Q", "ZEP KQ", "Midi Through", ""})
        EXPECT_FALSE(IsZepoDeviceName(name)) << name;
}

}  // namespace
}  // namespace zepo::zepoctl
