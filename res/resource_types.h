// Resources as data: dialog templates, menus, strings, icons and cursors, in a form every
// window backend reads and a Win32 backend can turn into an in-memory DLGTEMPLATEEX, MENU and
// string table unchanged. Texts are UTF-8 (a Win32 backend converts them to UTF-16 for the
// template); icons and cursors are plain pixels, from which each backend makes its own objects.
//
// The styles, flags and ids a resource carries are Windows' own names and values (namespace
// zepo::win), so that a template reads as its resource script does and a Win32 backend passes
// them through unchanged. The window toolkit speaks the same vocabulary (ui/toolkit/win_types.h
// adds the messages and the rest of what the dialogs are written against).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zepo::win {

using UINT = std::uint32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;

// Command ids the dialog manager itself knows.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// ---- window styles ------------------------------------------------------------------------
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;  // top-level windows only
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;  // top-level windows only
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;

// ---- control styles -----------------------------------------------------------------------
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_TYPEMASK = 0x000F;

inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;

inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
inline constexpr DWORD SS_TYPEMASK = 0x001F;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;

inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;

// ---- menus and fonts ----------------------------------------------------------------------
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_SEPARATOR = 0x0800;

inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE DEFAULT_CHARSET = 1;

}  // namespace zepo::win

namespace zepo::res {

using namespace win;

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

// One picture. Pixels are 0xAARRGGBB, not premultiplied, row by row from the top. Pictures
// stored with 4 or 24 bits per pixel have a transparency mask rather than an alpha channel, so
// their alpha is always 0x00 or 0xFF; only 32-bit pictures have partial alpha.
struct Image {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;  // colour depth of the stored picture: 4, 24 or 32
    int hotSpotX = 0;      // cursors: the pixel that points; icons: 0
    int hotSpotY = 0;
    std::span<const std::uint32_t> argb;

    constexpr std::uint32_t Pixel(int x, int y) const {
        return argb[static_cast<std::size_t>(y * width + x)];
    }
    constexpr bool IsEmpty() const { return width == 0; }
};

// An icon: one picture at several sizes, small to large; the window system takes the size it
// needs.
struct IconResource {
    UINT id = 0;
    std::span<const Image> images;
};

struct CursorResource {
    UINT id = 0;
    Image image;
};

// Everything an application loads by id. The built-in set is res/templates; tests may build
// their own (an empty string 101, say).
struct ResourceSet {
    std::span<const DialogTemplate> dialogs;
    std::span<const MenuResource> menus;
    std::span<const StringResource> strings;
    std::span<const IconResource> icons = {};
    std::span<const CursorResource> cursors = {};

    constexpr const DialogTemplate* FindDialog(UINT id) const { return FindById(dialogs, id); }
    constexpr const MenuResource* FindMenu(UINT id) const { return FindById(menus, id); }
    constexpr const IconResource* FindIcon(UINT id) const { return FindById(icons, id); }
    constexpr const CursorResource* FindCursor(UINT id) const { return FindById(cursors, id); }
    // None when the table has no such string (LoadString answers 0).
    constexpr std::optional<std::string_view> LoadString(UINT id) const {
        const StringResource* s = FindById(strings, id);
        return s != nullptr ? std::optional<std::string_view>(s->text) : std::nullopt;
    }
};

}  // namespace zepo::res
