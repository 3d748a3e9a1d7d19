#include "protocol/command_frame.h"

#include <algorithm>
#include <array>

#include "protocol/command_ids.h"
#include "protocol/midi_stream.h"

namespace zepo::protocol {
namespace {

constexpr CommandRow Fixed(std::uint32_t commandId, std::uint8_t parameter) {
    return {commandId, ParameterSource::Fixed, parameter};
}

// The parameter here is only the default; the source tells the caller that the dialog supplies the
// value.
constexpr CommandRow FromSetChannelDialog(std::uint32_t commandId) {
    return {commandId, ParameterSource::SetChannelDialog, kSetChannelDefaultParameter};
}

// The buttons of the main dialog and the menu-style command ids. Ascending by id.
constexpr std::array kButtonRows{
    FromSetChannelDialog(IDC_SET_CHANNEL),         Fixed(IDC_AUTO_SEARCH, kAutoSearch.parameter),
    Fixed(IDC_AUTO_CHANGE, kAutoChange.parameter), Fixed(IDC_RF_ON, kRfOn.parameter),
    Fixed(IDC_RF_OFF, kRfOff.parameter),
};
constexpr std::array kNamedCommandRows{
    Fixed(ID_AUTO_SEARCH, kAutoSearch.parameter),
    Fixed(ID_AUTO_CHANGE, kAutoChange.parameter),
    Fixed(ID_RF_ON, kRfOn.parameter),
    Fixed(ID_RF_OFF, kRfOff.parameter),
    Fixed(ID_COMMAND_7F, kCommand7F.parameter),
    FromSetChannelDialog(ID_SET_CHANNEL),
};

// 5 + 64 + 6 = 75 rows. It follows the groups, so a row added to one of them needs no change here.
constexpr std::size_t kRowCount = kButtonRows.size() + kChannelCommandCount + kNamedCommandRows.size();

// Buttons, then the 64 channel commands (channel N sends N), then the named commands.
constexpr std::array<CommandRow, kRowCount> MakeCommandTable() {
    std::array<CommandRow, kRowCount> table{};
    std::size_t next = 0;
    for (const CommandRow& row : kButtonRows)
        table[next++] = row;
    for (std::uint32_t channel = 1; channel <= kChannelCommandCount; ++channel) {
        table[next++] = Fixed(ID_CHANNEL_1 - 1 + channel, static_cast<std::uint8_t>(channel));
    }
    for (const CommandRow& row : kNamedCommandRows)
        table[next++] = row;
    return table;
}

constexpr std::array<CommandRow, kRowCount> kCommandTable = MakeCommandTable();

constexpr bool IsAscendingById(const std::array<CommandRow, kRowCount>& table) {
    for (std::size_t i = 1; i < table.size(); ++i) {
        // `>=` rejects equal ids too, since a lookup could reach only the first of them.
        if (table[i - 1].commandId >= table[i].commandId)
            return false;
    }
    return true;
}
static_assert(IsAscendingById(kCommandTable), "FindCommand relies on ascending, unique ids");

}  // namespace

CommandFrame BuildCommandFrame(std::uint8_t parameter) {
    CommandFrame frame{};
    std::copy(kCommandFrameHeader.begin(), kCommandFrameHeader.end(), frame.begin());
    frame[kCommandParameterOffset] = parameter;
    frame[kCommandParameterOffset + 1] = kEndOfExclusive;
    return frame;
}

std::span<const CommandRow> CommandTable() {
    // The table has static storage, so the span never dangles.
    return kCommandTable;
}

std::optional<CommandRow> FindCommand(std::uint32_t commandId) {
    const auto row = std::lower_bound(
        kCommandTable.begin(), kCommandTable.end(), commandId,
        [](const CommandRow& candidate, std::uint32_t id) { return candidate.commandId < id; });
    // lower_bound gives the first row not below the id, which need not match: 2000 lands on 32772,
    // and anything above 32841 gives end(), which must be ruled out before the row is read.
    if (row == kCommandTable.end() || row->commandId != commandId)
        return std::nullopt;
    return *row;
}

}  // namespace zepo::protocol
