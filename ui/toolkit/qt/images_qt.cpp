/*
 * Copies resource images into QImage pixel by pixel, then wraps them as the window icon and the
 * link cursor.
 */
#include "ui/toolkit/qt/images_qt.h"

#include <QPixmap>

namespace zepo::ui::qt {

QImage ToQImage(const res::images::Image& image) {
    QImage result(image.width, image.height, QImage::Format_ARGB32);
    for (int y = 0; y < image.height; ++y) {
        // The row address comes from scanLine, so the copy assumes nothing about the spacing
        // between rows; ARGB32 stores one QRgb per pixel.
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < image.width; ++x) {
            line[x] = image.Pixel(x, y);  // both are 0xAARRGGBB, not premultiplied
        }
    }
    return result;
}

QIcon MainIcon() {
    QIcon icon;
    for (const res::images::Image& image : res::images::MainIconImages()) {
        icon.addPixmap(QPixmap::fromImage(ToQImage(image)));
    }
    return icon;
}

QCursor LinkCursor() {
    const res::images::Image hand = res::images::LinkCursor();
    return QCursor(QPixmap::fromImage(ToQImage(hand)), hand.hotSpotX, hand.hotSpotY);
}

}  // namespace zepo::ui::qt
