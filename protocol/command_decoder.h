// Reading a received command frame back into the command it carries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "protocol/message_checks.h"

namespace zepo::protocol {

struct CommandMeaning {
    enum class Kind {
        Channel,     // Set Channel with the channel `parameter` (0 ... kHighestChannel)
        Function,    // one of kFunctionCodes
        NotInTable,  // a parameter no command of the table sends
    };
    Kind kind = Kind::NotInTable;
    std::uint8_t parameter = 0;
    std::string name;  // "Set Channel 32", "RF ON", "unknown command 45"
    friend bool operator==(const CommandMeaning&, const CommandMeaning&) = default;
};

// What the device makes of a frame's parameter byte (00-7F).
CommandMeaning MeaningOf(std::uint8_t parameter);

// `message` as received, from its F0 on, including whatever ended it (see
// DecodeFirmwareMessage). Checks every byte of the frame and its length.
std::variant<CommandMeaning, DecodeError> DecodeCommandFrame(std::span<const std::uint8_t> message);

}  // namespace zepo::protocol
