// The toolkit reads resources in the resource layer's own types (res/resource_types.h), and
// adds what only a window system needs of them: dialog units in pixels.
#pragma once

#include "res/resource_types.h"
#include "ui/toolkit/win_types.h"

namespace zepo::ui {

using res::ControlClass;
using res::ControlTemplate;
using res::CursorResource;
using res::DialogFont;
using res::DialogInitEntry;
using res::DialogInitProperty;
using res::DialogTemplate;
using res::FindById;
using res::IconResource;
using res::Image;
using res::MenuItemResource;
using res::MenuResource;
using res::ResourceSet;
using res::StringResource;
using res::WindowClassName;

// Pixels from dialog units, as MapDialogRect computes them from the dialog font's base units:
// x and widths scale by baseX / 4, y and heights by baseY / 8, each rounded like MulDiv.
struct DialogBaseUnits {
    int x = 0;
    int y = 0;
};
// number * numerator / denominator rounded half away from zero, as the platform's MulDiv.
constexpr int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) {
        return -1;
    }
    const long long product = static_cast<long long>(number) * numerator;
    const long long divisor = denominator < 0 ? -static_cast<long long>(denominator) : denominator;
    const bool negative = (product < 0) != (denominator < 0);
    const long long magnitude = ((product < 0 ? -product : product) + divisor / 2) / divisor;
    return static_cast<int>(negative ? -magnitude : magnitude);
}
// The rectangle in pixels: left/top from x/y, right/bottom from x + cx / y + cy.
constexpr CRect MapDialogRect(const DialogBaseUnits& base, short x, short y, short cx, short cy) {
    const int left = MulDiv(x, base.x, 4);
    const int top = MulDiv(y, base.y, 8);
    return CRect{left, top, left + MulDiv(cx, base.x, 4), top + MulDiv(cy, base.y, 8)};
}

}  // namespace zepo::ui
