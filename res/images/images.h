// The program's pictures: icon 128 (IDR_MAINFRAME, four sizes) and cursor 139 (IDC_LINK_CURSOR),
// kept as plain pixels so that every window backend can build its own icon and cursor objects
// from them (Qt: QImage/QCursor; Win32: CreateIconIndirect, or .ico/.cur files for windres).
// The icon's pixels are drawn at build time from its description (main_icon_drawing.h).
#pragma once

#include <span>

#include "res/resource_types.h"

namespace zepo::res::images {

// The four pictures of icon 128, small to large: 16, 32 and 48 pixels with a mask (24-bit),
// 128 pixels with an alpha channel (32-bit).
std::span<const Image> MainIconImages();

// Cursor 139: the 32 x 32, 16-colour pointing hand, hot spot (12, 1) at the fingertip.
Image LinkCursor();

}  // namespace zepo::res::images
