// Fonts named by the templates, made reproducible: a face this machine lacks is replaced by one
// pinned face rather than whatever the font configuration picks, so dialog units (and with
// them every control's geometry) come out the same on every machine that has the pinned face.
#pragma once

#include <QFont>
#include <QString>

namespace zepo::ui::qt {

// The face used when a template's face is missing ("Trebuchet MS", "System" and "宋体" are
// not in Debian main). fonts-dejavu-core is one of the project's packages.
inline constexpr const char* kPinnedFamily = "DejaVu Sans";

// The face itself when this machine has it, else kPinnedFamily.
QString PinnedFamily(const QString& face);

// Pixels of a character height of `points` at 96 logical pixels per inch, as the platform
// turns a template's point size into a font height (10 pt: 13 px).
int PointsToPixels(int points);

// A template's dialog font: the face (or its pinned stand-in) at the template's point size,
// normal weight, upright.
QFont DialogFont(const QString& face, int points);

}  // namespace zepo::ui::qt
