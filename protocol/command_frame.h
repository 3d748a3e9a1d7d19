// The 11-byte control message and the table of commands that send it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/command_ids.h"

namespace zepo::protocol {

inline constexpr std::size_t kCommandFrameSize = 11;
using CommandFrame = std::array<std::uint8_t, kCommandFrameSize>;

// Bytes 0-8 of every frame; the parameter and F7 follow.
inline constexpr std::array<std::uint8_t, 9> kCommandFrameHeader{0xF0, 0x00, 0x20, 0x63, 0x00,
                                                                 0x07, 0x02, 0x02, 0x10};
inline constexpr std::size_t kCommandParameterOffset = kCommandFrameHeader.size();

// F0 00 20 63 00 07 02 02 10 pp F7. `parameter` is a MIDI data byte (0x00-0x7F).
CommandFrame BuildCommandFrame(std::uint8_t parameter);

// A parameter byte from 0 to kHighestChannel is a channel; the channel commands run from 1.
inline constexpr std::uint8_t kHighestChannel = kChannelCommandCount;

// The parameter bytes that are not channels, named as the dialog's buttons name them (7F has
// no button).
struct FunctionCode {
    std::uint8_t parameter;
    std::string_view name;
};
inline constexpr FunctionCode kAutoSearch{0x50, "Auto Search"};
inline constexpr FunctionCode kAutoChange{0x5F, "Auto Change"};
inline constexpr FunctionCode kRfOff{0x60, "RF OFF"};
inline constexpr FunctionCode kRfOn{0x6F, "RF ON"};
inline constexpr FunctionCode kCommand7F{0x7F, "command 7F"};
inline constexpr std::array kFunctionCodes{kAutoSearch, kAutoChange, kRfOff, kRfOn, kCommand7F};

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
