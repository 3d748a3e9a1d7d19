// Our spelling of the system's vocabulary (ui/toolkit/win_types.h, res/resource_types.h) has
// the system's values, so that the Win32 backend can hand every style, message and flag to the
// system unchanged. Checked against the system's own headers.
#include <gtest/gtest.h>

#include <string>

#include "ui/toolkit/resources.h"
#include "ui/toolkit/win_types.h"

// Every name both spell, listed once and expanded twice: before the system's headers, where
// each is ours, and after, where each is the system's macro.
// clang-format off
#define ZEPO_SHARED_NAMES(X) \
    X(BM_GETCHECK) X(BM_SETCHECK) X(BN_CLICKED) X(BS_AUTOCHECKBOX) X(BS_CHECKBOX) X(BS_DEFPUSHBUTTON) \
    X(BS_PUSHBUTTON) X(BS_TYPEMASK) X(DEFAULT_CHARSET) X(DS_MODALFRAME) X(DS_SETFONT) X(EM_GETLINE) \
    X(EM_SETSEL) X(ES_AUTOHSCROLL) X(ES_CENTER) X(ES_LEFT) X(ES_MULTILINE) X(ES_RIGHT) X(FALSE) X(FW_BOLD) \
    X(FW_NORMAL) X(ICON_BIG) X(ICON_SMALL) X(IDCANCEL) X(IDOK) X(LBN_SELCHANGE) X(LBS_NOINTEGRALHEIGHT) \
    X(LBS_NOTIFY) X(LBS_SORT) X(LB_ADDSTRING) X(LB_ERR) X(LB_GETCOUNT) X(LB_GETCURSEL) X(LB_GETTEXT) \
    X(LB_GETTEXTLEN) X(LB_SETCURSEL) X(LF_FACESIZE) X(MB_ICONERROR) X(MB_ICONEXCLAMATION) \
    X(MB_ICONINFORMATION) X(MB_ICONQUESTION) X(MB_OK) X(MF_SEPARATOR) X(MF_STRING) X(MK_CONTROL) \
    X(MK_LBUTTON) X(MK_MBUTTON) X(MK_RBUTTON) X(MK_SHIFT) X(PBM_DELTAPOS) X(PBM_GETPOS) X(PBM_SETPOS) \
    X(PBM_SETRANGE) X(PBM_SETSTEP) X(PBM_STEPIT) X(SC_CLOSE) X(SC_MINIMIZE) X(SC_MOVE) X(SC_RESTORE) \
    X(SC_SIZE) X(SM_CXICON) X(SM_CYICON) X(SS_CENTER) X(SS_CENTERIMAGE) X(SS_ICON) X(SS_LEFT) \
    X(SS_LEFTNOWORDWRAP) X(SS_NOPREFIX) X(SS_NOTIFY) X(SS_RIGHT) X(SS_TYPEMASK) X(SW_HIDE) \
    X(SW_PARENTCLOSING) X(SW_PARENTOPENING) X(SW_RESTORE) X(SW_SHOW) X(SW_SHOWMINIMIZED) X(SW_SHOWNORMAL) \
    X(TRUE) X(USER_TIMER_MAXIMUM) X(USER_TIMER_MINIMUM) X(WM_CLOSE) X(WM_COMMAND) X(WM_DESTROY) \
    X(WM_GETFONT) X(WM_HELP) X(WM_ICONERASEBKGND) X(WM_INITDIALOG) X(WM_LBUTTONDBLCLK) X(WM_LBUTTONDOWN) \
    X(WM_LBUTTONUP) X(WM_MOUSEMOVE) X(WM_PAINT) X(WM_QUERYDRAGICON) X(WM_SETCURSOR) X(WM_SETFONT) \
    X(WM_SETICON) X(WM_SHOWWINDOW) X(WM_SYSCOMMAND) X(WM_TIMER) X(WM_USER) X(WS_BORDER) X(WS_CAPTION) \
    X(WS_CHILD) X(WS_DISABLED) X(WS_DLGFRAME) X(WS_EX_APPWINDOW) X(WS_GROUP) X(WS_HSCROLL) \
    X(WS_MAXIMIZEBOX) X(WS_MINIMIZE) X(WS_MINIMIZEBOX) X(WS_POPUP) X(WS_SYSMENU) X(WS_TABSTOP) \
    X(WS_THICKFRAME) X(WS_VISIBLE) X(WS_VSCROLL)
// clang-format on

namespace {

struct Named {
    const char* name;
    long long value;
};

#define ZEPO_OUR_VALUE(name) Named{#name, static_cast<long long>(::zepo::ui::name)},
constexpr Named kOurs[] = {ZEPO_SHARED_NAMES(ZEPO_OUR_VALUE)};
#undef ZEPO_OUR_VALUE
const long long kOurArrowCursor = ::zepo::ui::IDC_ARROW;

}  // namespace

// Last: see windows_api.h.
#include "ui/toolkit/win32/windows_api.h"

namespace {

#define ZEPO_SYSTEM_VALUE(name) static_cast<long long>(name),
constexpr long long kSystems[] = {ZEPO_SHARED_NAMES(ZEPO_SYSTEM_VALUE)};
#undef ZEPO_SYSTEM_VALUE

TEST(Win32Vocabulary, OurValuesAreTheSystems) {
    static_assert(std::size(kOurs) == std::size(kSystems));
    for (std::size_t i = 0; i < std::size(kOurs); ++i) {
        EXPECT_EQ(kOurs[i].value, kSystems[i]) << kOurs[i].name;
    }
    EXPECT_EQ(kOurArrowCursor, static_cast<long long>(reinterpret_cast<std::uintptr_t>(IDC_ARROW)));
}

}  // namespace
