// The device firmware carried inside the program, if the build was given one.
#pragma once

#include <cstdint>
#include <span>

namespace zepo::res {

// The image embedded at build time (ZEPO_FIRMWARE_IMAGE); empty when the build carries none.
std::span<const std::uint8_t> BuiltInFirmwareImage();

bool HasBuiltInFirmwareImage();

}  // namespace zepo::res
