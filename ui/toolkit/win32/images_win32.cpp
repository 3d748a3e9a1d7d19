/*
 * Turns stored ARGB pictures into system icons and cursors. MakeIcon and MakeCursor share
 * MakeIconOrCursor, which checks the picture, builds a colour bitmap and a mask bitmap from it,
 * combines them with CreateIconIndirect and deletes both again. PictureForSize is separate: it
 * picks one of an icon's pictures by width.
 */
#include "ui/toolkit/win32/images_win32.h"

#include <cstring>
#include <vector>

// Last: see windows_api.h.
#include "ui/toolkit/win32/windows_api.h"

namespace zepo::ui::win32 {

const Image* PictureForSize(std::span<const Image> images, int size) {
    const Image* chosen = nullptr;
    for (const Image& image : images) {
        if (image.IsEmpty()) {
            continue;
        }
        // With widths 16, 32, 48 and size 24, 16 is taken first, 32 replaces it because it fits,
        // and 48 loses to the smaller 32. With size 64 none fits, so the widest, 48, wins. Equal
        // widths keep the earlier picture.
        const bool fits = image.width >= size;
        const bool chosenFits = chosen != nullptr && chosen->width >= size;
        if (chosen == nullptr || (fits && (!chosenFits || image.width < chosen->width)) ||
            (!fits && !chosenFits && image.width > chosen->width)) {
            chosen = &image;
        }
    }
    return chosen;
}

namespace {

// The colour picture: a top-down 32-bit DIB. The resource's 0xAARRGGBB words are the DIB's
// B, G, R, A bytes in memory, straight alpha, as icons keep them.
::HBITMAP ColourBitmap(const Image& picture) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = picture.width;
    header.bV5Height = -picture.height;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    const ::HDC screen = ::GetDC(nullptr);
    ::HBITMAP bitmap =
        ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (bitmap != nullptr) {
        // Rows of 32-bit pixels need no padding, so one copy fills the bitmap; the caller has
        // checked that argb holds exactly width * height pixels.
        std::memcpy(bits, picture.argb.data(), picture.argb.size() * sizeof(std::uint32_t));
    }
    return bitmap;
}

// The mask: 1 where the picture is fully transparent. Rows of a monochrome bitmap are padded
// to 16 bits.
::HBITMAP MaskBitmap(const Image& picture) {
    // In bytes: width 17 gives (32 / 16) * 2 = 4.
    const int stride = ((picture.width + 15) / 16) * 2;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride * picture.height), 0);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if ((picture.Pixel(x, y) >> 24) == 0) {
                // The leftmost pixel is the high bit: x = 10 sets 0x20 in the row's second byte.
                rows[static_cast<std::size_t>(y * stride + x / 8)] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return ::CreateBitmap(picture.width, picture.height, 1, 1, rows.data());
}

std::uintptr_t MakeIconOrCursor(const Image& picture, bool icon) {
    if (picture.IsEmpty() ||
        picture.argb.size() != static_cast<std::size_t>(picture.width * picture.height)) {
        return 0;
    }
    ICONINFO info{};
    info.fIcon = icon ? TRUE : FALSE;
    // Matters for cursors only; the system ignores the hot spot given for an icon.
    info.xHotspot = static_cast<DWORD>(picture.hotSpotX);
    info.yHotspot = static_cast<DWORD>(picture.hotSpotY);
    info.hbmColor = ColourBitmap(picture);
    info.hbmMask = MaskBitmap(picture);
    ::HICON made =
        info.hbmColor != nullptr && info.hbmMask != nullptr ? ::CreateIconIndirect(&info) : nullptr;
    // The icon has its own copies.
    if (info.hbmColor != nullptr) {
        ::DeleteObject(info.hbmColor);
    }
    if (info.hbmMask != nullptr) {
        ::DeleteObject(info.hbmMask);
    }
    return reinterpret_cast<std::uintptr_t>(made);
}

}  // namespace

HICON MakeIcon(const Image& picture) {
    return MakeIconOrCursor(picture, true);
}

HCURSOR MakeCursor(const Image& picture) {
    return MakeIconOrCursor(picture, false);
}

}  // namespace zepo::ui::win32
