// Icon 128 and cursor 139 as Qt objects, built from the pixels in res/images.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QImage>

#include "res/images/images.h"

namespace zepo::ui::qt {

QImage ToQImage(const res::images::Image& image);
// Every size of icon 128, so the window system picks the one it needs.
QIcon MainIcon();
// The hand with its hot spot (12, 1).
QCursor LinkCursor();

}  // namespace zepo::ui::qt
