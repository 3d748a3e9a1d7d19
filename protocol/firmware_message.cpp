#include "protocol/firmware_message.h"

#include "protocol/midi_stream.h"

namespace zepo::protocol {
namespace {

static_assert(kFirmwareBlockHeader.size() + kFirmwareImageSize == kFirmwareBlockSize);
static_assert(kFirmwareBlockHeader[0] + (kFirmwareBlockHeader[1] << 8) == kFirmwareBlockSize);
static_assert(kFirmwareMessageHeader.size() + 2 * kFirmwareBlockSize == kFirmwareChecksumOffset);

// Splits block bytes into data-byte nibbles (low first) and folds them into the checksum as it goes,
// so the block is walked once and never laid out separately.
class BlockEncoder {
  public:
    explicit BlockEncoder(FirmwareMessage& message) : message_(message) {}

    void Encode(std::span<const std::uint8_t> blockBytes) {
        for (const std::uint8_t byte : blockBytes) {
            message_.push_back(byte & 0x0F);
            message_.push_back(static_cast<std::uint8_t>(byte >> 4));
            checksum_.Add(byte);
        }
    }

    std::uint8_t Checksum() const { return checksum_.Value(); }

  private:
    FirmwareMessage& message_;
    FirmwareChecksum checksum_;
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
    message.assign(kFirmwareMessageHeader.begin(), kFirmwareMessageHeader.end());
    BlockEncoder encoder(message);
    encoder.Encode(kFirmwareBlockHeader);
    encoder.Encode(image);
    message.push_back(encoder.Checksum());
    message.push_back(kEndOfExclusive);
    return message;
}

}  // namespace zepo::protocol
