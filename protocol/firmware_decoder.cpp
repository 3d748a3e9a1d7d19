#include "protocol/firmware_decoder.h"

#include "protocol/firmware_message.h"

namespace zepo::protocol {
namespace {

constexpr MessageShape kFirmwareShape{"firmware message", kFirmwareMessageSize};
constexpr std::size_t kBlockStart = kFirmwareMessageHeader.size();
constexpr std::size_t kBlockLengthBytes = 4;

// The nibble at `offset`, or why there is none.
std::variant<std::uint8_t, DecodeError> Nibble(std::span<const std::uint8_t> message, std::size_t offset) {
    if (auto error = CheckDataByte(message, offset, kFirmwareShape))
        return std::move(*error);
    if (message[offset] > 0x0F)
        return DecodeError{offset, HexByte(message[offset]) + " is not a nibble (00-0F)"};
    return message[offset];
}

// Block byte `index` from its two nibbles, low first.
std::variant<std::uint8_t, DecodeError> BlockByte(std::span<const std::uint8_t> message, std::size_t index) {
    const std::size_t offset = kBlockStart + 2 * index;
    auto low = Nibble(message, offset);
    if (std::holds_alternative<DecodeError>(low))
        return low;
    auto high = Nibble(message, offset + 1);
    if (std::holds_alternative<DecodeError>(high))
        return high;
    return static_cast<std::uint8_t>(std::get<std::uint8_t>(low) | std::get<std::uint8_t>(high) << 4);
}

// Block header byte `index` decoded to `found`: named at the first of its nibbles that differs.
DecodeError BlockHeaderError(std::size_t index, std::uint8_t found) {
    const std::uint8_t expected = kFirmwareBlockHeader[index];
    const std::size_t offset = kBlockStart + 2 * index + ((found & 0x0F) == (expected & 0x0F) ? 1 : 0);
    const std::string what = index < kBlockLengthBytes
                                 ? "block length byte " + std::to_string(index) + " (the block has " +
                                       GroupedNumber(kFirmwareBlockSize) + " bytes)"
                                 : "block header byte " + std::to_string(index);
    return DecodeError{offset, what + " decodes to " + HexByte(found) + "; it must be " + HexByte(expected)};
}

std::variant<DecodedFirmware, DecodeError> DecodeBlock(std::span<const std::uint8_t> message) {
    DecodedFirmware decoded;
    decoded.image.reserve(kFirmwareImageSize);
    FirmwareChecksum checksum;
    for (std::size_t index = 0; index < kFirmwareBlockSize; ++index) {
        auto byte = BlockByte(message, index);
        if (auto* error = std::get_if<DecodeError>(&byte))
            return std::move(*error);
        const std::uint8_t value = std::get<std::uint8_t>(byte);
        if (index < kFirmwareBlockHeader.size()) {
            if (value != kFirmwareBlockHeader[index])
                return BlockHeaderError(index, value);
        } else {
            decoded.image.push_back(value);
        }
        checksum.Add(value);
    }
    decoded.checksum = checksum.Value();
    return decoded;
}

std::optional<DecodeError> CheckChecksum(std::span<const std::uint8_t> message, std::uint8_t computed) {
    if (auto error = CheckDataByte(message, kFirmwareChecksumOffset, kFirmwareShape))
        return error;
    const std::uint8_t carried = message[kFirmwareChecksumOffset];
    if (carried != computed) {
        return DecodeError{kFirmwareChecksumOffset,
                           "checksum " + HexByte(carried) + ", but the block's is " + HexByte(computed)};
    }
    return std::nullopt;
}

}  // namespace

std::variant<DecodedFirmware, DecodeError> DecodeFirmwareMessage(std::span<const std::uint8_t> message) {
    if (auto error = CheckHeader(message, kFirmwareMessageHeader, kFirmwareShape))
        return std::move(*error);
    auto decoded = DecodeBlock(message);
    if (std::holds_alternative<DecodeError>(decoded))
        return decoded;
    if (auto error = CheckChecksum(message, std::get<DecodedFirmware>(decoded).checksum))
        return std::move(*error);
    if (auto error = CheckEnd(message, kFirmwareShape))
        return std::move(*error);
    return decoded;
}

}  // namespace zepo::protocol
