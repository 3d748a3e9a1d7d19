// Icons and cursors as Qt objects, built from the pixels of a resource.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QImage>

#include "ui/toolkit/resources.h"

namespace zepo::ui::qt {

QImage ToQImage(const Image& image);
// Every picture of the icon, so the window system picks the size it needs.
QIcon ToQIcon(const IconResource& icon);
// The picture with its hot spot.
QCursor ToQCursor(const CursorResource& cursor);

}  // namespace zepo::ui::qt
