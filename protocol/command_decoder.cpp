#include "protocol/command_decoder.h"

#include <algorithm>

#include "protocol/command_frame.h"

namespace zepo::protocol {
namespace {

constexpr MessageShape kCommandFrameShape{"command frame", kCommandFrameSize};

}  // namespace

CommandMeaning MeaningOf(std::uint8_t parameter) {
    if (parameter <= kHighestChannel)
        return {CommandMeaning::Kind::Channel, parameter, "Set Channel " + std::to_string(parameter)};
    const auto code = std::find_if(kFunctionCodes.begin(), kFunctionCodes.end(),
                                   [parameter](const FunctionCode& c) { return c.parameter == parameter; });
    if (code != kFunctionCodes.end())
        return {CommandMeaning::Kind::Function, parameter, std::string(code->name)};
    return {CommandMeaning::Kind::NotInTable, parameter, "unknown command " + HexByte(parameter)};
}

std::variant<CommandMeaning, DecodeError> DecodeCommandFrame(std::span<const std::uint8_t> message) {
    if (auto error = CheckHeader(message, kCommandFrameHeader, kCommandFrameShape))
        return std::move(*error);
    if (auto error = CheckDataByte(message, kCommandParameterOffset, kCommandFrameShape))
        return std::move(*error);
    if (auto error = CheckEnd(message, kCommandFrameShape))
        return std::move(*error);
    return MeaningOf(message[kCommandParameterOffset]);
}

}  // namespace zepo::protocol
