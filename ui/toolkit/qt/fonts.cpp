/*
 * Picks an installed face or the pinned one and sizes fonts in pixels, not points, so the screen's
 * resolution does not change the layout.
 */
#include "ui/toolkit/qt/fonts.h"

#include <QFontDatabase>

#include "ui/toolkit/qt/dialog_units.h"

namespace zepo::ui::qt {

QString PinnedFamily(const QString& face) {
    if (!face.isEmpty() && QFontDatabase::hasFamily(face)) {
        return face;
    }
    return QString::fromLatin1(kPinnedFamily);
}

int PointsToPixels(int points) {
    return MulDiv(points, 96, 72);
}

QFont DialogFont(const QString& face, int points) {
    QFont font(PinnedFamily(face));
    font.setPixelSize(PointsToPixels(points));
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

}  // namespace zepo::ui::qt
