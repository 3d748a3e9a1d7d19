/*
 * Plays the part of a window system in memory: dialogs, controls, menus, fonts and timers are
 * records found by handle, and icon drawing is only noted down. Calls from the program change
 * these records, while simulated clicks, keys and mouse events first ask TakesInput and then call
 * the dialog's WindowSink directly. Modal calls do not wait for anyone; they take the next queued
 * script, run it and return what it led to. Scripts and sinks can destroy windows, so records are
 * looked up again after such a callback. Mistakes in driving the dialogs are reported through
 * Problem.
 */
#include "ui/toolkit/headless/headless_backend.h"

#include <algorithm>
#include <cstring>

namespace zepo::ui::headless {

namespace {

// Handles of resource icons and cursors carry their resource id.
constexpr std::uintptr_t kIconBase = 0x10000000;
// The gap between the two bases lets IconId and CursorId tell the kinds apart by range, so an icon
// id has to stay below 0x10000000. Icon 128, which is 0x80, gets the handle 0x10000080.
constexpr std::uintptr_t kCursorBase = 0x20000000;

}  // namespace

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

// ---- lookups ----------------------------------------------------------------------------

HeadlessBackend::Window* HeadlessBackend::FindWindow(HWND window) {
    auto found = windows_.find(window);
    return found != windows_.end() ? &found->second : nullptr;
}
const HeadlessBackend::Window* HeadlessBackend::FindWindow(HWND window) const {
    auto found = windows_.find(window);
    return found != windows_.end() ? &found->second : nullptr;
}
HeadlessBackend::Control* HeadlessBackend::FindControl(HWND control) {
    auto found = controls_.find(control);
    return found != controls_.end() ? &found->second : nullptr;
}
const HeadlessBackend::Control* HeadlessBackend::FindControl(HWND control) const {
    auto found = controls_.find(control);
    return found != controls_.end() ? &found->second : nullptr;
}
// Searches in template order, so the first control wins if two share an id. The handles in the
// window's list can be followed without a null test because CreateDialogWindow fills both
// containers and DestroyWindow empties both.
const HeadlessBackend::Control* HeadlessBackend::FindControl(HWND dialog, int controlId) const {
    const Window* window = FindWindow(dialog);
    if (window == nullptr) {
        return nullptr;
    }
    for (HWND handle : window->controls) {
        const Control* control = FindControl(handle);
        if (control->tmpl->id == controlId) {
            return control;
        }
    }
    return nullptr;
}
HeadlessBackend::Control* HeadlessBackend::FindControl(HWND dialog, int controlId) {
    // The object is not const in this overload, so the const added to share the search can be
    // taken off the result again.
    return const_cast<Control*>(static_cast<const HeadlessBackend*>(this)->FindControl(dialog, controlId));
}

// ---- creating and destroying ------------------------------------------------------------

HWND HeadlessBackend::CreateDialogWindow(const DialogTemplate& tmpl, const ResourceSet& resources, HWND owner,
                                         WindowSink& sink) {
    const HWND handle = NewHandle();
    Window& window = windows_[handle];
    // The window keeps pointers to the template, its control entries and the sink, so these must
    // outlive it. Caption and control texts are copied, since the program and the user can change
    // them.
    window.tmpl = &tmpl;
    window.owner = owner;
    window.sink = &sink;
    window.caption = std::string(tmpl.caption);
    const CRect client = MapDialogRect(kBaseUnits, 0, 0, tmpl.cx, tmpl.cy);
    window.clientSize = CSize{client.Width(), client.Height()};
    // The new menu gets an empty entry at once, because AppendMenu refuses unknown handles and
    // SystemMenuItems reads the entry with at().
    if ((tmpl.style & WS_SYSMENU) != 0 && systemMenuAvailable_) {
        window.systemMenu = NewHandle();
        menus_[window.systemMenu];
    }
    for (const ControlTemplate& c : tmpl.controls) {
        const HWND controlHandle = NewHandle();
        Control& control = controls_[controlHandle];
        control.parent = handle;
        control.tmpl = &c;
        control.text = std::string(c.text);
        control.visible = c.Visible() && c.kind != ControlClass::ActiveX;  // an inert placeholder
        control.enabled = (c.style & WS_DISABLED) == 0;
        control.rect = MapDialogRect(kBaseUnits, c.x, c.y, c.cx, c.cy);
        // The list and progress models exist only for controls of their kind. The list and
        // progress calls test for them to turn away other controls.
        if (c.kind == ControlClass::ListBox) {
            control.list.emplace((c.style & LBS_SORT) != 0);
        }
        if (c.kind == ControlClass::ProgressBar) {
            control.progress.emplace();
        }
        if (c.kind == ControlClass::Static && (c.style & SS_TYPEMASK) == SS_ICON) {
            const IconResource* icon = resources.FindIcon(c.iconResource);
            // An icon that the resources lack leaves the control with icon 0; the dialog is still
            // created.
            control.icon = icon != nullptr ? LoadIcon(*icon) : 0;
        }
        window.controls.push_back(controlHandle);
    }
    dialogOrder_.push_back(handle);
    // DestroyWindow takes the handle out of dialogOrder_ but leaves this id, so dialogsCreated_
    // stays a history while dialogOrder_ lists the open dialogs.
    dialogsCreated_.push_back(tmpl.id);
    return handle;
}

// Removes a dialog with all that hangs on it; a control's handle or an unknown one changes
// nothing. The control list and the menu handle are read from the window record, so that record
// has to be erased after them.
void HeadlessBackend::DestroyWindow(HWND handle) {
    Window* window = FindWindow(handle);
    if (window == nullptr) {
        return;
    }
    for (HWND control : window->controls) {
        controls_.erase(control);
    }
    // Timers are keyed by window and id, so this drops those of the dying window whatever their
    // ids.
    std::erase_if(timers_, [handle](const auto& entry) { return entry.first.first == handle; });
    menus_.erase(window->systemMenu);
    windows_.erase(handle);
    std::erase(dialogOrder_, handle);
}

HWND HeadlessBackend::GetDlgItem(HWND dialog, int controlId) {
    const Control* control = FindControl(dialog, controlId);
    if (control == nullptr) {
        return 0;
    }
    // The search by id gives a record without its handle, so the handle is found by comparing
    // record addresses.
    for (HWND handle : FindWindow(dialog)->controls) {
        if (FindControl(handle) == control) {
            return handle;
        }
    }
    return 0;
}

WindowSink* HeadlessBackend::GetWindowSink(HWND handle) {
    Window* window = FindWindow(handle);
    return window != nullptr ? window->sink : nullptr;
}

int HeadlessBackend::GetDlgCtrlID(HWND handle) {
    const Control* control = FindControl(handle);
    return control != nullptr ? control->tmpl->id : 0;
}

// ---- window state -----------------------------------------------------------------------

void HeadlessBackend::SetWindowText(HWND handle, std::string_view text) {
    // Controls and dialogs share one handle type. As in the other calls that accept both, controls
    // are tried first, and a handle found in neither place is ignored.
    if (Control* control = FindControl(handle)) {
        control->text = std::string(text);
    } else if (Window* window = FindWindow(handle)) {
        window->caption = std::string(text);
    }
}

std::string HeadlessBackend::GetWindowText(HWND handle) {
    if (const Control* control = FindControl(handle)) {
        return control->text;
    }
    const Window* window = FindWindow(handle);
    return window != nullptr ? window->caption : std::string();
}

void HeadlessBackend::EnableWindow(HWND handle, bool enable) {
    if (Control* control = FindControl(handle)) {
        control->enabled = enable;
    } else if (Window* window = FindWindow(handle)) {
        // The program's own switch is kept apart from disabledByModal, so enabling a dialog while
        // a modal box is over it does not let input through. IsDialogEnabled wants both to agree.
        window->enabledByProgram = enable;
    }
}

bool HeadlessBackend::IsWindowEnabled(HWND handle) {
    if (const Control* control = FindControl(handle)) {
        // A control answers for itself alone, even when its dialog is disabled.
        return control->enabled;
    }
    return IsDialogEnabled(handle);
}

void HeadlessBackend::ShowWindow(HWND handle, int command) {
    const bool show = command != SW_HIDE;
    if (Control* control = FindControl(handle)) {
        control->visible = show && control->tmpl->kind != ControlClass::ActiveX;
        return;
    }
    Window* window = FindWindow(handle);
    if (window == nullptr) {
        return;
    }
    // The sink hears of the change before the flag is set, so a handler that asks IsWindowVisible
    // still gets the old state. The handler may also destroy the window, hence the second lookup.
    window->sink->WindowProc(WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (Window* still = FindWindow(handle)) {
        still->visible = show;
    }
}

bool HeadlessBackend::IsWindowVisible(HWND handle) {
    if (const Control* control = FindControl(handle)) {
        const Window* parent = FindWindow(control->parent);
        // A control counts as visible here only when its dialog is shown too. IsVisible, used for
        // inspecting, reports the control's own flag alone.
        return control->visible && parent != nullptr && parent->visible;
    }
    const Window* window = FindWindow(handle);
    return window != nullptr && window->visible;
}

bool HeadlessBackend::IsIconic(HWND dialog) {
    const Window* window = FindWindow(dialog);
    return window != nullptr && window->iconic;
}

void HeadlessBackend::SetFocus(HWND handle) {
    if (const Control* control = FindControl(handle)) {
        // Focus is kept per dialog as a control handle, and giving it to the dialog itself clears
        // that to 0.
        FindWindow(control->parent)->focus = handle;
    } else if (Window* window = FindWindow(handle)) {
        window->focus = 0;
    }
}

// Picks the first control in template order that is visible, enabled and a tab stop. If none
// qualifies, the focus stays as it was.
void HeadlessBackend::SetInitialFocus(HWND dialog) {
    Window* window = FindWindow(dialog);
    if (window == nullptr) {
        return;
    }
    for (HWND handle : window->controls) {
        const Control* control = FindControl(handle);
        if (control->visible && control->enabled && control->tmpl->TabStop()) {
            window->focus = handle;
            return;
        }
    }
}

CRect HeadlessBackend::GetWindowRect(HWND handle) {
    // Control rectangles are stored relative to the client area, so screen positions add the
    // dialog's origin and the frame offset. All dialogs sit at the same fixed origin.
    const CPoint client{kDialogScreenOrigin.x + kClientOffset.x, kDialogScreenOrigin.y + kClientOffset.y};
    if (const Control* control = FindControl(handle)) {
        const CRect& r = control->rect;
        return CRect{r.left + client.x, r.top + client.y, r.right + client.x, r.bottom + client.y};
    }
    const Window* window = FindWindow(handle);
    if (window == nullptr) {
        return CRect{};
    }
    const int border = kClientOffset.x;  // the frame is as wide at the right and bottom as at the left
    // The client origin already includes the left frame and the offset at the top, so only the
    // right and bottom borders are still to be added.
    return CRect{kDialogScreenOrigin.x, kDialogScreenOrigin.y, client.x + window->clientSize.cx + border,
                 client.y + window->clientSize.cy + border};
}

CRect HeadlessBackend::GetClientRect(HWND handle) {
    if (const Control* control = FindControl(handle)) {
        return CRect{0, 0, control->rect.Width(), control->rect.Height()};
    }
    const Window* window = FindWindow(handle);
    return window != nullptr ? CRect{0, 0, window->clientSize.cx, window->clientSize.cy} : CRect{};
}

// Reverses the shift made in GetWindowRect. For a control whose left edge is 10 in the client
// area, the screen point 10 to the right of the client origin comes back as x 0.
CPoint HeadlessBackend::ScreenToClient(HWND handle, CPoint screen) {
    CPoint origin{kDialogScreenOrigin.x + kClientOffset.x, kDialogScreenOrigin.y + kClientOffset.y};
    if (const Control* control = FindControl(handle)) {
        origin.x += control->rect.left;
        origin.y += control->rect.top;
    }
    return CPoint{screen.x - origin.x, screen.y - origin.y};
}

// ---- controls ---------------------------------------------------------------------------

void HeadlessBackend::SetEditSelection(HWND edit, int start, int end) {
    if (Control* control = FindControl(edit)) {
        const int length = static_cast<int>(control->text.size());
        // A negative end means the end of the text. With "12345", the pair 0 and -1 is stored as 0
        // to 5, and 2 and 99 as 2 to 5.
        control->selection = {std::clamp(start, 0, length), end < 0 ? length : std::clamp(end, 0, length)};
    }
}

void HeadlessBackend::SetCheck(HWND button, int state) {
    if (Control* control = FindControl(button)) {
        control->check = state;
    }
}

int HeadlessBackend::GetCheck(HWND button) {
    const Control* control = FindControl(button);
    return control != nullptr ? control->check : 0;
}

int HeadlessBackend::ListAddString(HWND list, std::string_view text) {
    Control* control = FindControl(list);
    // Adding, selecting and reading the selection answer LB_ERR for a handle that is not a list
    // box, while the count answers 0, the same as for an empty list.
    return control != nullptr && control->list ? control->list->AddString(text) : LB_ERR;
}

int HeadlessBackend::ListGetCount(HWND list) {
    const Control* control = FindControl(list);
    return control != nullptr && control->list ? control->list->Count() : 0;
}

int HeadlessBackend::ListSetCurSel(HWND list, int index) {
    Control* control = FindControl(list);
    return control != nullptr && control->list ? control->list->SetCurSel(index) : LB_ERR;
}

int HeadlessBackend::ListGetCurSel(HWND list) {
    const Control* control = FindControl(list);
    return control != nullptr && control->list ? control->list->CurSel() : LB_ERR;
}

std::optional<std::string> HeadlessBackend::ListGetText(HWND list, int index) {
    const Control* control = FindControl(list);
    return control != nullptr && control->list ? control->list->Text(index) : std::nullopt;
}

LRESULT HeadlessBackend::ProgressMessage(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
    Control* control = FindControl(bar);
    return control != nullptr && control->progress ? control->progress->Message(message, wParam, lParam) : 0;
}

// ---- modal loops ------------------------------------------------------------------------

INT_PTR HeadlessBackend::RunModalLoop(HWND dialog, HWND owner) {
    Window* window = FindWindow(dialog);
    if (window == nullptr) {
        return -1;
    }
    EndBusy();
    // The caption is copied because the script may destroy the window before a Problem message
    // needs its name.
    const std::string name = window->caption;
    if (Window* ownerWindow = FindWindow(owner)) {
        // This is a count and not a flag, so that an owner under two modal windows takes input
        // again only when both are gone.
        ++ownerWindow->disabledByModal;
    }
    ShowWindow(dialog, SW_SHOW);
    INT_PTR result = -1;
    if (dialogScripts_.empty()) {
        Problem("no script for the dialog \"" + name + "\"");
    } else {
        DialogScript script = std::move(dialogScripts_.front());
        // The script leaves the queue before it runs, so a dialog opened from inside it gets the
        // next script and not the same one again.
        dialogScripts_.pop_front();
        script(dialog);
        if (const Window* after = FindWindow(dialog); after != nullptr && after->loopEnded) {
            result = after->loopResult;
        } else {
            Problem("the dialog \"" + name + "\" was still open when its script ended");
        }
    }
    // The script may have destroyed the owner, so the pointer from before the run is not reused.
    if (Window* ownerWindow = FindWindow(owner)) {
        --ownerWindow->disabledByModal;
    }
    return result;
}

// Only marks the dialog as ended and stores the result. The script runs on, and RunModalLoop picks
// the result up afterwards; input sent in between is reported by TakesInput.
void HeadlessBackend::EndModalLoop(HWND dialog, INT_PTR result) {
    if (Window* window = FindWindow(dialog)) {
        window->loopEnded = true;
        window->loopResult = result;
    }
}

int HeadlessBackend::MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
    EndBusy();
    // The record is remembered by index, because a box opened from within the script appends to
    // the same vector and may move its elements.
    const std::size_t index = boxes_.size();
    boxes_.push_back(BoxRecord{owner, std::string(caption), std::string(text), type, IDOK});
    Window* ownerWindow = FindWindow(owner);
    if (ownerWindow != nullptr) {
        ++ownerWindow->disabledByModal;
    }
    // With no script queued, the box is answered with OK.
    int answer = IDOK;
    if (!boxScripts_.empty()) {
        BoxScript script = std::move(boxScripts_.front());
        boxScripts_.pop_front();
        // The script works on a copy for the same reason: a nested box could move the stored
        // record while the script still reads it.
        const BoxRecord shown = boxes_[index];
        answer = script(shown);
    }
    if (Window* still = FindWindow(owner)) {
        --still->disabledByModal;
    }
    boxes_[index].answer = answer;
    return answer;
}

std::optional<std::string> HeadlessBackend::GetOpenFileName(HWND owner, const FileDialogRequest& request) {
    EndBusy();
    FileDialogRecord record{owner, std::string(request.title), std::string(request.filter), std::nullopt};
    if (Window* ownerWindow = FindWindow(owner)) {
        ++ownerWindow->disabledByModal;
    }
    // Without a script the answer stays empty, so the caller gets no file name.
    if (!fileScripts_.empty()) {
        FileDialogScript script = std::move(fileScripts_.front());
        fileScripts_.pop_front();
        record.answer = script(record);
    }
    if (Window* ownerWindow = FindWindow(owner)) {
        --ownerWindow->disabledByModal;
    }
    // Stored after the script has run, unlike a box record, so a file dialog opened from within
    // the script comes earlier in the list.
    fileDialogs_.push_back(record);
    return record.answer;
}

// ---- timers and the clock ---------------------------------------------------------------

void HeadlessBackend::SetTimer(HWND window, UINT_PTR id, UINT periodMs) {
    if (FindWindow(window) == nullptr) {
        return;
    }
    // Setting a timer again under the same window and id replaces it and starts its period afresh.
    // With the clock at 1000 and a period of 250, it is first due at 1250.
    timers_[{window, id}] = Timer{periodMs, now_ + std::chrono::milliseconds(periodMs), timerOrder_++};
}

bool HeadlessBackend::KillTimer(HWND window, UINT_PTR id) {
    return timers_.erase({window, id}) > 0;
}

// Moves the clock on and fires the timers in order of their due times. From 0, with periods of 100
// and 250 set in that order, advancing by 300 fires the first at 100 and 200, the second at 250,
// and the first again at 300.
void HeadlessBackend::Advance(std::chrono::milliseconds duration) {
    const std::chrono::milliseconds target = now_ + duration;
    for (;;) {
        // The search starts over after each firing, because a handler may set or kill timers or
        // destroy windows, which would spoil a kept iterator.
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.due <= target &&
                (next == timers_.end() || it->second.due < next->second.due ||
                 (it->second.due == next->second.due && it->second.order < next->second.order))) {
                next = it;
            }
        }
        if (next == timers_.end()) {
            break;
        }
        // Window and id are copied and the next due time is set before the handler runs, as the
        // handler may remove this very entry.
        const auto [window, id] = next->first;
        // The clock shows the due time while the handler runs. Taking the larger value keeps it
        // from going back if a handler has itself advanced the clock.
        now_ = std::max(now_, next->second.due);
        next->second.due += std::chrono::milliseconds(next->second.period);
        // The new order number puts this timer behind others due at the same moment, so that equal
        // timers take turns.
        next->second.order = timerOrder_++;
        if (Window* w = FindWindow(window)) {
            w->sink->WindowProc(WM_TIMER, id, 0);
        }
    }
    now_ = std::max(now_, target);
}

std::optional<UINT> HeadlessBackend::TimerPeriod(HWND window, UINT_PTR id) const {
    auto found = timers_.find({window, id});
    return found != timers_.end() ? std::optional<UINT>(found->second.period) : std::nullopt;
}

// ---- menus, icons, cursors, fonts, painting ---------------------------------------------

HMENU HeadlessBackend::GetSystemMenu(HWND handle) {
    const Window* window = FindWindow(handle);
    return window != nullptr ? window->systemMenu : 0;
}

bool HeadlessBackend::AppendMenu(HMENU menu, UINT flags, UINT_PTR id, std::string_view text) {
    auto found = menus_.find(menu);
    // Handle 0 stands for no menu, which is what GetSystemMenu gives for a dialog without one.
    // Appending to it fails.
    if (found == menus_.end() || menu == 0) {
        return false;
    }
    found->second.push_back(MenuItemRecord{flags, id, std::string(text)});
    return true;
}

std::vector<MenuItemRecord> HeadlessBackend::SystemMenuItems(HWND dialog) const {
    const Window* window = FindWindow(dialog);
    if (window == nullptr || window->systemMenu == 0) {
        return {};
    }
    // The entry exists as long as the window does, since DestroyWindow removes the two together.
    return menus_.at(window->systemMenu);
}

HICON HeadlessBackend::LoadIcon(const IconResource& icon) {
    return icon.images.empty() ? 0 : kIconBase + icon.id;
}

HCURSOR HeadlessBackend::LoadCursor(const CursorResource& cursor) {
    return cursor.image.IsEmpty() ? 0 : kCursorBase + cursor.id;
}

// The arrow is the one standard cursor known here; other ids give 0.
HCURSOR HeadlessBackend::LoadStandardCursor(UINT cursorId) {
    return cursorId == IDC_ARROW ? kCursorBase + cursorId : 0;
}

UINT HeadlessBackend::IconId(HICON icon) {
    // Both ends are excluded, so a bare base is no icon. 0x10000080 gives 128, and a cursor handle
    // gives 0.
    return icon > kIconBase && icon < kCursorBase ? static_cast<UINT>(icon - kIconBase) : 0;
}

UINT HeadlessBackend::CursorId(HCURSOR cursor) {
    return cursor > kCursorBase ? static_cast<UINT>(cursor - kCursorBase) : 0;
}

void HeadlessBackend::SetWindowIcon(HWND handle, WPARAM kind, HICON icon) {
    if (Window* window = FindWindow(handle)) {
        (kind == ICON_BIG ? window->bigIcon : window->smallIcon) = icon;
    }
}

HICON HeadlessBackend::WindowIcon(HWND dialog, WPARAM kind) const {
    const Window* window = FindWindow(dialog);
    if (window == nullptr) {
        return 0;
    }
    return kind == ICON_BIG ? window->bigIcon : window->smallIcon;
}

HCURSOR HeadlessBackend::SetCursor(HCURSOR cursor) {
    // The previous cursor has to be read before the next line adds the new one to the history.
    const HCURSOR previous = kCursorBase + CurrentCursor();
    cursorHistory_.push_back(CursorId(cursor));
    return previous;
}

// Adds one wait cursor for a whole busy stretch, however often it is called. EndBusy adds the
// matching arrow, and the modal calls run it first so that their windows do not open under a wait
// cursor.
void HeadlessBackend::PumpWhileBusy() {
    if (!busy_) {
        busy_ = true;
        cursorHistory_.push_back(IDC_WAIT);
    }
}

void HeadlessBackend::EndBusy() {
    if (busy_) {
        busy_ = false;
        cursorHistory_.push_back(IDC_ARROW);
    }
}

int HeadlessBackend::GetSystemMetrics(int index) {
    return index == SM_CXICON || index == SM_CYICON ? iconSize_ : 0;
}

HFONT HeadlessBackend::CreateFontIndirect(const LOGFONTA& description) {
    if (fontCreationFails_) {
        return 0;
    }
    const HFONT font = NewHandle();
    fonts_[font] = description;
    return font;
}

bool HeadlessBackend::GetFontDescription(HFONT font, LOGFONTA& description) {
    auto found = fonts_.find(font);
    if (found == fonts_.end()) {
        return false;
    }
    description = found->second;
    return true;
}

void HeadlessBackend::DeleteFont(HFONT font) {
    // Controls hold a bare font handle, so a font must be taken off them before it is deleted. The
    // check reports the controls that still use it, and the font is erased all the same.
    for (auto& [handle, control] : controls_) {
        if (control.font == font) {
            Problem("a font was deleted while control " + std::to_string(control.tmpl->id) +
                    " still draws with it");
        }
    }
    fonts_.erase(font);
}

void HeadlessBackend::SetControlFont(HWND handle, HFONT font, bool) {
    if (Control* control = FindControl(handle)) {
        control->font = font;
    }
}

std::optional<LOGFONTA> HeadlessBackend::FontDescription(HFONT font) const {
    auto found = fonts_.find(font);
    return found != fonts_.end() ? std::optional<LOGFONTA>(found->second) : std::nullopt;
}

HDC HeadlessBackend::BeginPaint(HWND window) {
    const HDC dc = NewHandle();
    // Ties the context to its window so that DrawIcon can record where an icon went. After
    // EndPaint the link is gone, and a drawing is recorded with window 0.
    paintContexts_[dc] = window;
    return dc;
}

void HeadlessBackend::EndPaint(HWND, HDC dc) {
    paintContexts_.erase(dc);
}

void HeadlessBackend::DrawIcon(HDC dc, int x, int y, HICON icon) {
    auto found = paintContexts_.find(dc);
    iconsDrawn_.push_back(DrawIconRecord{found != paintContexts_.end() ? found->second : 0, x, y, icon});
}

LRESULT HeadlessBackend::DefWindowProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    defaultProcessed_.push_back(MessageRecord{handle, message, wParam, lParam});
    if (message == WM_SYSCOMMAND) {
        // The low four bits of a system command's wParam are used by the system and have to be
        // masked off before comparing: 0xF022 becomes 0xF020, which is SC_MINIMIZE.
        if ((wParam & 0xFFF0) == SC_MINIMIZE) {
            SetIconic(handle, true);
        } else if ((wParam & 0xFFF0) == SC_RESTORE) {
            SetIconic(handle, false);
        }
    }
    return 0;
}

// ---- the user ---------------------------------------------------------------------------

bool HeadlessBackend::IsDialogEnabled(HWND dialog) const {
    const Window* window = FindWindow(dialog);
    return window != nullptr && window->enabledByProgram && window->disabledByModal == 0;
}

bool HeadlessBackend::HasEnded(HWND dialog) const {
    const Window* window = FindWindow(dialog);
    return window != nullptr && window->loopEnded;
}

// Separates mistakes from normal refusals. Input for a missing or ended dialog is reported as a
// problem, while a disabled dialog just ignores it, as it would ignore a real user.
bool HeadlessBackend::TakesInput(HWND dialog, std::string_view what) {
    const Window* window = FindWindow(dialog);
    if (window == nullptr) {
        Problem(std::string(what) + " for a window that does not exist");
        return false;
    }
    if (window->loopEnded) {
        Problem(std::string(what) + " for the dialog \"" + window->caption + "\" after it ended");
        return false;
    }
    return IsDialogEnabled(dialog);
}

// The dialog is checked first, so that its problems are reported even when the control is missing.
// A true result also promises the caller that control is not null.
bool HeadlessBackend::TakesInput(HWND dialog, const Control* control, std::string_view what) {
    if (!TakesInput(dialog, what)) {
        return false;
    }
    return control != nullptr && control->visible && control->enabled;
}

bool HeadlessBackend::Click(HWND dialog, int controlId) {
    Control* control = FindControl(dialog, controlId);
    if (!TakesInput(dialog, control, "a click")) {
        return false;
    }
    if (control->tmpl->kind == ControlClass::Button &&
        (control->tmpl->style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        // The box changes before the command is sent, so the handler reads the new state. Any
        // state other than 0, including 2, turns to 0.
        control->check = control->check == 0 ? 1 : 0;
    }
    FindWindow(dialog)->focus = GetDlgItem(dialog, controlId);
    // This call comes last because the handler may destroy the dialog, after which none of its
    // records may be touched.
    FindWindow(dialog)->sink->WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(controlId), BN_CLICKED),
                                         static_cast<LPARAM>(GetDlgItem(dialog, controlId)));
    return true;
}

bool HeadlessBackend::SelectListItem(HWND dialog, int listId, int index) {
    Control* control = FindControl(dialog, listId);
    // The order of the tests matters: TakesInput has to rule out a null control before its list is
    // read, and the list must exist before its count is asked for.
    if (!TakesInput(dialog, control, "a list selection") || !control->list || index < 0 ||
        index >= control->list->Count()) {
        return false;
    }
    control->list->SetCurSel(index);
    FindWindow(dialog)->focus = GetDlgItem(dialog, listId);
    if ((control->tmpl->style & LBS_NOTIFY) != 0) {
        // The low word carries the control id and the high word the notification. For list 1005,
        // LBN_SELCHANGE, which is 1, gives 0x000103ED. A list without LBS_NOTIFY changes its
        // selection silently.
        FindWindow(dialog)->sink->WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(listId), LBN_SELCHANGE),
                                             static_cast<LPARAM>(GetDlgItem(dialog, listId)));
    }
    return true;
}

// Replaces the whole text instead of adding to it and leaves the caret at the end. The dialog gets
// no message, so it sees the text when it next reads the control.
bool HeadlessBackend::TypeText(HWND dialog, int editId, std::string_view text) {
    Control* control = FindControl(dialog, editId);
    if (!TakesInput(dialog, control, "typing") || control->tmpl->kind != ControlClass::Edit) {
        return false;
    }
    control->text = std::string(text);
    control->selection = {static_cast<int>(text.size()), static_cast<int>(text.size())};
    FindWindow(dialog)->focus = GetDlgItem(dialog, editId);
    return true;
}

bool HeadlessBackend::PressKey(HWND dialog, DialogKey key) {
    if (!TakesInput(dialog, "a key")) {
        return false;
    }
    Window* window = FindWindow(dialog);
    const int focusedId = window->focus != 0 ? GetDlgCtrlID(window->focus) : 0;
    // The translation depends on the template, the focused control and which controls are enabled,
    // which it asks through the callback. A key that yields no message returns false and reaches
    // no sink.
    const auto message = TranslateDialogKey(key, *window->tmpl, focusedId,
                                            [this, dialog](int id) { return IsEnabled(dialog, id); });
    if (!message) {
        return false;
    }
    // The low word of wParam is the control id. If the dialog has no control with that id,
    // GetDlgItem makes lParam 0.
    window->sink->WindowProc(message->message, message->wParam,
                             static_cast<LPARAM>(GetDlgItem(dialog, LOWORD(message->wParam))));
    return true;
}

// Delivers a mouse message, with the point in client coordinates, unless a visible control that
// takes the mouse lies under it. A false result means that the dialog itself saw nothing.
bool HeadlessBackend::DeliverMouse(HWND dialog, UINT message, CPoint point, UINT flags) {
    if (!TakesInput(dialog, "the mouse")) {
        return false;
    }
    for (HWND handle : FindWindow(dialog)->controls) {
        const Control* control = FindControl(handle);
        const CRect& r = control->rect;
        // Right and bottom edges lie outside: a control from 10 to 20 covers x from 10 to 19, so
        // neighbours that touch never both claim a point.
        const bool inside = point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom;
        if (inside && control->visible && ControlTakesMouse(*control->tmpl)) {
            return false;  // the control has it
        }
    }
    // Done before the message, so that a cursor chosen by the dialog's own handler comes later in
    // the history and wins.
    SetCursor(LoadStandardCursor(IDC_ARROW));  // WM_SETCURSOR's default: the dialog's own cursor
    FindWindow(dialog)->sink->WindowProc(message, flags, MakePointLParam(point.x, point.y));
    return true;
}

bool HeadlessBackend::MouseMove(HWND dialog, CPoint point, UINT flags) {
    return DeliverMouse(dialog, WM_MOUSEMOVE, point, flags);
}
bool HeadlessBackend::MouseDown(HWND dialog, CPoint point, UINT flags) {
    return DeliverMouse(dialog, WM_LBUTTONDOWN, point, flags);
}
bool HeadlessBackend::MouseUp(HWND dialog, CPoint point, UINT flags) {
    return DeliverMouse(dialog, WM_LBUTTONUP, point, flags);
}

// Sends the full sequence of press, release, double click and release, and returns whether the
// first press arrived. The later steps check the dialog again, so if that press ends it, they are
// reported as problems.
bool HeadlessBackend::DoubleClick(HWND dialog, CPoint point) {
    const bool delivered = MouseDown(dialog, point, MK_LBUTTON);
    MouseUp(dialog, point, 0);
    DeliverMouse(dialog, WM_LBUTTONDBLCLK, point, MK_LBUTTON);
    MouseUp(dialog, point, 0);
    return delivered;
}

bool HeadlessBackend::SystemCommand(HWND dialog, UINT command) {
    if (!TakesInput(dialog, "a system command")) {
        return false;
    }
    FindWindow(dialog)->sink->WindowProc(WM_SYSCOMMAND, command, 0);
    return true;
}

// Skips TakesInput, so the command also reaches a disabled or ended dialog. The focus does not
// change, and lParam is 0 because no control is named as the sender.
LRESULT HeadlessBackend::SendCommand(HWND dialog, UINT id, WORD code) {
    Window* window = FindWindow(dialog);
    if (window == nullptr) {
        Problem("a command for a window that does not exist");
        return 0;
    }
    return window->sink->WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), 0);
}

void HeadlessBackend::Paint(HWND dialog) {
    if (Window* window = FindWindow(dialog)) {
        window->sink->WindowProc(WM_PAINT, 0, 0);
    }
}

void HeadlessBackend::SetIconic(HWND dialog, bool iconic) {
    if (Window* window = FindWindow(dialog)) {
        window->iconic = iconic;
    }
}

void HeadlessBackend::SetClientSize(HWND dialog, CSize size) {
    if (Window* window = FindWindow(dialog)) {
        // Only the stored size changes; the controls stay where they are and the dialog gets no
        // message.
        window->clientSize = size;
    }
}

// ---- inspecting -------------------------------------------------------------------------

HWND HeadlessBackend::LastDialog() const {
    return dialogOrder_.empty() ? 0 : dialogOrder_.back();
}

HWND HeadlessBackend::FindDialog(UINT templateId) const {
    // Goes from the newest dialog back, so of two open dialogs with the same template the later
    // one is found. The lookup needs no null test because DestroyWindow removes the handle from
    // this list as well.
    for (auto it = dialogOrder_.rbegin(); it != dialogOrder_.rend(); ++it) {
        if (FindWindow(*it)->tmpl->id == templateId) {
            return *it;
        }
    }
    return 0;
}

// Like the other inspectors below, this gives a neutral value for a missing control, so an empty
// result does not prove that the control exists.
std::string HeadlessBackend::Text(HWND dialog, int controlId) const {
    const Control* control = FindControl(dialog, controlId);
    return control != nullptr ? control->text : std::string();
}
bool HeadlessBackend::IsVisible(HWND dialog, int controlId) const {
    const Control* control = FindControl(dialog, controlId);
    return control != nullptr && control->visible;
}
bool HeadlessBackend::IsEnabled(HWND dialog, int controlId) const {
    const Control* control = FindControl(dialog, controlId);
    return control != nullptr && control->enabled;
}
int HeadlessBackend::Check(HWND dialog, int controlId) const {
    const Control* control = FindControl(dialog, controlId);
    return control != nullptr ? control->check : 0;
}
std::vector<std::string> HeadlessBackend::ListItems(HWND dialog, int listId) const {
    const Control* control = FindControl(dialog, listId);
    return control != nullptr && control->list ? control->list->Items() : std::vector<std::string>{};
}
int HeadlessBackend::ListSelection(HWND dialog, int listId) const {
    const Control* control = FindControl(dialog, listId);
    return control != nullptr && control->list ? control->list->CurSel() : LB_ERR;
}
std::optional<ProgressBarModel> HeadlessBackend::Progress(HWND dialog, int barId) const {
    const Control* control = FindControl(dialog, barId);
    // Empty both for a missing control and for one that is not a progress bar.
    return control != nullptr ? control->progress : std::nullopt;
}
int HeadlessBackend::FocusedControlId(HWND dialog) const {
    const Window* window = FindWindow(dialog);
    if (window == nullptr || window->focus == 0) {
        return 0;
    }
    // A focus other than 0 is the handle of one of the dialog's own controls, which live as long
    // as the dialog, so the lookup succeeds.
    return FindControl(window->focus)->tmpl->id;
}
std::pair<int, int> HeadlessBackend::EditSelection(HWND dialog, int editId) const {
    const Control* control = FindControl(dialog, editId);
    return control != nullptr ? control->selection : std::pair<int, int>{0, 0};
}
// Gives the rectangle in the dialog's client coordinates, the same ones DeliverMouse compares
// points with, while GetWindowRect answers in screen coordinates.
CRect HeadlessBackend::ControlClientRect(HWND dialog, int controlId) const {
    const Control* control = FindControl(dialog, controlId);
    return control != nullptr ? control->rect : CRect{};
}
HFONT HeadlessBackend::ControlFont(HWND dialog, int controlId) const {
    const Control* control = FindControl(dialog, controlId);
    return control != nullptr ? control->font : 0;
}

HICON HeadlessBackend::ControlIcon(HWND dialog, int controlId) const {
    const Control* control = FindControl(dialog, controlId);
    return control != nullptr ? control->icon : 0;
}

}  // namespace zepo::ui::headless
