// Resources as data: dialog templates, menus and strings, in a form every backend reads and a
// Win32 backend can turn into an in-memory DLGTEMPLATEEX, MENU and string table unchanged.
// Texts are UTF-8 (a Win32 backend converts them to UTF-16 for the template).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "ui/toolkit/win_types.h"

namespace zepo::ui {

// The first of `items` with `id`, in table order: as the platform's lookups find it.
template <class T, class Id>
constexpr const T* FindById(std::span<const T> items, Id id) {
    for (const T& item : items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

enum class ControlClass {
    Button,       // "Button" (atom 0x0080)
    Edit,         // "Edit" (atom 0x0081)
    Static,       // "Static" (atom 0x0082)
    ListBox,      // "ListBox" (atom 0x0083)
    ProgressBar,  // "msctls_progress32"
    ActiveX,      // a hosted ActiveX control; ControlTemplate::classId names it
};

// The window class name as a Win32 template spells it ("{clsid}" for ActiveX controls).
constexpr std::string_view WindowClassName(ControlClass kind, std::string_view classId = {}) {
    switch (kind) {
        case ControlClass::Button:
            return "Button";
        case ControlClass::Edit:
            return "Edit";
        case ControlClass::Static:
            return "Static";
        case ControlClass::ListBox:
            return "ListBox";
        case ControlClass::ProgressBar:
            return "msctls_progress32";
        case ControlClass::ActiveX:
            return classId;
    }
    return {};
}

struct ControlTemplate {
    int id = 0;  // -1 for controls nobody addresses (statics)
    ControlClass kind = ControlClass::Static;
    std::string_view text;
    // Dialog units: x, y, width, height.
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    // Full style, WS_CHILD and WS_VISIBLE included.
    DWORD style = 0;
    DWORD exStyle = 0;
    // For ActiveX controls: "{F9043C85-...}".
    std::string_view classId = {};
    // SS_ICON statics: the icon resource shown.
    UINT iconResource = 0;

    constexpr bool Visible() const { return (style & WS_VISIBLE) != 0; }
    constexpr bool TabStop() const { return (style & WS_TABSTOP) != 0; }
};

struct DialogFont {
    std::string_view face;  // UTF-8
    WORD pointSize = 0;
    WORD weight = 0;  // 0 or FW_NORMAL: normal
    BYTE italic = 0;
    BYTE charSet = DEFAULT_CHARSET;
};

// One entry of a template's dialog-initialisation data (DLGINIT).
struct DialogInitProperty {
    std::string_view name;
    std::string_view value;
};
struct DialogInitEntry {
    int controlId = 0;
    WORD kind = 0;  // 0x0376: an ActiveX control's saved state
    std::span<const DialogInitProperty> properties;
};

struct DialogTemplate {
    UINT id = 0;
    bool extended = false;  // DLGTEMPLATEEX rather than DLGTEMPLATE
    std::string_view caption;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    WORD language = 0;  // LANGID of the resource table
    DialogFont font;
    // Template order: tab order and stacking order.
    std::span<const ControlTemplate> controls;
    std::span<const DialogInitEntry> initData = {};

    // The first control with `controlId` in template order, as GetDlgItem finds it.
    constexpr const ControlTemplate* FindControl(int controlId) const {
        return FindById(controls, controlId);
    }
};

struct MenuItemResource {
    UINT id = 0;
    std::string_view text;
    UINT flags = MF_STRING;
};
struct MenuResource {
    UINT id = 0;
    WORD language = 0;
    std::span<const MenuItemResource> items;  // a flat list, no popups
};

struct StringResource {
    UINT id = 0;
    std::string_view text;
};

// Everything an application loads by id. The built-in set is res/templates; tests may build
// their own (an empty string 101, say).
struct ResourceSet {
    std::span<const DialogTemplate> dialogs;
    std::span<const MenuResource> menus;
    std::span<const StringResource> strings;

    constexpr const DialogTemplate* FindDialog(UINT id) const { return FindById(dialogs, id); }
    constexpr const MenuResource* FindMenu(UINT id) const { return FindById(menus, id); }
    // None when the table has no such string (LoadString answers 0).
    constexpr std::optional<std::string_view> LoadString(UINT id) const {
        const StringResource* s = FindById(strings, id);
        return s != nullptr ? std::optional<std::string_view>(s->text) : std::nullopt;
    }
};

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
