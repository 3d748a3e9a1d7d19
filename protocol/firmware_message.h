// The firmware transfer message: block header, nibble encoding, 7-bit XOR checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zepo::protocol {

inline constexpr std::size_t kFirmwareImageSize = 12696;
inline constexpr std::size_t kFirmwareBlockSize = 12704;
inline constexpr std::size_t kFirmwareMessageSize = 25419;

using FirmwareImage = std::span<const std::uint8_t>;
using FirmwareMessage = std::vector<std::uint8_t>;

// An image of the wrong length: nothing is built.
struct FirmwareSizeError {
    std::size_t actualSize;
    std::size_t expectedSize = kFirmwareImageSize;
    std::string Text() const;  // names both lengths
};

// The 25,419-byte message, built in one pass; or the error for an image that is not exactly
// kFirmwareImageSize bytes.
std::variant<FirmwareMessage, FirmwareSizeError> BuildFirmwareMessage(FirmwareImage image);

}  // namespace zepo::protocol
