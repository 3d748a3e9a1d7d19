// The 11-byte control message and the table of commands that send it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace zepo::protocol {

inline constexpr std::size_t kCommandFrameSize = 11;
using CommandFrame = std::array<std::uint8_t, kCommandFrameSize>;

// F0 00 20 63 00 07 02 02 10 pp F7. `parameter` is a MIDI data byte (0x00-0x7F).
CommandFrame BuildCommandFrame(std::uint8_t parameter);

// The parameter byte a Set Channel sends when its dialog is not confirmed with OK.
inline constexpr std::uint8_t kSetChannelDefaultParameter = 0x16;

// Where a command's parameter byte comes from.
enum class ParameterSource {
    Fixed,             // CommandRow::parameter
    SetChannelDialog,  // the channel confirmed in the Set Channel dialog, else kSetChannelDefaultParameter
};

struct CommandRow {
    std::uint32_t commandId;
    ParameterSource source;
    std::uint8_t parameter;  // for Fixed rows; kSetChannelDefaultParameter for dialog rows
};

// Every command id of the main dialog with its parameter, ascending by id.
std::span<const CommandRow> CommandTable();

// The row for `commandId`; none for an id outside the table (32771, 32842, ...).
std::optional<CommandRow> FindCommand(std::uint32_t commandId);

}  // namespace zepo::protocol
