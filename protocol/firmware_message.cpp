#include "protocol/firmware_message.h"

#include <array>

namespace zepo::protocol {
namespace {

// F0, manufacturer 00 20 63, then the fixed bytes; command frames differ in the last two (02 10).
constexpr std::array<std::uint8_t, 9> kMessageHeader{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x01, 0x04};
// The block's total length 12,704 (0x31A0) little-endian, then 07 02 01 04.
constexpr std::array<std::uint8_t, 8> kBlockHeader{0xA0, 0x31, 0x00, 0x00, 0x07, 0x02, 0x01, 0x04};
constexpr std::uint8_t kEndOfExclusive = 0xF7;

static_assert(kBlockHeader.size() + kFirmwareImageSize == kFirmwareBlockSize);
static_assert(kBlockHeader[0] + (kBlockHeader[1] << 8) == kFirmwareBlockSize);
static_assert(kMessageHeader.size() + 2 * kFirmwareBlockSize + 2 == kFirmwareMessageSize);

// Splits block bytes into data-byte nibbles (low first) and folds them into the checksum as it goes,
// so the block is walked once and never laid out separately.
class BlockEncoder {
  public:
    explicit BlockEncoder(FirmwareMessage& message) : message_(message) {}

    void Encode(std::span<const std::uint8_t> blockBytes) {
        for (const std::uint8_t byte : blockBytes) {
            message_.push_back(byte & 0x0F);
            message_.push_back(static_cast<std::uint8_t>(byte >> 4));
            checksum_ ^= byte;
        }
    }

    // Bit 7 is dropped so the checksum stays a MIDI data byte.
    std::uint8_t Checksum() const { return checksum_ & 0x7F; }

  private:
    FirmwareMessage& message_;
    std::uint8_t checksum_ = 0;
};

}  // namespace

std::string FirmwareSizeError::Text() const {
    return "The firmware image is " + std::to_string(actualSize) + " bytes long; it must be exactly " +
           std::to_string(expectedSize) + " bytes.";
}

std::variant<FirmwareMessage, FirmwareSizeError> BuildFirmwareMessage(FirmwareImage image) {
    if (image.size() != kFirmwareImageSize)
        return FirmwareSizeError{image.size()};

    FirmwareMessage message;
    message.reserve(kFirmwareMessageSize);
    message.assign(kMessageHeader.begin(), kMessageHeader.end());
    BlockEncoder encoder(message);
    encoder.Encode(kBlockHeader);
    encoder.Encode(image);
    message.push_back(encoder.Checksum());
    message.push_back(kEndOfExclusive);
    return message;
}

}  // namespace zepo::protocol
