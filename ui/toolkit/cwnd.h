// Windows and controls: thin objects over a backend handle, shaped after the toolkit's CWnd
// family. A control object is bound to its control once (DDX_Control) and then reaches it
// through the backend; GetDlgItem answers a temporary object for one call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/toolkit/backend.h"
#include "ui/toolkit/message_map.h"
#include "ui/toolkit/win_types.h"

namespace zepo::ui {

class CFont;

class CMenu {
  public:
    CMenu(Backend& backend, HMENU menu) : backend_(&backend), m_hMenu(menu) {}
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, std::string_view text = {});

  private:
    Backend* backend_;

  public:
    HMENU m_hMenu;
};

class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    CWnd(Backend& backend, HWND window) : backend_(&backend), m_hWnd(window) {}
    CWnd(const CWnd&) = default;
    CWnd& operator=(const CWnd&) = default;
    ~CWnd() override = default;

    HWND GetSafeHwnd() const { return m_hWnd; }
    Backend* GetBackend() const { return backend_; }
    // Binds this object to a control (DDX_Control); false if it already is bound.
    bool Attach(Backend& backend, HWND window);

    // Control messages are carried out by the backend; a message sent to a dialog runs through
    // that dialog's dispatch.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    void SetWindowText(std::string_view text);
    std::string GetWindowText() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    CWnd SetFocus();
    int GetDlgCtrlID() const;

    // A temporary object for the first child with `id`; its m_hWnd is 0 if there is none.
    CWnd GetDlgItem(int id) const;

    void GetWindowRect(CRect* rect) const;
    void GetClientRect(CRect* rect) const;
    void ScreenToClient(CPoint* point) const;
    void ScreenToClient(CRect* rect) const;  // corner by corner

    // The period is limited as SetTimer limits it (10 ms ... 0x7FFFFFFF). Answers `id`.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse);
    BOOL KillTimer(UINT_PTR id);

    // None when the window has no system menu. `revert` is accepted and ignored (FALSE only).
    std::optional<CMenu> GetSystemMenu(BOOL revert) const;

    void SetFont(const CFont* font, BOOL redraw = TRUE);
    int MessageBox(std::string_view text, std::string_view caption, UINT type = MB_OK);

    // The default processing of the message being dispatched (set by the dialog's dispatch).
    LRESULT Default();

    // Base handlers: each does the default processing; derived handlers call them.
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    void OnShowWindow(BOOL show, UINT status);
    void OnTimer(UINT_PTR id);
    void OnDestroy();
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT flags, CPoint point);

  protected:
    // The dispatch of the window this object stands for, when it is a dialog; set by CDialog.
    virtual LRESULT DefaultForCurrentMessage() { return 0; }

    Backend* backend_ = nullptr;

  public:
    HWND m_hWnd = 0;
};

class CButton : public CWnd {
  public:
    using CWnd::CWnd;
    int GetCheck() const;
    void SetCheck(int state);
};

class CEdit : public CWnd {
  public:
    using CWnd::CWnd;
    // Copies at most `maxChars` characters of line `line` (no terminator) into `buffer` and
    // answers how many, as EM_GETLINE does.
    int GetLine(int line, char* buffer, int maxChars) const;
    void SetSel(int start, int end);
};

class CListBox : public CWnd {
  public:
    using CWnd::CWnd;
    int AddString(std::string_view text);
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    // LB_ERR when `index` has no entry.
    int GetText(int index, std::string& text) const;
};

// A font made from a description; deleted with the object. Move-only.
class CFont {
  public:
    explicit CFont(Backend& backend) : backend_(&backend) {}
    CFont(CFont&& other) noexcept;
    CFont& operator=(CFont&& other) noexcept;
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;
    ~CFont();

    BOOL CreateFontIndirect(const LOGFONTA* description);
    // lfHeight in tenths of a point rather than logical units.
    BOOL CreatePointFontIndirect(const LOGFONTA* description);
    // Copies the made font's description; answers the bytes copied (0 on failure).
    int GetObject(int size, LOGFONTA* description) const;
    void DeleteObject();
    HFONT GetSafeHandle() const { return m_hObject; }

  private:
    Backend* backend_;

  public:
    HFONT m_hObject = 0;
};

// A paint context for one WM_PAINT, opened and closed with the object.
class CPaintDC {
  public:
    explicit CPaintDC(CWnd& window);
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    ~CPaintDC();

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon);

  private:
    Backend& backend_;
    HWND window_;

  public:
    HDC m_hDC = 0;
};

// Carries out a control message (BM_, LB_, EM_SETSEL, PBM_, WM_SETFONT) on `control`.
LRESULT SendControlMessage(Backend& backend, HWND control, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace zepo::ui
