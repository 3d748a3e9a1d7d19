#include "protocol/message_checks.h"

#include "protocol/midi_stream.h"

namespace zepo::protocol {
namespace {

// Offsets 1-3 of every message for the device: its maker's three-byte identifier.
constexpr std::size_t kLastManufacturerOffset = 3;

// "; a firmware message has 25,419 bytes", or nothing for a shape of unknown length.
std::string SizeText(const MessageShape& shape) {
    if (shape.size == 0)
        return {};
    return "; a " + std::string(shape.name) + " has " + GroupedNumber(shape.size) + " bytes";
}

}  // namespace

std::optional<DecodeError> CheckDataByte(std::span<const std::uint8_t> message, std::size_t offset,
                                         const MessageShape& shape) {
    if (offset >= message.size())
        return DecodeError{offset,
                           "the message ends after " + GroupedNumber(offset) + " bytes" + SizeText(shape)};
    const std::uint8_t byte = message[offset];
    if (byte == kEndOfExclusive) {
        return DecodeError{
            offset, "End of Exclusive (F7) after " + GroupedNumber(offset) + " bytes" + SizeText(shape)};
    }
    if (IsStatusByte(byte)) {
        return DecodeError{offset, std::string(StatusName(byte)) + " (" + HexByte(byte) +
                                       ") inside the message: another message cut in"};
    }
    return std::nullopt;
}

std::optional<DecodeError> CheckHeader(std::span<const std::uint8_t> message,
                                       std::span<const std::uint8_t> header, const MessageShape& shape) {
    if (message.empty())
        return DecodeError{0, "the message is empty"};
    if (message[0] != kSysExStart)
        return DecodeError{0, HexByte(message[0]) + " where System Exclusive start (F0) belongs"};
    for (std::size_t offset = 1; offset < header.size(); ++offset) {
        if (auto error = CheckDataByte(message, offset, shape))
            return error;
        if (message[offset] != header[offset]) {
            const char* what = offset <= kLastManufacturerOffset ? "manufacturer byte " : "header byte ";
            return DecodeError{offset, what + std::to_string(offset) + " is " + HexByte(message[offset]) +
                                           "; a " + std::string(shape.name) + " has " +
                                           HexByte(header[offset]) + " there"};
        }
    }
    return std::nullopt;
}

std::optional<DecodeError> CheckEnd(std::span<const std::uint8_t> message, const MessageShape& shape) {
    const std::size_t endOffset = shape.size - 1;
    if (message.size() <= endOffset) {
        return DecodeError{endOffset, "the message ends after " + GroupedNumber(message.size()) +
                                          " bytes, without End of Exclusive"};
    }
    if (message[endOffset] != kEndOfExclusive && IsStatusByte(message[endOffset]))
        return CheckDataByte(message, endOffset, shape);  // another message cut in
    if (message[endOffset] != kEndOfExclusive) {
        return DecodeError{endOffset,
                           HexByte(message[endOffset]) +
                               " where End of Exclusive (F7) belongs: the message is longer than " +
                               GroupedNumber(shape.size) + " bytes"};
    }
    if (message.size() > shape.size)
        return DecodeError{shape.size, "bytes after End of Exclusive"};
    return std::nullopt;
}

std::string HexByte(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string GroupedNumber(std::size_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

}  // namespace zepo::protocol
