// Cursor 139 (IDC_LINK_CURSOR), drawn pixel by pixel: a white hand with a dark outline pointing
// up with its index finger, above a navy cuff. Every colour is one of the 16 standard colours,
// so the picture is a true 16-colour cursor; '.' is transparent (the mask).
#include <array>
#include <string_view>

#include "res/images/images.h"

namespace zepo::res::images {
namespace {

constexpr int kSize = 32;
constexpr int kHotSpotX = 12;  // the top of the index finger
constexpr int kHotSpotY = 1;

// clang-format off
constexpr std::array<std::string_view, kSize> kHand = {
    //          1111111111222222222233
    //01234567890123456789012345678901
    "................................",  //  0
    "...........###..................",  //  1  fingertip: the hot spot is (12, 1)
    "..........#WWW#.................",  //  2
    "..........#WWW#.................",  //  3
    "..........#WWW#.................",  //  4
    "..........#WWW#.................",  //  5
    "..........#WWW#.................",  //  6
    "..........#WWW#.................",  //  7
    "..........#WWW####..............",  //  8  the folded fingers' knuckles
    "..........#WWW#WWW####..........",  //  9
    "..........#WWW#WWW#WWW#.........",  // 10
    "..........#WWW#WWW#WWW###.......",  // 11
    "......#####WWW#WWW#WWW#WW#......",  // 12  thumb
    ".....#WWWW#WWW#WWW#WWW#WW#......",  // 13
    ".....#WWWW#WWWSWWWSWWWSWW#......",  // 14
    ".....#WWWWWWWWWWWWWWWWWWW#......",  // 15  palm
    "......#WWWWWWWWWWWWWWWWWW#......",  // 16
    "......#WWWWWWWWWWWWWWWWWW#......",  // 17
    ".......#WWWWWWWWWWWWWWWWW#......",  // 18
    ".......#WWWWWWWWWWWWWWWWW#......",  // 19
    "........#WWWWWWWWWWWWWWWW#......",  // 20
    ".........#WWWWWWWWWWWWWWW#......",  // 21
    "..........#WWWWWWWWWWWWW#.......",  // 22  wrist
    "..........#WWWWWWWWWWWWW#.......",  // 23
    ".........#################......",  // 24  cuff
    ".........#BBBBBBBBBBBBBBB#......",  // 25
    ".........#NNNNNNNNNNNNNNN#......",  // 26
    ".........#NNNNNNNNNNNNNNN#......",  // 27
    ".........#NNNNNNNNNNNNNNN#......",  // 28
    ".........#NNNNNNNNNNNNNNN#......",  // 29
    ".........#################......",  // 30
    "................................",  // 31
};
// clang-format on

constexpr bool AllRowsFullWidth() {
    for (std::string_view row : kHand) {
        if (row.size() != kSize) {
            return false;
        }
    }
    return true;
}
static_assert(AllRowsFullWidth(), "every row of the hand is 32 pixels wide");

// The palette characters and their colours (all from the standard 16-colour palette).
constexpr std::uint32_t ColourOf(char c) {
    switch (c) {
        case '#':
            return 0xFF000000;  // black outline
        case 'W':
            return 0xFFFFFFFF;  // white
        case 'S':
            return 0xFF808080;  // grey crease
        case 'N':
            return 0xFF000080;  // navy
        case 'B':
            return 0xFF0000FF;  // blue rim of the cuff
        default:
            return 0x00000000;  // transparent
    }
}

constexpr std::array<std::uint32_t, kSize* kSize> kHandPixels = [] {
    std::array<std::uint32_t, kSize * kSize> pixels{};
    std::size_t i = 0;
    for (std::string_view row : kHand) {
        for (char c : row) {
            pixels[i++] = ColourOf(c);
        }
    }
    return pixels;
}();

}  // namespace

Image LinkCursor() {
    return Image{kSize, kSize, 4, kHotSpotX, kHotSpotY, kHandPixels};
}

}  // namespace zepo::res::images
