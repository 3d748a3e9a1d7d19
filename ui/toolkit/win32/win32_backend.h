// The toolkit on real Win32: every dialog is the system's own dialog window, made by the dialog
// manager from the template's in-memory DLGTEMPLATEEX, with the system's controls (BUTTON,
// EDIT, LISTBOX, STATIC, msctls_progress32). The dialog's window procedure is subclassed, as
// MFC does it: the messages the dialogs handle go to the dialog's sink (message map first),
// and what the sink leaves to the system goes on to the dialog manager's own procedure.
//
// Handles are the system's own, as numbers. Text is UTF-8 here and UTF-16 at the API.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ui/toolkit/backend.h"

struct tagMSG;  // the system's MSG

namespace zepo::ui::win32 {

struct Win32BackendOptions {
    // Opens a URL or file for ShellOpen; the default is ShellExecuteW's "open". Tests inject
    // their own.
    std::function<void(std::string_view)> opener;
};

class Win32Backend final : public Backend {
  public:
    explicit Win32Backend(Win32BackendOptions options = {});
    ~Win32Backend() override;
    Win32Backend(const Win32Backend&) = delete;
    Win32Backend& operator=(const Win32Backend&) = delete;

    std::string_view Name() const override { return "win32"; }

    HWND CreateDialogWindow(const DialogTemplate& tmpl, const ResourceSet& resources, HWND owner,
                            WindowSink& sink) override;
    void DestroyWindow(HWND window) override;
    HWND GetDlgItem(HWND dialog, int controlId) override;
    WindowSink* GetWindowSink(HWND window) override;
    int GetDlgCtrlID(HWND control) override;

    void SetWindowText(HWND window, std::string_view text) override;
    std::string GetWindowText(HWND window) override;
    void EnableWindow(HWND window, bool enable) override;
    bool IsWindowEnabled(HWND window) override;
    void ShowWindow(HWND window, int command) override;
    bool IsWindowVisible(HWND window) override;
    bool IsIconic(HWND dialog) override;
    void SetFocus(HWND window) override;
    void SetInitialFocus(HWND dialog) override;

    CRect GetWindowRect(HWND window) override;
    CRect GetClientRect(HWND window) override;
    CPoint ScreenToClient(HWND window, CPoint screen) override;

    void SetEditSelection(HWND edit, int start, int end) override;
    void SetCheck(HWND button, int state) override;
    int GetCheck(HWND button) override;
    int ListAddString(HWND list, std::string_view text) override;
    int ListGetCount(HWND list) override;
    int ListSetCurSel(HWND list, int index) override;
    int ListGetCurSel(HWND list) override;
    std::optional<std::string> ListGetText(HWND list, int index) override;
    LRESULT ProgressMessage(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) override;

    INT_PTR RunModalLoop(HWND dialog, HWND owner) override;
    void EndModalLoop(HWND dialog, INT_PTR result) override;
    int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) override;
    std::optional<std::string> GetOpenFileName(HWND owner, const FileDialogRequest& request) override;

    void SetTimer(HWND window, UINT_PTR id, UINT periodMs) override;
    bool KillTimer(HWND window, UINT_PTR id) override;

    HMENU GetSystemMenu(HWND window) override;
    bool AppendMenu(HMENU menu, UINT flags, UINT_PTR id, std::string_view text) override;

    HICON LoadIcon(const IconResource& icon) override;
    HCURSOR LoadCursor(const CursorResource& cursor) override;
    HCURSOR LoadStandardCursor(UINT cursorId) override;
    void SetWindowIcon(HWND window, WPARAM kind, HICON icon) override;
    HCURSOR SetCursor(HCURSOR cursor) override;
    int GetSystemMetrics(int index) override;
    int LogPixelsY() override;

    HFONT CreateFontIndirect(const LOGFONTA& description) override;
    bool GetFontDescription(HFONT font, LOGFONTA& description) override;
    void DeleteFont(HFONT font) override;
    void SetControlFont(HWND control, HFONT font, bool redraw) override;

    HDC BeginPaint(HWND window) override;
    void EndPaint(HWND window, HDC dc) override;
    void DrawIcon(HDC dc, int x, int y, HICON icon) override;

    LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void ShellOpen(std::string_view file) override;

    // Windows queues the user's input behind a blocking call and would run it afterwards: while
    // busy, what is queued is dispatched except mouse and key input, which is thrown away.
    void PumpWhileBusy() override;
    void EndBusy() override;

    // ---- for the window procedure ---------------------------------------------------------
    struct Dialog;
    // What the dialog's sink answers to `message`; messages the dialogs never handle go
    // straight on to the system.
    LRESULT Deliver(Dialog& dialog, UINT message, WPARAM wParam, LPARAM lParam);

  private:
    Dialog* FindDialog(HWND window) const;
    // The dialog a control belongs to, and the control's template id.
    const Dialog* OwnerOf(HWND control, int* controlId = nullptr) const;
    // Enter, Esc and F1 as the dialog manager turns them into commands (TranslateDialogKey);
    // true when `message` was such a key for one of our dialogs, which then has its command.
    bool HandleDialogKey(const tagMSG& message);

    Win32BackendOptions options_;
    std::map<HWND, std::unique_ptr<Dialog>> dialogs_;
    // One icon or cursor per resource (by its pictures), made on first use, never destroyed.
    std::map<const void*, HICON> icons_;
    std::map<const void*, HCURSOR> cursors_;
    // Between the first PumpWhileBusy and EndBusy.
    bool busy_ = false;
    // Paint structures between BeginPaint and EndPaint, by device context.
    struct Paint;
    std::map<HDC, std::unique_ptr<Paint>> paints_;
};

// The backend for a program: the common controls registered, and a first window made to see
// that the system can show windows here. Null with the reason when it cannot.
std::unique_ptr<Backend> Create(std::string& reason);

}  // namespace zepo::ui::win32
