// Dialog units to pixels, the way the dialog manager places controls: base units from the dialog
// font, then every coordinate scaled on its own with MulDiv's rounding.
#pragma once

#include <QFont>
#include <QRect>

namespace zepo::ui::qt {

// (number × numerator) / denominator, rounded half away from zero; -1 for a zero denominator or
// a result outside int, as the platform's MulDiv answers.
int MulDiv(int number, int numerator, int denominator);

// Horizontal and vertical dialog base units of a font, in pixels.
struct BaseUnits {
    int x = 0;
    int y = 0;
    bool operator==(const BaseUnits&) const = default;
};

// Base units from the font's metrics: x is the average width of the 52 Latin letters, halved
// and rounded up as the dialog manager computes it; y is the font's height.
BaseUnits BaseUnitsOf(const QFont& font);

// A rectangle given as x, y, width, height in dialog units, in pixels: x and width scale by
// base x / 4, y and height by base y / 8, each rounded on its own.
QRect DialogToPixels(const QRect& dialogUnits, BaseUnits base);

// Same for a size alone (a dialog's client area).
QSize DialogToPixels(const QSize& dialogUnits, BaseUnits base);

}  // namespace zepo::ui::qt
