// Reading a received firmware transfer message back into the image, checking everything the
// message carries: its header, the block's header and length, every nibble, the checksum and
// the end. The first failing check is named with its offset.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "protocol/message_checks.h"

namespace zepo::protocol {

struct DecodedFirmware {
    std::vector<std::uint8_t> image;  // kFirmwareImageSize bytes
    std::uint8_t checksum = 0;        // as the message carried it, and as the block gives it
};

// `message` as it was received, from its F0 on, including whatever ended it: F7, the status
// byte that cut it off, or nothing when the stream ended. Any bytes at all may be given.
std::variant<DecodedFirmware, DecodeError> DecodeFirmwareMessage(std::span<const std::uint8_t> message);

}  // namespace zepo::protocol
