// The firmware message builder against the device side's decoder: any image built decodes to
// itself; any bytes at all decode only when they are exactly the message of the image they
// decode to, and otherwise fail at an offset inside what was given.
#include <variant>
#include <vector>

#include "protocol/firmware_decoder.h"
#include "protocol/firmware_message.h"
#include "tests/fuzz/fuzz_input.h"

namespace zepo::fuzz {
namespace {

void CheckRoundTrip(const std::vector<std::uint8_t>& image) {
    const auto built = protocol::BuildFirmwareMessage(image);
    Check(std::holds_alternative<protocol::FirmwareMessage>(built), "an image of the right size builds");
    const auto decoded = protocol::DecodeFirmwareMessage(std::get<protocol::FirmwareMessage>(built));
    Check(std::holds_alternative<protocol::DecodedFirmware>(decoded), "a built message decodes");
    Check(std::get<protocol::DecodedFirmware>(decoded).image == image, "it decodes to the image built");
}

void CheckAnyBytes(const std::vector<std::uint8_t>& bytes) {
    const auto decoded = protocol::DecodeFirmwareMessage(bytes);
    if (const auto* error = std::get_if<protocol::DecodeError>(&decoded)) {
        Check(error->offset <= bytes.size() && !error->reason.empty(),
              "a failure names a place and a reason");
        return;
    }
    const auto rebuilt = protocol::BuildFirmwareMessage(std::get<protocol::DecodedFirmware>(decoded).image);
    Check(std::holds_alternative<protocol::FirmwareMessage>(rebuilt) &&
              std::get<protocol::FirmwareMessage>(rebuilt) == bytes,
          "only the exact message of an image decodes");
}

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo::fuzz;
    namespace protocol = zepo::protocol;
    FuzzInput in(data, size);
    const std::uint8_t mode = in.Byte();
    const std::vector<std::uint8_t> rest = in.Rest();
    if (rest.empty())
        return 0;
    std::vector<std::uint8_t> image(protocol::kFirmwareImageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = rest[i % rest.size()];
    CheckRoundTrip(image);
    if ((mode & 1) == 0) {
        CheckAnyBytes(rest);
        return 0;
    }
    // A real message with a few of its bytes changed, cut short or run on.
    std::vector<std::uint8_t> message =
        std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    FuzzInput edits(rest.data(), rest.size());
    for (int i = 0; i < (mode >> 1) % 4; ++i)
        message[edits.Below(message.size() - 1)] = edits.Byte();
    if (mode & 0x40)
        message.resize(static_cast<std::size_t>(edits.Below(message.size())));
    if (mode & 0x80)
        message.push_back(edits.Byte());
    CheckAnyBytes(message);
    return 0;
}
