// The icon files the build writes, read back by Qt's own PNG and ICO readers: the desktop's
// icon is the description at every theme size, and the Windows icon file holds the program's
// four pictures with their depths and transparency.
#include "res/images/icon_files.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "res/images/images.h"
#include "res/images/main_icon_drawing.h"

namespace zepo::res::images {
namespace {

std::string ThemePath(int size) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    return std::string(ZEPO_ICON_DIR) + "/" + dir + "/apps/" + ZEPO_ICON_NAME + ".png";
}

// Every pixel of `decoded` (any format) as 0xAARRGGBB against `expected`; transparent pixels
// compare by their alpha only, since a mask keeps no colour for them.
void ExpectSamePixels(const QImage& decoded, int width, int height,
                      const std::vector<std::uint32_t>& expected) {
    ASSERT_EQ(decoded.width(), width);
    ASSERT_EQ(decoded.height(), height);
    const QImage argb = decoded.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t want = expected[static_cast<std::size_t>(y * width + x)];
            const std::uint32_t got = argb.pixel(x, y);
            const bool same = (want >> 24) == 0 ? (got >> 24) == 0 : got == want;
            if (!same && differing++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " instead of "
                              << want;
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(ThemeIcons, EverySizeDecodesToTheDescriptionWithSoftEdges) {
    for (int size : kThemeIconSizes) {
        SCOPED_TRACE(ThemePath(size));
        QImage decoded;
        ASSERT_TRUE(decoded.load(QString::fromStdString(ThemePath(size)), "PNG"));
        ExpectSamePixels(decoded, size, size, DrawMainIcon(size, Edges::Alpha));
    }
}

// The icon file as bytes, and its directory: per entry the width and height (0 for 256), the
// stored bits a pixel and where the bitmap is.
std::vector<unsigned char> IconFileBytes() {
    std::ifstream file(ZEPO_MAIN_ICON_ICO, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
unsigned LittleEndian(const std::vector<unsigned char>& bytes, std::size_t at, int size) {
    unsigned value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
    }
    return value;
}
struct IconEntry {
    int width, height, bitsPerPixel;
    std::size_t offset;
};
std::vector<IconEntry> IconDirectory(const std::vector<unsigned char>& bytes) {
    std::vector<IconEntry> entries;
    if (bytes.size() < 6 || LittleEndian(bytes, 0, 2) != 0 || LittleEndian(bytes, 2, 2) != 1) {
        return entries;  // not an icon file
    }
    for (unsigned i = 0; i < LittleEndian(bytes, 4, 2); ++i) {
        const std::size_t at = 6 + 16 * std::size_t{i};
        const int width = bytes.at(at), height = bytes.at(at + 1);
        entries.push_back({width == 0 ? 256 : width, height == 0 ? 256 : height,
                           static_cast<int>(LittleEndian(bytes, at + 6, 2)),
                           LittleEndian(bytes, at + 12, 4)});
    }
    return entries;
}

TEST(WindowsIcon, HoldsTheProgramsFourPicturesWithTheirDepths) {
    const std::vector<IconEntry> entries = IconDirectory(IconFileBytes());
    const std::span<const Image> pictures = MainIconImages();
    ASSERT_EQ(entries.size(), pictures.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].width, pictures[i].width);
        EXPECT_EQ(entries[i].height, pictures[i].height);
        EXPECT_EQ(entries[i].bitsPerPixel, pictures[i].bitsPerPixel);
    }
}

// Qt's reader gives the colours (and the 32-bit picture's alpha), premultiplied. This Qt leaves
// the mask of 24-bit pictures unapplied, so their transparent pixels are checked in the mask
// below instead.
TEST(WindowsIcon, ColoursDecodeToTheProgramsPictures) {
    QImageReader reader(QString::fromUtf8(ZEPO_MAIN_ICON_ICO), "ico");
    const std::span<const Image> pictures = MainIconImages();
    ASSERT_EQ(reader.imageCount(), static_cast<int>(pictures.size())) << reader.errorString().toStdString();
    for (int i = 0; i < reader.imageCount(); ++i) {
        const Image& picture = pictures[static_cast<std::size_t>(i)];
        SCOPED_TRACE(picture.width);
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage decoded = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(decoded.size(), QSize(picture.width, picture.height));
        int differing = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const QRgb want = picture.Pixel(x, y);
                if (qAlpha(want) != 0 && decoded.pixel(x, y) != qPremultiply(want) && differing++ < 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << decoded.pixel(x, y)
                                  << " instead of " << qPremultiply(want);
                }
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// The AND mask after each bitmap: rows bottom up, one bit a pixel from the left, padded to four
// bytes; a set bit is a transparent pixel.
TEST(WindowsIcon, TheMaskIsEveryPicturesTransparency) {
    const std::vector<unsigned char> bytes = IconFileBytes();
    const std::vector<IconEntry> entries = IconDirectory(bytes);
    const std::span<const Image> pictures = MainIconImages();
    ASSERT_EQ(entries.size(), pictures.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Image& picture = pictures[i];
        SCOPED_TRACE(picture.width);
        const auto width = static_cast<std::size_t>(picture.width);
        const std::size_t colourRow =
            (width * static_cast<std::size_t>(entries[i].bitsPerPixel) / 8 + 3) / 4 * 4;
        const std::size_t maskRow = (width + 31) / 32 * 4;
        const std::size_t mask = entries[i].offset + LittleEndian(bytes, entries[i].offset, 4) +
                                 colourRow * static_cast<std::size_t>(picture.height);
        int differing = 0;
        for (int y = 0; y < picture.height; ++y) {
            const std::size_t row = mask + maskRow * static_cast<std::size_t>(picture.height - 1 - y);
            for (int x = 0; x < picture.width; ++x) {
                const bool masked =
                    (bytes.at(row + static_cast<std::size_t>(x) / 8) & (0x80 >> (x % 8))) != 0;
                differing += masked != (qAlpha(picture.Pixel(x, y)) == 0) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// What the icons do not exercise: runs longer than one match, distances across rows, bytes
// of every value (the nine-bit codes), and a picture of one pixel.
TEST(PngEncoding, RunsNoiseAndTinyPicturesDecodeUnchanged) {
    std::mt19937 random(12345);
    struct Case {
        const char* name;
        int width, height;
        std::function<std::uint32_t(int x, int y)> pixel;
    };
    const Case cases[] = {
        {"one pixel", 1, 1, [](int, int) { return 0x80FF8000u; }},
        {"noise", 97, 13, [&](int, int) { return static_cast<std::uint32_t>(random()); }},
        {"long runs", 700, 3,
         [](int x, int y) { return x < 650 ? 0xFF102030u : 0xFF000000u + static_cast<std::uint32_t>(y); }},
        {"stripes", 300, 40, [](int x, int y) { return (x / 7 + y) % 3 == 0 ? 0xFFFFFFFFu : 0x00000000u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                pixels.push_back(c.pixel(x, y));
            }
        }
        const Bytes png = EncodePng(Image{c.width, c.height, 32, 0, 0, pixels});
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(
            QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size())),
            "PNG"));
        // Every colour matters here, transparent or not: PNG keeps them.
        ASSERT_EQ(decoded.size(), QSize(c.width, c.height));
        const QImage argb = decoded.convertToFormat(QImage::Format_ARGB32);
        int differing = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                differing += argb.pixel(x, y) != pixels[static_cast<std::size_t>(y * c.width + x)] ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
}  // namespace zepo::res::images
