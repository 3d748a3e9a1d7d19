// The firmware transfer message: block header, nibble encoding, 7-bit XOR checksum.
#pragma once

#include <array>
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

// F0, manufacturer 00 20 63, then the fixed bytes; command frames differ in the last two (02 10).
inline constexpr std::array<std::uint8_t, 9> kFirmwareMessageHeader{0xF0, 0x00, 0x20, 0x63, 0x00,
                                                                    0x07, 0x02, 0x01, 0x04};
// The block's total length 12,704 (0x31A0) little-endian, then 07 02 01 04.
inline constexpr std::array<std::uint8_t, 8> kFirmwareBlockHeader{0xA0, 0x31, 0x00, 0x00,
                                                                  0x07, 0x02, 0x01, 0x04};
// Where the message holds the checksum; End of Exclusive follows it.
inline constexpr std::size_t kFirmwareChecksumOffset = kFirmwareMessageSize - 2;

// The exclusive-or of every block byte, with bit 7 dropped so that it stays a MIDI data byte.
class FirmwareChecksum {
  public:
    void Add(std::uint8_t blockByte) { folded_ ^= blockByte; }
    std::uint8_t Value() const { return folded_ & 0x7F; }

  private:
    std::uint8_t folded_ = 0;
};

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
