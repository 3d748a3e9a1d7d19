// Icons and cursors of the system from the resource set's pixels (res/resource_types.h).
#pragma once

#include <span>

#include "ui/toolkit/resources.h"
#include "ui/toolkit/win_types.h"

namespace zepo::ui::win32 {

// The picture an icon shows at `size` pixels: that size if the icon has it, else the smallest
// larger one, else the largest; null for an icon without pictures.
const Image* PictureForSize(std::span<const Image> images, int size);

// A system icon or cursor (its hot spot from the picture) with the picture's pixels, alpha
// kept, and a mask where it is transparent; 0 when the system cannot make one.
HICON MakeIcon(const Image& picture);
HCURSOR MakeCursor(const Image& picture);

}  // namespace zepo::ui::win32
