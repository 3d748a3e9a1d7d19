/*
 * Turns resource pictures into Qt objects. ToQImage copies the pixels row by row; the icon and
 * cursor makers pass its result through QPixmap, so the QGuiApplication must exist before either
 * is called.
 */
#include "ui/toolkit/qt/images_qt.h"

#include <QPixmap>

namespace zepo::ui::qt {

QImage ToQImage(const Image& image) {
    QImage result(image.width, image.height, QImage::Format_ARGB32);
    for (int y = 0; y < image.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < image.width; ++x) {
            line[x] = image.Pixel(x, y);  // both are 0xAARRGGBB, not premultiplied
        }
    }
    return result;
}

QIcon ToQIcon(const IconResource& icon) {
    QIcon result;
    for (const Image& image : icon.images) {
        result.addPixmap(QPixmap::fromImage(ToQImage(image)));
    }
    // An icon resource without images gives a null QIcon.
    return result;
}

QCursor ToQCursor(const CursorResource& cursor) {
    const Image& image = cursor.image;
    return QCursor(QPixmap::fromImage(ToQImage(image)), image.hotSpotX, image.hotSpotY);
}

}  // namespace zepo::ui::qt
