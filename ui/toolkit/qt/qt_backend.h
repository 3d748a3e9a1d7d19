// The toolkit on Qt 6 Widgets: every dialog of a template becomes a real window with real
// controls, placed in dialog units of the dialog font. Mouse, keyboard, timers and the system
// menu arrive at the dialog's sink as the window messages the dialog code expects.
//
// Hosting, as Qt needs it for the two kinds of boxes:
// - every modal loop (the main dialog's, child dialogs', boxes') is a local QEventLoop around a
//   shown window, never QDialog::exec(), which would make the window application-modal and
//   freeze the ownerless boxes' owner;
// - owned windows get their owner as Qt parent and Qt::WindowModal, so only the owner is
//   blocked; ownerless boxes have no parent and no modality, so the main dialog stays usable;
// - a loop ended while an inner loop runs finishes once control returns to it, as a modal
//   loop ended from inside a message box does.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/backend.h"

class QApplication;
class QDialog;
class QPainter;
class QWindow;

namespace zepo::ui::qt {

struct QtBackendOptions {
    // Opens a URL or file for ShellOpen; the default starts xdg-open. Tests inject their own.
    std::function<void(std::string_view)> opener;
};

class QtBackend final : public Backend {
  public:
    // A QApplication must exist for as long as the backend does; `application`, if given, is
    // the one this backend owns (Create passes it).
    explicit QtBackend(QtBackendOptions options = {}, std::unique_ptr<QApplication> application = {});
    ~QtBackend() override;
    QtBackend(const QtBackend&) = delete;
    QtBackend& operator=(const QtBackend&) = delete;

    std::string_view Name() const override { return "qt"; }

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
    void PrepareDialog(const DialogTemplate& tmpl) override;
    void PumpWhileBusy() override;
    void EndBusy() override;

    // ---- for tests and the widgets themselves ---------------------------------------------
    // The widget of a window or control; nullptr for an unknown handle.
    QWidget* WidgetOf(HWND window) const;
    // The handle of a widget this backend made; 0 if none.
    HWND HandleOf(const QWidget* widget) const;
    // The system menu's items as Qt shows them (the window menu, see SystemMenuFor).
    struct MenuItem {
        UINT flags = 0;
        UINT_PTR id = 0;
        std::string text;
    };
    const std::vector<MenuItem>* MenuItems(HMENU menu) const;

    // Called by the dialog widgets.
    LRESULT Deliver(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void DeliverMouse(HWND dialog, UINT message, WPARAM flags, QPoint position);
    void DeliverKey(HWND dialog, DialogKey key);
    // The window menu standing in for the system menu: the dialog's own entries (minimise,
    // close) and every appended item; a choice arrives as WM_SYSCOMMAND with its id.
    void PopUpSystemMenu(HWND dialog, QPoint globalPosition);
    void Paint(HWND dialog, QWidget& widget);

  private:
    struct Window;
    struct Font {
        QFont font;
        LOGFONTA description;
    };
    struct Menu {
        HWND window = 0;
        std::vector<MenuItem> items;
    };

    Window* Find(HWND window) const;
    Window* FindDialog(HWND window) const;
    HWND NewHandle() { return nextHandle_++; }
    HWND CreateControl(Window& dialog, const ControlTemplate& control, const ResourceSet& resources,
                       QWidget& parent);
    // The widget of one control, one maker per kind; those that deliver messages or keep a
    // model use the control's record.
    QWidget* MakeControlWidget(Window& control, const ResourceSet& resources, QWidget& parent);
    QWidget* MakeButton(const Window& control, QWidget& parent);
    QWidget* MakeStatic(const ControlTemplate& control, const ResourceSet& resources, QWidget& parent);
    QWidget* MakeListBox(Window& control, QWidget& parent);
    QWidget* MakeProgressBar(Window& control, QWidget& parent);
    void ApplyCursor(QWidget* dialog, HCURSOR cursor);
    // Runs a box or file dialog made with `owner`'s widget as parent (none: ownerless) until
    // it finishes; the owner takes no input meanwhile.
    void RunOwnedBy(HWND owner, QDialog& box);
    void PlaceOwnerlessBox(QDialog& box);
    // When `focused` is a dialog that owned windows disable: the owned window that takes input
    // is raised and activated in its place.
    void HandOnToOwnedWindow(QWindow* focused);

    std::unique_ptr<QApplication> application_;
    QtBackendOptions options_;
    std::map<HWND, std::unique_ptr<Window>> windows_;
    std::map<HMENU, Menu> menus_;
    std::map<HFONT, Font> fonts_;
    std::map<HCURSOR, QCursor> cursors_;
    std::map<HICON, QIcon> icons_;
    // Each resource is made into an icon or cursor once; its handle is shared from then on.
    std::map<const IconResource*, HICON> iconOf_;
    std::map<const CursorResource*, HCURSOR> cursorOf_;
    HCURSOR arrowCursor_ = 0;
    std::map<HDC, std::unique_ptr<QPainter>> painters_;
    HWND nextHandle_ = 0x1000;
    HCURSOR currentCursor_ = 0;
    // While a mouse message is delivered: the dialog it is for, whose cursor SetCursor sets.
    QPointer<QWidget> mouseDialog_;
    // Ownerless boxes open now, in the order opened.
    std::vector<QPointer<QDialog>> ownerlessBoxes_;
    // During a busy stretch: the application's filter that throws the user's input away.
    std::unique_ptr<QObject> busyInputFilter_;
    // While a paint is delivered: the widget a BeginPaint may paint on.
    QWidget* painting_ = nullptr;
    // The receiver of the application's focus changes, gone with the backend.
    QObject focusWatch_;
};

// The backend for a program: the display check, the QApplication (owned by the backend; `argc`
// and `argv` must outlive it) and the backend. Null with the reason ("no display: ...") when no
// window can be opened; a display that is named but cannot be reached ends the process with
// status 1 and that message instead of Qt's abort.
std::unique_ptr<Backend> Create(int& argc, char** argv, std::string& reason);

// The desktop entry the program's windows belong to: its file name without ".desktop".
// Wayland shells take it as the windows' app id and find the entry's name and icon through
// it. Call before Create.
void SetDesktopEntryName(std::string_view name);

}  // namespace zepo::ui::qt
