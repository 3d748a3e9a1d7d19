#include "protocol/received_sysex.h"

#include <algorithm>

#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"

namespace zepo::protocol {
namespace {

// Every message for the device starts with the same 7 bytes (F0, the maker, 00 07 02); byte 7
// tells a firmware message from a command frame.
constexpr std::size_t kTypeOffset = 7;
constexpr std::size_t kFirstAfterManufacturer = 4;
static_assert(std::equal(kCommandFrameHeader.begin(), kCommandFrameHeader.begin() + kTypeOffset,
                         kFirmwareMessageHeader.begin()));
constexpr std::span<const std::uint8_t> kSharedPrefix(kCommandFrameHeader.data(), kTypeOffset);
constexpr MessageShape kUnknownShape{"message for the device"};

// Another maker's identifier: a data byte among offsets 1-3 that differs from the device's.
bool ForAnotherMaker(std::span<const std::uint8_t> message) {
    for (std::size_t offset = 1; offset < kFirstAfterManufacturer && offset < message.size(); ++offset) {
        if (IsStatusByte(message[offset]))
            return false;
        if (message[offset] != kSharedPrefix[offset])
            return true;
    }
    return false;
}

bool Whole(std::span<const std::uint8_t> message) {
    return message.size() >= 2 && message.back() == kEndOfExclusive &&
           std::none_of(message.begin() + 1, message.end() - 1, IsStatusByte);
}

ReceivedSysEx AsCommand(std::span<const std::uint8_t> message) {
    auto decoded = DecodeCommandFrame(message);
    if (auto* error = std::get_if<DecodeError>(&decoded))
        return BrokenDeviceMessage{BrokenDeviceMessage::Kind::Command, std::move(*error)};
    return ReceivedCommand{std::get<CommandMeaning>(std::move(decoded))};
}

ReceivedSysEx AsFirmware(std::span<const std::uint8_t> message) {
    auto decoded = DecodeFirmwareMessage(message);
    if (auto* error = std::get_if<DecodeError>(&decoded))
        return BrokenDeviceMessage{BrokenDeviceMessage::Kind::Firmware, std::move(*error)};
    return ReceivedFirmware{std::get<DecodedFirmware>(std::move(decoded))};
}

// Byte 7 is missing or holds no type the device knows: the first failing byte up to there.
BrokenDeviceMessage OfUnknownKind(std::span<const std::uint8_t> message) {
    constexpr auto kUnknown = BrokenDeviceMessage::Kind::Unknown;
    if (auto error = CheckHeader(message, kSharedPrefix, kUnknownShape))
        return {kUnknown, std::move(*error)};
    if (auto error = CheckDataByte(message, kTypeOffset, kUnknownShape))
        return {kUnknown, std::move(*error)};
    return {kUnknown,
            {kTypeOffset, "message type " + HexByte(message[kTypeOffset]) + " (byte 7): the device takes " +
                              HexByte(kFirmwareMessageHeader[kTypeOffset]) + " (firmware) and " +
                              HexByte(kCommandFrameHeader[kTypeOffset]) + " (commands)"}};
}

}  // namespace

ReceivedSysEx RecognizeSysEx(std::span<const std::uint8_t> message) {
    if (ForAnotherMaker(message))
        return OtherSysEx{message.size(), Whole(message)};
    if (message.size() > kTypeOffset) {
        if (message[kTypeOffset] == kCommandFrameHeader[kTypeOffset])
            return AsCommand(message);
        if (message[kTypeOffset] == kFirmwareMessageHeader[kTypeOffset])
            return AsFirmware(message);
    }
    return OfUnknownKind(message);
}

std::vector<std::uint8_t> AsReceived(const BrokenSysEx& broken) {
    std::vector<std::uint8_t> bytes = broken.bytes;
    if (broken.endedBy)
        bytes.push_back(*broken.endedBy);
    return bytes;
}

}  // namespace zepo::protocol
