// The icon and cursor pictures: sizes, depths and the properties a backend relies on; the
// icon's pictures are its description drawn at build time.
#include "res/images/images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "res/images/main_icon_drawing.h"

namespace zepo::res::images {
namespace {

std::uint32_t Alpha(std::uint32_t argb) {
    return argb >> 24;
}

bool IsStandard16Colour(std::uint32_t argb) {
    static const std::set<std::uint32_t> kPalette = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
        0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    return kPalette.count(argb & 0xFFFFFF) == 1;
}

TEST(LinkCursor, Is32By32SixteenColoursWithHotSpotAtTheFingertip) {
    const Image cursor = LinkCursor();
    ASSERT_EQ(cursor.width, 32);
    ASSERT_EQ(cursor.height, 32);
    EXPECT_EQ(cursor.bitsPerPixel, 4);
    EXPECT_EQ(cursor.hotSpotX, 12);
    EXPECT_EQ(cursor.hotSpotY, 1);
    ASSERT_EQ(cursor.argb.size(), 32u * 32u);
    // The hot spot is on the finger's dark outline, with nothing above it: it is the tip.
    EXPECT_EQ(cursor.Pixel(12, 1), 0xFF000000u);
    EXPECT_EQ(Alpha(cursor.Pixel(12, 0)), 0u);
    EXPECT_EQ(Alpha(cursor.Pixel(11, 1)), 0xFFu);
    EXPECT_EQ(Alpha(cursor.Pixel(10, 1)), 0u);
}

TEST(LinkCursor, UsesOnlyTheStandardColoursAndAMask) {
    const Image cursor = LinkCursor();
    for (std::uint32_t p : cursor.argb) {
        ASSERT_TRUE(Alpha(p) == 0 || Alpha(p) == 0xFF) << std::hex << p;
        if (Alpha(p) == 0xFF) {
            ASSERT_TRUE(IsStandard16Colour(p)) << std::hex << p;
        }
    }
}

TEST(LinkCursor, IsAWhiteHandAboveANavyCuff) {
    const Image cursor = LinkCursor();
    auto rowHas = [&](int y, std::uint32_t colour) {
        for (int x = 0; x < cursor.width; ++x) {
            if (cursor.Pixel(x, y) == colour) {
                return true;
            }
        }
        return false;
    };
    int lowestWhite = -1, firstNavy = -1;
    for (int y = 0; y < cursor.height; ++y) {
        if (rowHas(y, 0xFFFFFFFF)) {
            lowestWhite = y;
        }
        if (firstNavy < 0 && rowHas(y, 0xFF000080)) {
            firstNavy = y;
        }
    }
    ASSERT_GE(firstNavy, 0);
    EXPECT_LT(lowestWhite, firstNavy);
    // The finger below the tip is white inside its outline.
    EXPECT_EQ(cursor.Pixel(12, 4), 0xFFFFFFFFu);
}

TEST(MainIcon, HasTheFourSizesWithTheirDepths) {
    const std::span<const Image> images = MainIconImages();
    ASSERT_EQ(images.size(), 4u);
    const int sizes[] = {16, 32, 48, 128};
    const int depths[] = {24, 24, 24, 32};
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(images[i].width, sizes[i]);
        EXPECT_EQ(images[i].height, sizes[i]);
        EXPECT_EQ(images[i].bitsPerPixel, depths[i]);
        EXPECT_EQ(images[i].argb.size(), static_cast<std::size_t>(sizes[i] * sizes[i]));
    }
}

// The build drew the program's pictures from the description as it stands: a generator that
// wrote stale, shifted or wrongly edged pixels shows here.
TEST(MainIcon, IsTheDescriptionDrawnAtBuildTime) {
    const std::span<const Image> images = MainIconImages();
    ASSERT_EQ(images.size(), kMainIconPictures.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const IconPicture& picture = kMainIconPictures[i];
        SCOPED_TRACE(picture.size);
        const std::vector<std::uint32_t> drawn = DrawMainIcon(picture.size, EdgesOf(picture));
        EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), images[i].argb.begin(), images[i].argb.end()));
    }
}

TEST(MainIcon, TwentyFourBitPicturesHaveOnlyAMask) {
    for (const Image& icon : MainIconImages().first(3)) {
        const int size = icon.width;
        SCOPED_TRACE(size);
        EXPECT_TRUE(std::all_of(icon.argb.begin(), icon.argb.end(),
                                [](std::uint32_t p) { return Alpha(p) == 0 || Alpha(p) == 0xFF; }));
        // Opaque in the middle, transparent in the rounded-off corner.
        EXPECT_EQ(Alpha(icon.Pixel(size / 2, size / 2)), 0xFFu);
        EXPECT_EQ(Alpha(icon.Pixel(0, 0)), 0u);
    }
}

TEST(MainIcon, TheLargePictureHasSoftEdges) {
    const Image& icon = MainIconImages().back();
    const auto partial = std::count_if(icon.argb.begin(), icon.argb.end(),
                                       [](std::uint32_t p) { return Alpha(p) > 0 && Alpha(p) < 0xFF; });
    EXPECT_GT(partial, 0);
    EXPECT_EQ(Alpha(icon.Pixel(0, 0)), 0u);
    EXPECT_EQ(Alpha(icon.Pixel(64, 64)), 0xFFu);
}

// The icon theme wants sizes the program does not carry: the description draws them as well.
TEST(MainIconDescription, DrawsAnySizeAndNothingBelowOne) {
    for (int size : {24, 64, 256}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint32_t> soft = DrawMainIcon(size, Edges::Alpha);
        ASSERT_EQ(soft.size(), static_cast<std::size_t>(size * size));
        const auto at = [&](int x, int y) { return soft[static_cast<std::size_t>(y * size + x)]; };
        EXPECT_EQ(Alpha(at(0, 0)), 0u);
        EXPECT_EQ(Alpha(at(size / 2, size / 2)), 0xFFu);
        EXPECT_TRUE(std::any_of(soft.begin(), soft.end(),
                                [](std::uint32_t p) { return Alpha(p) > 0 && Alpha(p) < 0xFF; }));
        const std::vector<std::uint32_t> masked = DrawMainIcon(size, Edges::Mask);
        EXPECT_TRUE(std::all_of(masked.begin(), masked.end(),
                                [](std::uint32_t p) { return Alpha(p) == 0 || Alpha(p) == 0xFF; }));
    }
    for (int size : {0, -1}) {
        EXPECT_TRUE(DrawMainIcon(size, Edges::Alpha).empty()) << size;
    }
}

}  // namespace
}  // namespace zepo::res::images
