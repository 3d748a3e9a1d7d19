// The firmware message builder on any image: an image of another length builds nothing, one
// of the right length gives a message a receiver can take apart into exactly that image.
#include <algorithm>
#include <array>
#include <variant>
#include <vector>

#include "protocol/firmware_message.h"
#include "tests/fuzz/fuzz_input.h"

namespace zepo::fuzz {
namespace {

constexpr std::array<std::uint8_t, 9> kHeader{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x01, 0x04};
constexpr std::array<std::uint8_t, 8> kBlockHeader{0xA0, 0x31, 0x00, 0x00, 0x07, 0x02, 0x01, 0x04};

// What a receiver does: checks the frame, joins the nibbles, checks the sum; the image or nothing.
std::vector<std::uint8_t> TakeApart(const protocol::FirmwareMessage& message) {
    Check(message.size() == protocol::kFirmwareMessageSize, "the message has its fixed length");
    Check(std::equal(kHeader.begin(), kHeader.end(), message.begin()), "the message starts with its header");
    Check(message.back() == 0xF7, "the message ends with F7");
    Check(std::all_of(message.begin() + 1, message.end() - 1, [](std::uint8_t b) { return b < 0x80; }),
          "every byte between F0 and F7 is a data byte");
    std::vector<std::uint8_t> block;
    std::uint8_t sum = 0;
    for (std::size_t at = kHeader.size(); at + 2 < message.size(); at += 2) {
        Check(message[at] < 0x10 && message[at + 1] < 0x10, "every block byte travels as two nibbles");
        block.push_back(static_cast<std::uint8_t>(message[at] | message[at + 1] << 4));
        sum ^= block.back();
    }
    Check(block.size() == protocol::kFirmwareBlockSize, "the block has its fixed length");
    Check(message[message.size() - 2] == (sum & 0x7F), "the checksum is the block's XOR without bit 7");
    Check(std::equal(kBlockHeader.begin(), kBlockHeader.end(), block.begin()), "the block header");
    return {block.begin() + kBlockHeader.size(), block.end()};
}

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo::fuzz;
    namespace protocol = zepo::protocol;
    // The input as it is: of any length but one, refused with its length.
    const auto asGiven = protocol::BuildFirmwareMessage({data, size});
    if (const auto* error = std::get_if<protocol::FirmwareSizeError>(&asGiven)) {
        Check(size != protocol::kFirmwareImageSize, "an image of the right size is refused");
        Check(error->actualSize == size, "the refusal names the length given");
    } else {
        Check(size == protocol::kFirmwareImageSize, "an image of a wrong size is built");
        Check(TakeApart(std::get<protocol::FirmwareMessage>(asGiven)) ==
                  std::vector<std::uint8_t>(data, data + size),
              "the message carries the image given");
    }
    // The input repeated to the right length: every image the fuzzer can think of gets built.
    if (size == 0)
        return 0;
    std::vector<std::uint8_t> image(protocol::kFirmwareImageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = data[i % size];
    const auto built = protocol::BuildFirmwareMessage(image);
    Check(std::holds_alternative<protocol::FirmwareMessage>(built), "an image of the right size builds");
    Check(TakeApart(std::get<protocol::FirmwareMessage>(built)) == image, "the message carries the image");
    return 0;
}
