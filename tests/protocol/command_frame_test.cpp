/*
 * Checks the 11-byte command message and the table that maps command ids to its one variable byte.
 * The expected table is written out by hand and serves three ways: compared row by row with
 * CommandTable, looked up id by id through FindCommand, and used to find which ids must have no
 * row. Other tests join the two halves by building frames from looked-up rows, so that different
 * ids meant to do the same thing are shown to send the same bytes.
 */
#include "protocol/command_frame.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace zepo::protocol {
namespace {

TEST(BuildCommandFrame, PutsTheParameterBetweenTheFixedBytes) {
    struct Case {
        std::uint8_t parameter;
        CommandFrame expected;
    };
    const Case cases[] = {
        {0x6F, {0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x6F, 0xF7}},  // RF ON
        {0x00, {0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x00, 0xF7}},  // channel 0
        {0x7F, {0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x7F, 0xF7}},
    };
    for (const Case& c : cases) {
        // The braces turn the byte into an int; streamed as it is, it would print as a character.
        EXPECT_EQ(BuildCommandFrame(c.parameter), c.expected) << "parameter " << int{c.parameter};
    }
    static_assert(std::tuple_size_v<CommandFrame> == 11);
}

// Goes through all 128 data byte values. Setting byte 9 back to 0 lets one comparison with the
// reference cover the other ten bytes.
TEST(BuildCommandFrame, OnlyByteNineDependsOnTheParameter) {
    const CommandFrame reference = BuildCommandFrame(0x00);
    for (int parameter = 0; parameter <= 0x7F; ++parameter) {
        CommandFrame frame = BuildCommandFrame(static_cast<std::uint8_t>(parameter));
        EXPECT_EQ(frame[9], parameter);
        frame[9] = 0x00;
        EXPECT_EQ(frame, reference) << "parameter " << parameter;
    }
}

// Mirrors the fields of CommandRow, but is filled independently of the table under test.
struct ExpectedRow {
    std::uint32_t commandId;
    ParameterSource source;
    std::uint8_t parameter;
};

constexpr ParameterSource kFixed = ParameterSource::Fixed;
constexpr ParameterSource kDialog = ParameterSource::SetChannelDialog;

// Written out row by row, ascending by id, so a fault in the table's construction shows here.
std::vector<ExpectedRow> ExpectedTable() {
    std::vector<ExpectedRow> rows = {
        {1019, kDialog, 0x16},  // IDC_SET_CHANNEL
        {1020, kFixed, 0x50},   // IDC_AUTO_SEARCH
        {1021, kFixed, 0x5F},   // IDC_AUTO_CHANGE
        {1022, kFixed, 0x6F},   // IDC_RF_ON
        {1023, kFixed, 0x60},   // IDC_RF_OFF
    };
    // Ids and parameters rise together, so the parameter is id - 32771: 32772 gives 0x01 and 32835
    // gives 0x40, which is 64.
    const std::pair<std::uint32_t, std::uint8_t> channels[] = {
        {32772, 0x01}, {32773, 0x02}, {32774, 0x03}, {32775, 0x04}, {32776, 0x05}, {32777, 0x06},
        {32778, 0x07}, {32779, 0x08}, {32780, 0x09}, {32781, 0x0A}, {32782, 0x0B}, {32783, 0x0C},
        {32784, 0x0D}, {32785, 0x0E}, {32786, 0x0F}, {32787, 0x10}, {32788, 0x11}, {32789, 0x12},
        {32790, 0x13}, {32791, 0x14}, {32792, 0x15}, {32793, 0x16}, {32794, 0x17}, {32795, 0x18},
        {32796, 0x19}, {32797, 0x1A}, {32798, 0x1B}, {32799, 0x1C}, {32800, 0x1D}, {32801, 0x1E},
        {32802, 0x1F}, {32803, 0x20}, {32804, 0x21}, {32805, 0x22}, {32806, 0x23}, {32807, 0x24},
        {32808, 0x25}, {32809, 0x26}, {32810, 0x27}, {32811, 0x28}, {32812, 0x29}, {32813, 0x2A},
        {32814, 0x2B}, {32815, 0x2C}, {32816, 0x2D}, {32817, 0x2E}, {32818, 0x2F}, {32819, 0x30},
        {32820, 0x31}, {32821, 0x32}, {32822, 0x33}, {32823, 0x34}, {32824, 0x35}, {32825, 0x36},
        {32826, 0x37}, {32827, 0x38}, {32828, 0x39}, {32829, 0x3A}, {32830, 0x3B}, {32831, 0x3C},
        {32832, 0x3D}, {32833, 0x3E}, {32834, 0x3F}, {32835, 0x40},
    };
    for (const auto& [id, parameter] : channels)
        rows.push_back({id, kFixed, parameter});
    rows.insert(rows.end(), {
                                {32836, kFixed, 0x50},   // ID_AUTO_SEARCH
                                {32837, kFixed, 0x5F},   // ID_AUTO_CHANGE
                                {32838, kFixed, 0x6F},   // ID_RF_ON
                                {32839, kFixed, 0x60},   // ID_RF_OFF
                                {32840, kFixed, 0x7F},   // ID_COMMAND_7F
                                {32841, kDialog, 0x16},  // ID_SET_CHANNEL
                            });
    return rows;
}

// Uses EXPECT throughout, so one wrong row reports each wrong field and the calling loop goes on
// to the next row.
void ExpectRow(const CommandRow& actual, const ExpectedRow& expected) {
    EXPECT_EQ(actual.commandId, expected.commandId);
    EXPECT_EQ(actual.source, expected.source) << "id " << expected.commandId;
    EXPECT_EQ(actual.parameter, expected.parameter) << "id " << expected.commandId;
}

TEST(CommandTable, HoldsEveryRowInOrder) {
    const std::vector<ExpectedRow> expected = ExpectedTable();
    // Guards the hand-written list itself: 5 button rows, 64 channel rows and 6 further command
    // rows make 75.
    ASSERT_EQ(expected.size(), 75u);
    const std::span<const CommandRow> table = CommandTable();
    // Must be an ASSERT, because the loop below indexes the table by the expected size.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ExpectRow(table[i], expected[i]);
}

TEST(FindCommand, FindsEveryRow) {
    for (const ExpectedRow& row : ExpectedTable()) {
        const std::optional<CommandRow> found = FindCommand(row.commandId);
        // Stops before the dereference below, which is undefined on an empty optional.
        ASSERT_TRUE(found.has_value()) << "id " << row.commandId;
        ExpectRow(*found, row);
    }
}

TEST(FindCommand, HasNoRowForAnyOtherId) {
    std::set<std::uint32_t> tableIds;
    for (const ExpectedRow& row : ExpectedTable())
        tableIds.insert(row.commandId);
    // The range runs past 16 bits to catch an id cut to its low half: 66555 is 65536 + 1019 and
    // must not find the row of 1019.
    for (std::uint32_t id = 0; id <= 0x1FFFF; ++id) {
        if (!tableIds.contains(id)) {
            EXPECT_FALSE(FindCommand(id).has_value()) << "id " << id;
        }
    }
    // The ids just outside the two blocks, named one by one, and the largest 32-bit id, which the
    // loop above does not reach.
    for (const std::uint32_t id : {32771u, 32842u, 1018u, 1024u, 65535u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(FindCommand(id).has_value()) << "id " << id;
    }
}

TEST(FindCommand, TellingChannelRows) {
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {
        {32772, 0x01}, {32787, 0x10}, {32803, 0x20}, {32835, 0x40}, {32840, 0x7F}};
    for (const auto& [id, parameter] : cases) {
        ASSERT_TRUE(FindCommand(id).has_value()) << "id " << id;
        EXPECT_EQ(FindCommand(id)->parameter, parameter) << "id " << id;
    }
}

// Comparing the source matters as well as the frame: 1019 and 32841 must both go through the
// dialog, not merely share a default.
TEST(FindCommand, ButtonsAndCommandsWithTheSameParameterSendTheSameFrame) {
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {
        {1020, 32836}, {1021, 32837}, {1022, 32838}, {1023, 32839}, {1019, 32841}};
    for (const auto& [button, command] : pairs) {
        // Dereferenced without a check, so these ids must have rows; a missing one would be
        // undefined behaviour rather than a plain test failure.
        const CommandRow buttonRow = *FindCommand(button);
        const CommandRow commandRow = *FindCommand(command);
        EXPECT_EQ(buttonRow.source, commandRow.source) << button << " vs " << command;
        EXPECT_EQ(BuildCommandFrame(buttonRow.parameter), BuildCommandFrame(commandRow.parameter))
            << button << " vs " << command;
    }
}

TEST(FindCommand, SetChannelRowsTakeTheDialogAndDefaultTo0x16) {
    for (const std::uint32_t id : {1019u, 32841u}) {
        const CommandRow row = *FindCommand(id);
        // The source sends the caller to the dialog, while the row's parameter holds only the
        // default, 0x16 or channel 22.
        EXPECT_EQ(row.source, ParameterSource::SetChannelDialog) << "id " << id;
        // Not 0x20, which the dialog's initial text "32" would give.
        EXPECT_EQ(row.parameter, 0x16) << "id " << id;
    }
    EXPECT_EQ(kSetChannelDefaultParameter, 0x16);
}

// Ties the id arithmetic to the frame: channel 64 is id 32835 with parameter 0x40, the same byte
// as the number itself.
TEST(FindCommand, ChannelCommandSendsWhatSetChannelSendsForTheSameNumber) {
    for (std::uint8_t channel = 1; channel <= 64; ++channel) {
        const CommandRow row = *FindCommand(32771u + channel);
        EXPECT_EQ(BuildCommandFrame(row.parameter), BuildCommandFrame(channel)) << "channel " << int{channel};
    }
}

// The parameter travels inside a System Exclusive message, where a byte of 0x80 or above is read
// as a status byte and would break the message off.
TEST(CommandTable, EveryParameterIsADataByte) {
    for (const CommandRow& row : CommandTable())
        EXPECT_LT(row.parameter, 0x80) << "id " << row.commandId;
}

}  // namespace
}  // namespace zepo::protocol
