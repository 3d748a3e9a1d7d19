// The program's pictures: icon 128 (IDR_MAINFRAME, four sizes) and cursor 139 (IDC_LINK_CURSOR),
// kept as plain pixels so that every window backend can build its own icon and cursor objects
// from them (Qt: QImage/QCursor; Win32: CreateIconIndirect, or .ico/.cur files for windres).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zepo::res::images {

// One picture. Pixels are 0xAARRGGBB, not premultiplied, row by row from the top.
// Pictures stored with 4 or 24 bits per pixel have a transparency mask rather than an alpha
// channel, so their alpha is always 0x00 or 0xFF; only 32-bit pictures have partial alpha.
struct Image {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;  // colour depth of the stored picture: 4, 24 or 32
    int hotSpotX = 0;      // cursors: the pixel that points; icons: 0
    int hotSpotY = 0;
    std::vector<std::uint32_t> argb;

    std::uint32_t Pixel(int x, int y) const { return argb[static_cast<std::size_t>(y * width + x)]; }
    bool IsEmpty() const { return width == 0; }
};

// The sizes of icon 128, small to large; the last one is the 32-bit picture.
inline constexpr std::array<int, 4> kMainIconSizes = {16, 32, 48, 128};

// Icon 128 at one of kMainIconSizes; any other size gives an empty Image.
Image MainIcon(int size);

// All four pictures of icon 128, in the order of kMainIconSizes.
std::vector<Image> MainIconImages();

// Cursor 139: the 32 x 32, 16-colour pointing hand, hot spot (12, 1) at the fingertip.
Image LinkCursor();

}  // namespace zepo::res::images
