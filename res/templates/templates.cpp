// The dialog templates, menu and string table as data, in template order, and the set of every
// built-in resource with the pictures of res/images.
#include <array>

#include "res/images/images.h"
#include "res/templates/builtin_resources.h"

namespace zepo::res {
namespace {

// Leaves out WS_VISIBLE, so a control with this style is in the template and FindControl finds it,
// but ControlTemplate::Visible() is false for it. OK, Cancel and the key and command controls of
// template 102 are hidden this way.
constexpr DWORD kChild = WS_CHILD;
constexpr DWORD kShown = WS_CHILD | WS_VISIBLE;
// Comes to 0x40810081: WS_CHILD 0x40000000, WS_BORDER 0x00800000, WS_TABSTOP 0x00010000,
// ES_AUTOHSCROLL 0x0080 and ES_CENTER 0x0001. The edit IDC_KEY_TEXT spells out its own style
// because it is not centred.
constexpr DWORD kHiddenEditStyle = kChild | ES_CENTER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// ---- template 102: the main dialog ------------------------------------------------------
constexpr std::array<ControlTemplate, 26> kControlDialogControls{{
    {IDOK, ControlClass::Button, "确定", 162, 39, 15, 6, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDCANCEL, ControlClass::Button, "取消", 182, 41, 7, 6, kChild | WS_TABSTOP},
    {IDC_DEVICE_LIST, ControlClass::ListBox, "", 11, 55, 250, 162,
     kShown | LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP},
    {IDC_STATIC, ControlClass::Static, "Click on devices below to select", 11, 26, 120, 12,
     kShown | SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | WS_GROUP},
    {IDC_OUTPUT_LABEL, ControlClass::Static, "&Output MIDI devices", 12, 40, 141, 12,
     kShown | SS_LEFT | SS_NOTIFY | SS_CENTERIMAGE | WS_GROUP},
    {IDC_UPDATE, ControlClass::Button, "&Update ZEPO_KQ Device", 188, 45, 22, 7, kChild | WS_TABSTOP},
    {IDC_COMMON_DIALOG, ControlClass::ActiveX, "", 29, 116, 18, 14, kShown | WS_TABSTOP, 0,
     kCommonDialogClassId},
    {IDC_KEY_TEXT, ControlClass::Edit, "", 33, 132, 133, 18,
     kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {IDC_PRESS_KEY, ControlClass::Button, "Press Key", 40, 144, 59, 19, kChild | WS_TABSTOP},
    {IDC_PROGRESS, ControlClass::ProgressBar, "Progress1", 207, 52, 11, 7, kChild | WS_BORDER},
    {IDC_COMMAND, ControlClass::Edit, "", 80, 138, 25, 14, kHiddenEditStyle},
    {IDC_PARA1, ControlClass::Edit, "", 77, 141, 25, 14, kHiddenEditStyle},
    {IDC_PARA2, ControlClass::Edit, "", 93, 151, 25, 14, kHiddenEditStyle},
    {IDC_INTERVAL, ControlClass::Edit, "", 119, 147, 46, 14, kHiddenEditStyle},
    {IDC_STATIC, ControlClass::Static, "Command  Para1   Para2    Interval(MS)", 222, 53, 10, 8,
     kChild | SS_LEFT | WS_GROUP},
    {IDC_CIRCLE, ControlClass::Button, "Circle", 242, 54, 6, 6, kChild | WS_TABSTOP},
    {IDC_CLOSE_DEVICE, ControlClass::Button, "Close Device", 105, 132, 58, 19, kChild | WS_TABSTOP},
    {IDC_SET_CIRCLE_TIMES, ControlClass::Button, "Set Circle Times", 58, 138, 102, 8,
     kChild | BS_AUTOCHECKBOX | WS_TABSTOP},
    {IDC_SET_CHANNEL, ControlClass::Button, "&Set Channel", 8, 7, 51, 11, kShown | WS_TABSTOP},
    {IDC_AUTO_SEARCH, ControlClass::Button, "&Auto Search", 59, 7, 51, 11, kShown | WS_TABSTOP},
    {IDC_AUTO_CHANGE, ControlClass::Button, "Auto &Change", 110, 7, 51, 11, kShown | WS_TABSTOP},
    {IDC_RF_ON, ControlClass::Button, "RF &ON", 161, 7, 51, 11, kShown | WS_TABSTOP},
    {IDC_RF_OFF, ControlClass::Button, "RF O&FF", 212, 7, 51, 11, kShown | WS_TABSTOP},
    {IDC_STATIC, ControlClass::Static, "Copyright (C) 2024 ZEPO", 10, 224, 114, 12,
     kShown | SS_LEFT | SS_CENTERIMAGE | WS_GROUP},
    {IDC_STATIC, ControlClass::Static, "All rights reserved.", 25, 236, 74, 12,
     kShown | SS_LEFT | SS_CENTERIMAGE | WS_GROUP},
    {IDC_WEB_LINK, ControlClass::Static, kWebAddress, 193, 232, 67, 8,
     kShown | SS_RIGHT | SS_CENTERIMAGE | WS_GROUP},
}};

// DialogInitEntry keeps only a span of these pairs, so the array has to have static storage and
// stand before kControlDialogInit.
constexpr std::array<DialogInitProperty, 2> kCommonDialogProperties{{
    {"DialogTitle", kUpdateFileDialogTitle},
    {"Filter", kUpdateFileFilter},
}};
// Nothing but the id ties this entry to its control: IDC_COMMON_DIALOG has to be the id of the
// ActiveX row in kControlDialogControls as well. Change both together, or the saved state belongs
// to no control.
constexpr std::array<DialogInitEntry, 1> kControlDialogInit{{
    {IDC_COMMON_DIALOG, kDlgInitActiveXState, kCommonDialogProperties},
}};

// ---- template 100: the About box --------------------------------------------------------
// The fifth static names the MIDI service in use, in the text column under the copyright; the
// box is taller by its height.
constexpr std::array<ControlTemplate, 5> kAboutControls{{
    {IDC_STATIC, ControlClass::Static, "", 11, 11, 20, 20, kShown | SS_ICON, 0, {}, IDR_MAINFRAME},
    {IDC_STATIC, ControlClass::Static, "ZEPO_KQ_Update Ver 1.0", 40, 10, 119, 8,
     kShown | SS_NOPREFIX | WS_GROUP},
    {IDC_STATIC, ControlClass::Static, "Copyright (C) 2024", 40, 25, 119, 8, kShown | WS_GROUP},
    {IDOK, ControlClass::Button, "OK", 178, 7, 50, 14, kShown | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
    {IDC_ABOUT_MIDI_SERVICE, ControlClass::Static, "", 40, 40, 188, 32,
     kShown | SS_LEFT | SS_NOPREFIX | WS_GROUP},
}};

// ---- template 137: Set Channel ----------------------------------------------------------
constexpr std::array<ControlTemplate, 3> kSetChannelControls{{
    {IDOK, ControlClass::Button, "OK", 52, 47, 26, 11, kShown | BS_DEFPUSHBUTTON},
    {IDC_CHANNEL, ControlClass::Edit, "", 7, 24, 71, 13, kShown | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    {IDC_STATIC, ControlClass::Static, "Channel:", 7, 7, 43, 11,
     kShown | SS_LEFT | WS_GROUP | SS_CENTERIMAGE},
}};

// The order is fixed: the accessors at the end of the file index this table by position, while
// FindDialog searches it by id. The values are positional too, in the order of DialogTemplate's
// fields. Only template 102 gives the last one, initData; for the others it stays an empty span.
// Control ids need to be distinct only within one template: 1004 is IDC_KEY_TEXT in 102 and
// IDC_CHANNEL in 137. IDC_STATIC repeats even within one, so FindControl(-1) on 102 gives just the
// first such row, "Click on devices below to select".
constexpr std::array<DialogTemplate, 3> kDialogs{{
    {IDD_ABOUTBOX,
     false,
     "About ZEPO_KQ_UPDATE",
     0,
     0,
     235,
     80,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
     0,
     kResourceLanguage,
     {"宋体", 9, FW_NORMAL, 0, DEFAULT_CHARSET},
     kAboutControls},
    {IDD_CONTROL_DIALOG,
     true,
     "ZEPO-Control",
     0,
     0,
     277,
     257,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT,
     WS_EX_APPWINDOW,
     kResourceLanguage,
     {"Trebuchet MS", 10, FW_NORMAL, 0, DEFAULT_CHARSET},
     kControlDialogControls,
     kControlDialogInit},
    {IDD_SET_CHANNEL,
     false,
     "Set Channel",
     0,
     0,
     88,
     67,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
     0,
     kResourceLanguage,
     {"System", 10, FW_NORMAL, 0, DEFAULT_CHARSET},
     kSetChannelControls},
}};

// ---- menu 136 and the string table ------------------------------------------------------
constexpr std::array<MenuItemResource, 6> kControlMenuItems{{
    {65535, "", MF_STRING},
    {ID_SET_CHANNEL, "(&S) Set Channel", MF_STRING},
    {ID_AUTO_SEARCH, "(&A) Auto Search", MF_STRING},
    {ID_AUTO_CHANGE, "(&C) Auto Change", MF_STRING},
    {ID_RF_ON, "(&O) RF ON", MF_STRING},
    {ID_RF_OFF, "(&F) RF OFF", MF_STRING},
}};
// ControlMenu() returns element 0, so menu 136 has to stay first if another is added. The items
// are held as a span over kControlMenuItems, in the order of that array.
constexpr std::array<MenuResource, 1> kMenus{{{IDR_CONTROL_MENU, kResourceLanguage, kControlMenuItems}}};

// The only string: LoadString(101) gives this text and any other id gives nullopt, which differs
// from a string that is present but empty.
constexpr std::array<StringResource, 1> kStrings{{{IDS_ABOUTBOX, "About ZEPO_Update(&A)..."}}};

}  // namespace

// Puts the set together on the first call and returns the same object from then on. The language
// makes the initialisation of these local statics happen once, even when several threads call at
// the same time.
const ResourceSet& BuiltInResources() {
    // IconResource holds a span and not the pictures, so the images behind MainIconImages() have
    // to live as long as this set does.
    static const std::array<IconResource, 1> icons{{{IDR_MAINFRAME, images::MainIconImages()}}};
    // The Image is stored by value here, but its argb member is still a span over pixels kept
    // elsewhere.
    static const std::array<CursorResource, 1> cursors{{{IDC_LINK_CURSOR, images::LinkCursor()}}};
    // Has to follow icons and cursors, since it takes spans over both. They are static for the
    // same reason: as plain locals they would be gone on return and leave the set with dangling
    // spans. The dialogs, menus and strings are constexpr tables at namespace scope and need no
    // such care.
    static const ResourceSet builtIn{kDialogs, kMenus, kStrings, icons, cursors};
    return builtIn;
}
// This and the accessors below return a reference straight into the constant tables, valid for the
// whole run and never null. They do not go through BuiltInResources(), so calling them does not
// touch the icon or cursor pictures.
const DialogTemplate& AboutBoxTemplate() {
    return kDialogs[0];
}
// Position 1 holds IDD_CONTROL_DIALOG, the only template here that is extended and carries
// initialisation data.
const DialogTemplate& ControlDialogTemplate() {
    return kDialogs[1];
}
const DialogTemplate& SetChannelTemplate() {
    return kDialogs[2];
}
const MenuResource& ControlMenu() {
    return kMenus[0];
}

}  // namespace zepo::res
