// The program's pictures: icon 128 (IDR_MAINFRAME, four sizes) and cursor 139 (IDC_LINK_CURSOR),
// kept as plain pixels so that every window backend can build its own icon and cursor objects
// from them (Qt: QImage/QCursor; Win32: CreateIconIndirect, or .ico/.cur files for windres).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "res/resource_types.h"

namespace zepo::res::images {

// The sizes of icon 128, small to large; the last one is the 32-bit picture.
inline constexpr std::array<int, 4> kMainIconSizes = {16, 32, 48, 128};

// The pixels of icon 128 at one of kMainIconSizes, drawn from its description; empty for any
// other size.
std::vector<std::uint32_t> DrawMainIcon(int size);

// All four pictures of icon 128, in the order of kMainIconSizes.
std::span<const Image> MainIconImages();

// Cursor 139: the 32 x 32, 16-colour pointing hand, hot spot (12, 1) at the fingertip.
Image LinkCursor();

}  // namespace zepo::res::images
