// The files the build writes icon pictures into: PNG for the desktop's icon theme, ICO for the
// Windows build's resource script, and a C++ source of constant pixels for the program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "res/resource_types.h"

namespace zepo::res::images {

using Bytes = std::vector<std::uint8_t>;

// An 8-bit RGBA PNG of the picture.
Bytes EncodePng(const Image& image);

// An icon file with the pictures in the given order, each a bitmap of its own depth: 24-bit
// with a transparency mask, or 32-bit with alpha (and the mask of its transparent pixels).
// Pictures are at most 256 pixels a side.
Bytes EncodeIco(std::span<const Image> images);

// A C++ source that defines `std::span<const Image> <function>()` in namespace
// zepo::res::images, as `header` declares it, over constant copies of the pictures. `origin`
// says, in its comment, what drew them.
struct PixelSourceNames {
    std::string_view header;    // "res/images/images.h"
    std::string_view function;  // "MainIconImages"
    std::string_view origin;
};
std::string PixelSource(std::span<const Image> images, const PixelSourceNames& names);

}  // namespace zepo::res::images
