// A backend with no window at all, for tests: deterministic, with a virtual clock that fires
// timers in due order, and scripts that stand in for the user at every modal loop (the main
// dialog's, child dialogs', message boxes', file dialogs'). A script runs inside the loop it
// answers, so it may click, type or advance the clock there; that is how ownerless boxes and
// nested loops are exercised. Everything the program shows is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/toolkit/backend.h"
#include "ui/toolkit/control_models.h"

namespace zepo::ui::headless {

// Base units of the virtual dialog font: one dialog unit is two pixels both ways.
inline constexpr DialogBaseUnits kBaseUnits{8, 16};
// Where dialogs sit on the virtual screen, and their client area's offset inside the frame.
inline constexpr CPoint kDialogScreenOrigin{100, 80};
inline constexpr CPoint kClientOffset{3, 26};

struct BoxRecord {
    HWND owner = 0;  // 0: ownerless
    std::string caption;
    std::string text;
    UINT type = 0;
    int answer = 0;
};

struct FileDialogRecord {
    HWND owner = 0;
    std::string title;
    std::string filter;
    std::optional<std::string> answer;
};

struct MenuItemRecord {
    UINT flags = 0;
    UINT_PTR id = 0;
    std::string text;
};

struct MessageRecord {
    HWND window = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

struct DrawIconRecord {
    HWND window = 0;
    int x = 0;
    int y = 0;
    HICON icon = 0;
};

class HeadlessBackend final : public Backend {
  public:
    // A script answers one modal loop; it gets the loop's window.
    using DialogScript = std::function<void(HWND dialog)>;
    // Answers a box (IDOK, IDCANCEL); may act on other windows first.
    using BoxScript = std::function<int(const BoxRecord& box)>;
    using FileDialogScript = std::function<std::optional<std::string>(const FileDialogRecord& request)>;

    HeadlessBackend();
    ~HeadlessBackend() override;

    // ---- scripts, consumed in the order the loops open ---------------------------------
    void OnNextDialog(DialogScript script) { dialogScripts_.push_back(std::move(script)); }
    // Ahead of every dialog script already waiting (for the main dialog's, queued last).
    void OnNextDialogBeforeOthers(DialogScript script) { dialogScripts_.push_front(std::move(script)); }
    // Without a script a box is answered IDOK.
    void OnNextBox(BoxScript script) { boxScripts_.push_back(std::move(script)); }
    // Without a script a file dialog is cancelled.
    void OnNextFileDialog(FileDialogScript script) { fileScripts_.push_back(std::move(script)); }

    // ---- the user (false: the input was not taken — disabled, hidden, or not there) -------
    bool Click(HWND dialog, int controlId);
    bool SelectListItem(HWND dialog, int listId, int index);
    bool TypeText(HWND dialog, int editId, std::string_view text);
    bool PressKey(HWND dialog, DialogKey key);
    // Mouse at client pixel `point`: true when the dialog got the message, false when a
    // control took it (or the dialog takes no input).
    bool MouseMove(HWND dialog, CPoint point, UINT flags = 0);
    bool MouseDown(HWND dialog, CPoint point, UINT flags = MK_LBUTTON);
    bool MouseUp(HWND dialog, CPoint point, UINT flags = 0);
    // Down, up, the second press as WM_LBUTTONDBLCLK, up.
    bool DoubleClick(HWND dialog, CPoint point);
    bool SystemCommand(HWND dialog, UINT command);
    bool CloseBox(HWND dialog) { return SystemCommand(dialog, SC_CLOSE); }
    // Anyone may send the dialog a command; nothing is checked.
    LRESULT SendCommand(HWND dialog, UINT id, WORD code = BN_CLICKED);
    void Paint(HWND dialog);

    // ---- the window system --------------------------------------------------------------
    void Advance(std::chrono::milliseconds duration);
    std::chrono::milliseconds Now() const { return now_; }
    void SetIconic(HWND dialog, bool iconic);
    void SetClientSize(HWND dialog, CSize size);
    void SetIconSize(int size) { iconSize_ = size; }
    void SetSystemMenuAvailable(bool available) { systemMenuAvailable_ = available; }
    void SetFontCreationFails(bool fails) { fontCreationFails_ = fails; }

    // ---- what happened ----------------------------------------------------------------
    const std::vector<BoxRecord>& Boxes() const { return boxes_; }
    const std::vector<FileDialogRecord>& FileDialogs() const { return fileDialogs_; }
    const std::vector<std::string>& ShellOpens() const { return shellOpens_; }
    // Resource ids of every cursor put up, in order (IDC_ARROW for the dialog's own).
    const std::vector<UINT>& CursorHistory() const { return cursorHistory_; }
    UINT CurrentCursor() const { return cursorHistory_.empty() ? IDC_ARROW : cursorHistory_.back(); }
    const std::vector<MessageRecord>& DefaultProcessed() const { return defaultProcessed_; }
    const std::vector<DrawIconRecord>& IconsDrawn() const { return iconsDrawn_; }
    // Every dialog created, by template id, in order.
    const std::vector<UINT>& DialogsCreated() const { return dialogsCreated_; }
    // Mistakes of a test's scripts (a loop left open, a loop with no script).
    const std::vector<std::string>& Problems() const { return problems_; }

    // ---- inspecting live windows --------------------------------------------------------
    HWND LastDialog() const;                 // the most recently created live dialog
    HWND FindDialog(UINT templateId) const;  // the live dialog of that template
    std::string Text(HWND dialog, int controlId) const;
    bool IsVisible(HWND dialog, int controlId) const;
    bool IsEnabled(HWND dialog, int controlId) const;
    bool IsDialogEnabled(HWND dialog) const;
    // EndModalLoop has been called for the dialog (it stays until destroyed).
    bool HasEnded(HWND dialog) const;
    int Check(HWND dialog, int controlId) const;
    std::vector<std::string> ListItems(HWND dialog, int listId) const;
    int ListSelection(HWND dialog, int listId) const;
    std::optional<ProgressBarModel> Progress(HWND dialog, int barId) const;
    int FocusedControlId(HWND dialog) const;  // 0: none
    std::pair<int, int> EditSelection(HWND dialog, int editId) const;
    CRect ControlClientRect(HWND dialog, int controlId) const;
    HFONT ControlFont(HWND dialog, int controlId) const;
    std::optional<LOGFONTA> FontDescription(HFONT font) const;
    int LiveFontCount() const { return static_cast<int>(fonts_.size()); }
    std::vector<MenuItemRecord> SystemMenuItems(HWND dialog) const;
    HICON WindowIcon(HWND dialog, WPARAM kind) const;
    // The icon an SS_ICON static shows (0: none).
    HICON ControlIcon(HWND dialog, int controlId) const;
    std::optional<UINT> TimerPeriod(HWND window, UINT_PTR id) const;  // none: not running
    // The resource id behind a handle this backend gave out (0 if none).
    static UINT IconId(HICON icon);
    static UINT CursorId(HCURSOR cursor);

    // ---- Backend ------------------------------------------------------------------------
    std::string_view Name() const override { return "headless"; }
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
    int LogPixelsY() override { return 96; }
    HFONT CreateFontIndirect(const LOGFONTA& description) override;
    bool GetFontDescription(HFONT font, LOGFONTA& description) override;
    void DeleteFont(HFONT font) override;
    void SetControlFont(HWND control, HFONT font, bool redraw) override;
    HDC BeginPaint(HWND window) override;
    void EndPaint(HWND window, HDC dc) override;
    void DrawIcon(HDC dc, int x, int y, HICON icon) override;
    LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void ShellOpen(std::string_view file) override { shellOpens_.emplace_back(file); }
    // Input here is a script's call, never queued: a busy stretch only shows in the cursor
    // history (IDC_WAIT while it lasts).
    void PumpWhileBusy() override;
    void EndBusy() override;

  private:
    struct Control {
        HWND parent = 0;
        const ControlTemplate* tmpl = nullptr;
        std::string text;
        bool visible = false;
        bool enabled = true;
        int check = 0;
        std::optional<ListBoxModel> list;
        std::optional<ProgressBarModel> progress;
        HFONT font = 0;
        HICON icon = 0;  // SS_ICON statics
        CRect rect;      // client pixels
        std::pair<int, int> selection{0, 0};
    };
    struct Window {
        const DialogTemplate* tmpl = nullptr;
        HWND owner = 0;
        WindowSink* sink = nullptr;
        std::string caption;
        bool visible = false;
        bool enabledByProgram = true;
        int disabledByModal = 0;
        bool iconic = false;
        std::vector<HWND> controls;
        HWND focus = 0;
        CSize clientSize;
        HMENU systemMenu = 0;
        HICON bigIcon = 0;
        HICON smallIcon = 0;
        bool loopEnded = false;
        INT_PTR loopResult = 0;
    };
    struct Timer {
        UINT period = 0;
        std::chrono::milliseconds due{0};
        std::uint64_t order = 0;
    };

    Window* FindWindow(HWND window);
    const Window* FindWindow(HWND window) const;
    Control* FindControl(HWND control);
    const Control* FindControl(HWND control) const;
    const Control* FindControl(HWND dialog, int controlId) const;
    Control* FindControl(HWND dialog, int controlId);
    bool TakesInput(HWND dialog, std::string_view what);
    bool TakesInput(HWND dialog, const Control* control, std::string_view what);
    bool DeliverMouse(HWND dialog, UINT message, CPoint point, UINT flags);
    void Problem(std::string text) { problems_.push_back(std::move(text)); }
    HWND NewHandle() { return nextHandle_++; }

    std::map<HWND, Window> windows_;
    std::map<HWND, Control> controls_;
    std::map<std::pair<HWND, UINT_PTR>, Timer> timers_;
    std::map<HMENU, std::vector<MenuItemRecord>> menus_;
    std::map<HFONT, LOGFONTA> fonts_;
    std::vector<HWND> dialogOrder_;
    std::deque<DialogScript> dialogScripts_;
    std::deque<BoxScript> boxScripts_;
    std::deque<FileDialogScript> fileScripts_;
    std::vector<BoxRecord> boxes_;
    std::vector<FileDialogRecord> fileDialogs_;
    std::vector<std::string> shellOpens_;
    std::vector<UINT> cursorHistory_;
    bool busy_ = false;
    std::vector<MessageRecord> defaultProcessed_;
    std::vector<DrawIconRecord> iconsDrawn_;
    std::vector<UINT> dialogsCreated_;
    std::vector<std::string> problems_;
    std::map<HDC, HWND> paintContexts_;
    std::chrono::milliseconds now_{0};
    std::uint64_t timerOrder_ = 0;
    std::uintptr_t nextHandle_ = 0x1000;
    int iconSize_ = 32;
    bool systemMenuAvailable_ = true;
    bool fontCreationFails_ = false;
};

}  // namespace zepo::ui::headless
