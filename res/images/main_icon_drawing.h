// Icon 128 (IDR_MAINFRAME) as a description that draws at any size. The build draws it once
// (zepo-draw-icon): into the pixels the program carries, the Windows build's icon file and the
// desktop's icon theme files. The program itself never draws it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zepo::res::images {

// How a picture keeps its edges: a transparency mask (every pixel opaque or transparent, as a
// 24-bit icon picture stores it) or an alpha channel (soft edges, 32-bit).
enum class Edges { Mask, Alpha };

// The pixels at `size` x `size`: 0xAARRGGBB, not premultiplied, row by row from the top. Empty
// for a size below 1.
std::vector<std::uint32_t> DrawMainIcon(int size, Edges edges);

// The pictures of icon 128, small to large, as the program and the Windows icon carry them.
struct IconPicture {
    int size;
    int bitsPerPixel;  // 24: with a mask; 32: with an alpha channel
};
inline constexpr std::array<IconPicture, 4> kMainIconPictures{{{16, 24}, {32, 24}, {48, 24}, {128, 32}}};

constexpr Edges EdgesOf(const IconPicture& picture) {
    return picture.bitsPerPixel == 32 ? Edges::Alpha : Edges::Mask;
}

// The sizes of the desktop's icon theme files (hicolor), every one with soft edges: a desktop
// draws them on any background.
inline constexpr std::array<int, 6> kThemeIconSizes{16, 32, 48, 64, 128, 256};

}  // namespace zepo::res::images
