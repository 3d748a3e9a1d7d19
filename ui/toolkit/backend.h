// What a window system provides to the toolkit. One Backend per process (passed in, never a
// global); the core classes (CWnd, CDialog, CWinApp) call it, and it delivers every input,
// timer tick and system message back through the window's WindowSink.
//
// Windows and controls are addressed by HWND handles the backend gives out. All calls come
// from the one user-interface thread. See ui/toolkit/README.md for the full contract.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/toolkit/resources.h"
#include "ui/toolkit/win_types.h"

namespace zepo::ui {

// The receiving end of a window: the core's message dispatch (message map, then default
// processing). A backend calls it for every message it delivers.
class WindowSink {
  public:
    virtual ~WindowSink() = default;
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// Keys the dialog manager turns into commands (see TranslateDialogKey).
enum class DialogKey { Enter, Escape, F1 };

struct WindowMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// What the dialog manager makes of a key, so every backend behaves alike:
//   Enter: BN_CLICKED of the focused push button, else of the template's default push
//          button (BS_DEFPUSHBUTTON, hidden or not), else of IDOK; nothing (none) when that
//          button is disabled.
//   Escape: WM_COMMAND IDCANCEL.   F1: WM_COMMAND ID_HELP.
// `focusedId` is the id of the control with the focus (0 for none); `isEnabled` answers for
// a control id.
template <class IsEnabled>
std::optional<WindowMessage> TranslateDialogKey(DialogKey key, const DialogTemplate& tmpl, int focusedId,
                                                IsEnabled isEnabled);

// Whether a control takes mouse messages itself. Statics without SS_NOTIFY answer the hit test
// with HTTRANSPARENT, so the mouse over them reaches the dialog in its client coordinates.
bool ControlTakesMouse(const ControlTemplate& control);

// Answers of the file dialog: the chosen path, or none when cancelled.
struct FileDialogRequest {
    std::string_view title;   // "Select the update file for ZEPO device"
    std::string_view filter;  // "Binary File(*.BIN)|*.BIN" (pairs of description|pattern)
};

class Backend {
  public:
    virtual ~Backend() = default;

    // "headless", "qt", "win32".
    virtual std::string_view Name() const = 0;

    // ---- windows -----------------------------------------------------------------------
    // Creates the dialog and every control of the template in template order, each with a
    // handle (an ActiveX control as an inert, invisible placeholder), hidden controls hidden,
    // the dialog itself not yet shown. `resources` is the set the template came from (what a
    // module handle is to Win32's CreateDialogIndirectParam): an SS_ICON static shows its
    // `iconResource` from there. `owner` 0: a top-level window of its own. Returns 0 when the
    // window cannot be created. No message is delivered from inside this call.
    virtual HWND CreateDialogWindow(const DialogTemplate& tmpl, const ResourceSet& resources, HWND owner,
                                    WindowSink& sink) = 0;
    // Destroys the window and its controls; its timers end with it. The core has already
    // dispatched WM_DESTROY. Handles of the window and its controls are dead afterwards.
    virtual void DestroyWindow(HWND window) = 0;

    // The first control of `dialog` with `controlId` in template order; 0 if none.
    virtual HWND GetDlgItem(HWND dialog, int controlId) = 0;
    // The sink a dialog window was created with; null for controls and dead handles.
    virtual WindowSink* GetWindowSink(HWND window) = 0;
    virtual int GetDlgCtrlID(HWND control) = 0;

    virtual void SetWindowText(HWND window, std::string_view text) = 0;
    virtual std::string GetWindowText(HWND window) = 0;
    virtual void EnableWindow(HWND window, bool enable) = 0;
    virtual bool IsWindowEnabled(HWND window) = 0;
    // For the dialog itself SW_SHOW / SW_HIDE deliver WM_SHOWWINDOW (TRUE / FALSE, status 0)
    // to its sink before the window changes; for controls nothing is delivered.
    virtual void ShowWindow(HWND window, int command) = 0;
    virtual bool IsWindowVisible(HWND window) = 0;
    virtual bool IsIconic(HWND dialog) = 0;
    virtual void SetFocus(HWND window) = 0;
    // OnInitDialog answered TRUE: focus the first visible, enabled tab stop in template order.
    virtual void SetInitialFocus(HWND dialog) = 0;

    // Screen coordinates of the window (controls included); the dialog's client area size.
    virtual CRect GetWindowRect(HWND window) = 0;
    virtual CRect GetClientRect(HWND window) = 0;
    virtual CPoint ScreenToClient(HWND window, CPoint screen) = 0;

    // ---- controls ----------------------------------------------------------------------
    // Edits: select characters [start, end) (end -1: to the end).
    virtual void SetEditSelection(HWND edit, int start, int end) = 0;
    // Buttons: 0 clear, 1 checked, 2 indeterminate.
    virtual void SetCheck(HWND button, int state) = 0;
    virtual int GetCheck(HWND button) = 0;
    // List boxes. AddString inserts sorted when the list box has LBS_SORT (use ListBoxModel)
    // and answers the index. SetCurSel never raises LBN_SELCHANGE: only a selection by the user
    // does, and then only with LBS_NOTIFY.
    virtual int ListAddString(HWND list, std::string_view text) = 0;
    virtual int ListGetCount(HWND list) = 0;
    virtual int ListSetCurSel(HWND list, int index) = 0;  // LB_ERR for -1 or out of range
    virtual int ListGetCurSel(HWND list) = 0;             // LB_ERR when nothing is selected
    virtual std::optional<std::string> ListGetText(HWND list, int index) = 0;
    // Progress bars: the PBM_* message and its answer, as the control answers it (use
    // ProgressBarModel: range 0..100 and step 10 at creation).
    virtual LRESULT ProgressMessage(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) = 0;

    // ---- modal loops -------------------------------------------------------------------
    // Shows the dialog (SW_SHOW, with its WM_SHOWWINDOW) and runs until EndModalLoop for it.
    // `owner` 0 (the main dialog): the application's own loop; ownerless boxes opened from it
    // must leave it usable. `owner` set: the owner is disabled meanwhile and enabled again
    // afterwards. Timers of every window keep ticking. Answers EndModalLoop's result.
    virtual INT_PTR RunModalLoop(HWND dialog, HWND owner) = 0;
    // Ends that loop once control returns to it (the dialog stays until DestroyWindow).
    virtual void EndModalLoop(HWND dialog, INT_PTR result) = 0;

    // A message box with its own nested loop. `owner` 0: ownerless (nothing is disabled; the
    // main dialog stays usable and its timers tick). `owner` set: the owner is disabled while it
    // is up. `type` carries the MB_ icon bits; only MB_OK boxes are used. Answers IDOK or
    // IDCANCEL (Esc, close box).
    virtual int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) = 0;

    // A modal file-open dialog owned by `owner`; the chosen path, or none when cancelled.
    virtual std::optional<std::string> GetOpenFileName(HWND owner, const FileDialogRequest& request) = 0;

    // ---- timers ------------------------------------------------------------------------
    // Starts or restarts timer `id` of `window` (period already limited by ClampTimerPeriod);
    // each expiry delivers WM_TIMER (wParam id, lParam 0) to the window's sink.
    virtual void SetTimer(HWND window, UINT_PTR id, UINT periodMs) = 0;
    virtual bool KillTimer(HWND window, UINT_PTR id) = 0;

    // ---- system menu, icons, cursors, fonts, painting ----------------------------------
    // 0 when the window has none (no WS_SYSMENU). A chosen appended item arrives as
    // WM_SYSCOMMAND with its id; the close box as WM_SYSCOMMAND SC_CLOSE.
    virtual HMENU GetSystemMenu(HWND window) = 0;
    virtual bool AppendMenu(HMENU menu, UINT flags, UINT_PTR id, std::string_view text) = 0;

    // An icon or cursor made from a resource's pictures (the core finds the resource by id in
    // the application's set); shared: the same resource answers the same handle, never
    // destroyed. 0 when no icon or cursor can be made of it (no pictures).
    virtual HICON LoadIcon(const IconResource& icon) = 0;
    virtual HCURSOR LoadCursor(const CursorResource& cursor) = 0;
    // One of the system's own cursors (IDC_ARROW); 0 for one the backend does not know.
    virtual HCURSOR LoadStandardCursor(UINT cursorId) = 0;
    // A window without owner (the main dialog) that is given an icon also gives it to the
    // application, where the window system shows one for windows that set none of their own
    // (Qt: ownerless boxes).
    virtual void SetWindowIcon(HWND window, WPARAM kind, HICON icon) = 0;
    // Before every mouse message to the dialog the backend puts up the dialog's own cursor
    // (IDC_ARROW), as WM_SETCURSOR's default does; a handler may then replace it. Answers the
    // previous cursor.
    virtual HCURSOR SetCursor(HCURSOR cursor) = 0;
    virtual int GetSystemMetrics(int index) = 0;
    // Pixels per logical inch vertically (96 on a standard screen), for point sizes.
    virtual int LogPixelsY() = 0;

    // A font from a description, and the description of the font actually made (face after
    // substitution, height in pixels); 0 when it cannot be made.
    virtual HFONT CreateFontIndirect(const LOGFONTA& description) = 0;
    virtual bool GetFontDescription(HFONT font, LOGFONTA& description) = 0;
    virtual void DeleteFont(HFONT font) = 0;
    // The control draws with `font` until it is given another; it keeps only the handle.
    virtual void SetControlFont(HWND control, HFONT font, bool redraw) = 0;

    virtual HDC BeginPaint(HWND window) = 0;
    virtual void EndPaint(HWND window, HDC dc) = 0;
    virtual void DrawIcon(HDC dc, int x, int y, HICON icon) = 0;

    // The system's processing of a message the dialog did not handle (DefDlgProc): moving,
    // minimising and restoring on WM_SYSCOMMAND, painting, erasing the icon background, ...
    // WM_SYSCOMMAND SC_CLOSE and WM_CLOSE never reach it (the core turns them into IDCANCEL).
    virtual LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;

    // ---- shell -------------------------------------------------------------------------
    // Opens a file or URL with the user's default handler; fire-and-forget, nothing reported.
    virtual void ShellOpen(std::string_view file) = 0;

    // ---- ahead of time ----------------------------------------------------------------
    // Does ahead what first showing a dialog of `tmpl` will cost and needs no window (a
    // window system's fonts), so that it can overlap other start-up work; shows nothing. On
    // the thread that will show the dialog.
    virtual void PrepareDialog(const DialogTemplate& /*tmpl*/) {}

    // ---- blocking calls ----------------------------------------------------------------
    // Called between the looks of a blocking wait on the user-interface thread (a send):
    // paint what needs painting and run due timers, show the busy cursor, and throw away the
    // mouse and key input that arrives meanwhile, so that nothing clicked during the send
    // runs after it. The busy stretch lasts until EndBusy, or until a box or dialog opens.
    // A window system that queues nothing behind a blocking call needs neither.
    virtual void PumpWhileBusy() {}
    virtual void EndBusy() {}
};

// ---- template definition ----------------------------------------------------------------
template <class IsEnabled>
std::optional<WindowMessage> TranslateDialogKey(DialogKey key, const DialogTemplate& tmpl, int focusedId,
                                                IsEnabled isEnabled) {
    switch (key) {
        case DialogKey::Escape:
            return WindowMessage{WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0};
        case DialogKey::F1:
            return WindowMessage{WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0};
        case DialogKey::Enter:
            break;
    }
    auto isPushButton = [](const ControlTemplate& c) {
        const DWORD type = c.style & BS_TYPEMASK;
        return c.kind == ControlClass::Button && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
    };
    int target = IDOK;
    const ControlTemplate* focused = focusedId != 0 ? tmpl.FindControl(focusedId) : nullptr;
    if (focused != nullptr && isPushButton(*focused)) {
        target = focused->id;
    } else {
        for (const ControlTemplate& c : tmpl.controls) {
            if (isPushButton(c) && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                target = c.id;
                break;
            }
        }
    }
    if (tmpl.FindControl(target) != nullptr && !isEnabled(target)) {
        return std::nullopt;
    }
    return WindowMessage{WM_COMMAND, MAKEWPARAM(static_cast<WORD>(target), BN_CLICKED), 0};
}

}  // namespace zepo::ui
