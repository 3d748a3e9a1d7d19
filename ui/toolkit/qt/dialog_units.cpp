/*
 * Measures a font to get its base units, then scales coordinates through MulDiv, so rounding and
 * overflow follow one rule.
 */
#include "ui/toolkit/qt/dialog_units.h"

#include <QFontMetrics>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace zepo::ui::qt {

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) {
        return -1;
    }
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    // Half the divisor is added to the magnitude and the sign put back later, so both signs round
    // alike: -7 × 6 / 4 gives (42 + 2) / 4 = 11, then -11.
    const std::int64_t magnitude =
        (std::llabs(product) + std::llabs(denominator) / 2) / std::llabs(denominator);
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > INT_MAX || result < INT_MIN) {
        return -1;
    }
    return static_cast<int>(result);
}

BaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // A total advance of 358 gives an average of 358 / 26 = 13, then (13 + 1) / 2 = 7.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect DialogToPixels(const QRect& dialogUnits, BaseUnits base) {
    return {MulDiv(dialogUnits.x(), base.x, 4), MulDiv(dialogUnits.y(), base.y, 8),
            MulDiv(dialogUnits.width(), base.x, 4), MulDiv(dialogUnits.height(), base.y, 8)};
}

QSize DialogToPixels(const QSize& dialogUnits, BaseUnits base) {
    return {MulDiv(dialogUnits.width(), base.x, 4), MulDiv(dialogUnits.height(), base.y, 8)};
}

}  // namespace zepo::ui::qt
