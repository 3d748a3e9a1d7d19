// The icon theme's PNG files, decoded by Qt's PNG reader, are the program's own pictures pixel
// for pixel: the file a desktop shows is the icon the windows carry.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <string>

#include "res/images/images.h"

namespace zepo::res::images {
namespace {

std::string IconPath(int size) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    return std::string(ZEPO_ICON_DIR) + "/" + dir + "/apps/" + ZEPO_ICON_NAME + ".png";
}

TEST(IconPng, EverySizeDecodesToTheProgramsPicture) {
    for (const Image& expected : MainIconImages()) {
        const int size = expected.width;
        SCOPED_TRACE(IconPath(size));
        QImage decoded;
        ASSERT_TRUE(decoded.load(QString::fromStdString(IconPath(size)), "PNG"));
        ASSERT_EQ(decoded.width(), expected.width);
        ASSERT_EQ(decoded.height(), expected.height);
        // Qt's unpremultiplied 32-bit format is 0xAARRGGBB, as the pictures are.
        const QImage argb = decoded.convertToFormat(QImage::Format_ARGB32);
        int differing = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                if (argb.pixel(x, y) != expected.Pixel(x, y) && differing++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << argb.pixel(x, y)
                                  << " instead of " << expected.Pixel(x, y);
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
}  // namespace zepo::res::images
