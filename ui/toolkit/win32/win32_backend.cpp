/*
 * Runs the toolkit's dialogs on real system windows. CreateDialogWindow builds a dialog, records
 * its controls and puts DialogWindowProcedure in front of the dialog manager's procedure; from
 * then on Deliver hands a chosen set of messages to the dialog's sink and the rest to that saved
 * procedure, which DefWindowProc also calls. Lookups by handle go through dialogs_, which owns the
 * records. RunModalLoop pumps messages until EndModalLoop marks the dialog or it is destroyed.
 * PumpWhileBusy discards user input during blocking calls, and EndBusy ends that state before a
 * dialog or box is shown.
 */
#include "ui/toolkit/win32/win32_backend.h"

#include <vector>

#include "platform/wide_text.h"
#include "ui/toolkit/win32/dialog_template.h"
#include "ui/toolkit/win32/images_win32.h"

// Last: see windows_api.h.
#include "ui/toolkit/win32/windows_api.h"

namespace zepo::ui::win32 {

using platform::Utf8FromWide;
using platform::WideFromUtf8;

// What the backend knows of one dialog. tmpl and sink are borrowed, so both must outlive the
// window. The window's GWLP_USERDATA points here, so the object must stay at its address until
// DestroyWindow clears that.
struct Win32Backend::Dialog {
    Win32Backend* backend = nullptr;
    HWND handle = 0;
    const DialogTemplate* tmpl = nullptr;
    WindowSink* sink = nullptr;
    // The dialog manager's own window procedure, which the default processing calls.
    WNDPROC systemProcedure = nullptr;
    // Template id and window of every control, in template order.
    std::vector<std::pair<int, HWND>> controls;
    // While its modal loop runs.
    HWND owner = 0;
    // Set by EndModalLoop and tested by RunModalLoop before each wait for a message. Nothing
    // clears it, so one Dialog serves one modal run.
    bool ended = false;
    // -1 is what RunModalLoop answers when the loop stops without EndModalLoop having stored a
    // result.
    INT_PTR result = -1;
};

// Keeps the PAINTSTRUCT of BeginPaint alive until EndPaint, which needs the same structure back.
struct Win32Backend::Paint {
    PAINTSTRUCT paint{};
};

namespace {

// Our handles are the system's, as numbers.
template <class Native>
Native ToNative(std::uintptr_t handle) {
    return reinterpret_cast<Native>(handle);
}
template <class Native>
std::uintptr_t FromNative(Native handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}
::HWND Window(HWND handle) {
    return ToNative<::HWND>(handle);
}

CRect FromRect(const RECT& rect) {
    return CRect{rect.left, rect.top, rect.right, rect.bottom};
}

// What the dialogs' message maps and the core's default processing take; everything else is
// the dialog manager's alone. WM_INITDIALOG and WM_DESTROY come from the core itself, and
// WM_SETICON comes back here through SetWindowIcon.
bool DeliveredToDialogs(UINT message) {
    // A message listed here reaches the dialog manager only if the sink passes it on through
    // DefWindowProc. One left out goes straight there, so a new handler in a dialog stays silent
    // until its message is added.
    switch (message) {
        case WM_COMMAND:
        case WM_SYSCOMMAND:
        case WM_CLOSE:
        case WM_TIMER:
        case WM_PAINT:
        case WM_SETCURSOR:
        case WM_SHOWWINDOW:
        case WM_QUERYDRAGICON:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            return true;
        default:
            return false;
    }
}

LRESULT CALLBACK DialogWindowProcedure(::HWND window, ::UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    // The pointer is valid when this runs: CreateDialogWindow stores it before installing this
    // procedure, and DestroyWindow restores the old procedure before clearing it.
    auto* dialog = reinterpret_cast<Win32Backend::Dialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return dialog->backend->Deliver(*dialog, message, wParam, lParam);
}

// The dialog procedure of every dialog: nothing of its own, so the dialog manager does its
// default for each message. WM_INITDIALOG answers FALSE: the core sets the first focus.
INT_PTR CALLBACK QuietDialogProcedure(::HWND, ::UINT, ::WPARAM, ::LPARAM) {
    return FALSE;
}

std::wstring WindowTextOf(::HWND window) {
    // One more for the terminator GetWindowTextW writes. The reported length may exceed the real
    // one, so the text is then cut to the count actually copied.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// "Binary File(*.BIN)|*.BIN" as the file dialog takes it: pairs ended by NULs, and one more.
std::wstring FileDialogFilter(std::string_view filter) {
    // The result contains NULs, so it has to be handled by its length; read as a C string it would
    // end after the first description. An empty filter becomes just NULs, an empty list.
    std::wstring pairs = WideFromUtf8(filter);
    for (wchar_t& c : pairs) {
        if (c == L'|') {
            c = L'\0';
        }
    }
    pairs.push_back(L'\0');
    pairs.push_back(L'\0');
    return pairs;
}

// The face name in UTF-8 in at most LF_FACESIZE - 1 bytes, cut between characters.
void CopyFaceName(std::wstring_view face, char (&target)[LF_FACESIZE]) {
    std::string utf8 = Utf8FromWide(face);
    std::size_t length = std::min<std::size_t>(utf8.size(), LF_FACESIZE - 1);
    // utf8[length] is the first byte left out; a continuation byte there means the cut splits a
    // character. Eleven three-byte characters make 33 bytes: the limit 31 falls inside the last
    // one, length drops to 30, and ten whole characters remain. When everything fits, length
    // equals the size and nothing is tested.
    while (length > 0 && length < utf8.size() && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
        --length;
    }
    std::fill(std::begin(target), std::end(target), '\0');
    std::copy_n(utf8.begin(), length, target);
}

}  // namespace

Win32Backend::Win32Backend(Win32BackendOptions options) : options_(std::move(options)) {}

Win32Backend::~Win32Backend() {
    // DestroyWindow erases the entry it is given, so the loop takes the first one anew each time
    // instead of iterating over a map that changes.
    while (!dialogs_.empty()) {
        DestroyWindow(dialogs_.begin()->first);
    }
}

Win32Backend::Dialog* Win32Backend::FindDialog(HWND window) const {
    const auto found = dialogs_.find(window);
    return found == dialogs_.end() ? nullptr : found->second.get();
}

// Finds the dialog a control belongs to by searching the recorded controls, not by asking the
// system, so dialogs themselves and foreign windows give null. controlId is written only on a
// match; callers preset it.
const Win32Backend::Dialog* Win32Backend::OwnerOf(HWND control, int* controlId) const {
    for (const auto& [handle, dialog] : dialogs_) {
        for (const auto& [id, window] : dialog->controls) {
            if (window == control && control != 0) {
                if (controlId != nullptr) {
                    *controlId = id;
                }
                return dialog.get();
            }
        }
    }
    return nullptr;
}

// ---- creating --------------------------------------------------------------------------

HWND Win32Backend::CreateDialogWindow(const DialogTemplate& tmpl, const ResourceSet& resources, HWND owner,
                                      WindowSink& sink) {
    const std::vector<std::uint16_t> bytes = BuildDialogTemplate(tmpl);
    // Messages sent during creation meet only the quiet dialog procedure: the sink is attached
    // further down, once the controls are known.
    const ::HWND window = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                                       reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                                       Window(owner), &QuietDialogProcedure, 0);
    if (window == nullptr) {
        return 0;
    }
    auto dialog = std::make_unique<Dialog>();
    dialog->backend = this;
    dialog->handle = FromNative(window);
    dialog->tmpl = &tmpl;
    dialog->sink = &sink;
    // The dialog manager makes the controls in template order, each after the one before.
    ::HWND child = ::GetWindow(window, GW_CHILD);
    for (const ControlTemplate& control : tmpl.controls) {
        // The recorded list must match the template index for index, since SetInitialFocus relies
        // on it. A missing or different child therefore gives up the whole dialog; the plain
        // system call suffices because nothing is registered yet.
        if (child == nullptr || ::GetDlgCtrlID(child) != control.id) {
            ::DestroyWindow(window);
            return 0;
        }
        dialog->controls.emplace_back(control.id, FromNative(child));
        if (control.kind == ControlClass::Static && (control.style & SS_TYPEMASK) == SS_ICON) {
            if (const IconResource* icon = resources.FindIcon(control.iconResource)) {
                ::SendMessageW(child, STM_SETICON, static_cast<::WPARAM>(LoadIcon(*icon)), 0);
            }
        }
        child = ::GetWindow(child, GW_HWNDNEXT);
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog.get()));
    // Installed after the user data, because DialogWindowProcedure dereferences that pointer on
    // its first message. The returned old procedure is kept for default processing and for
    // DestroyWindow.
    dialog->systemProcedure = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DialogWindowProcedure)));
    // Read before the move, after which dialog is empty. The move changes the owner only, so the
    // address stored in the window stays good.
    const HWND handle = dialog->handle;
    dialogs_.emplace(handle, std::move(dialog));
    return handle;
}

void Win32Backend::DestroyWindow(HWND window) {
    Dialog* dialog = FindDialog(window);
    if (dialog == nullptr) {
        return;
    }
    // The system's procedure takes the window back for its last messages.
    ::SetWindowLongPtrW(Window(window), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(dialog->systemProcedure));
    ::SetWindowLongPtrW(Window(window), GWLP_USERDATA, 0);
    ::DestroyWindow(Window(window));
    // Last, because systemProcedure is still read from the entry above. Afterwards FindDialog
    // answers null, which is how RunModalLoop notices that its dialog is gone.
    dialogs_.erase(window);
}

HWND Win32Backend::GetDlgItem(HWND dialog, int controlId) {
    const Dialog* found = FindDialog(dialog);
    if (found == nullptr) {
        return 0;
    }
    // With a repeated id, the first control in template order wins.
    for (const auto& [id, window] : found->controls) {
        if (id == controlId) {
            return window;
        }
    }
    return 0;
}

WindowSink* Win32Backend::GetWindowSink(HWND window) {
    const Dialog* found = FindDialog(window);
    return found == nullptr ? nullptr : found->sink;
}

int Win32Backend::GetDlgCtrlID(HWND control) {
    int id = 0;
    return OwnerOf(control, &id) != nullptr ? id : 0;
}

// ---- windows ---------------------------------------------------------------------------

void Win32Backend::SetWindowText(HWND window, std::string_view text) {
    ::SetWindowTextW(Window(window), WideFromUtf8(text).c_str());
}

std::string Win32Backend::GetWindowText(HWND window) {
    return window == 0 ? std::string() : Utf8FromWide(WindowTextOf(Window(window)));
}

void Win32Backend::EnableWindow(HWND window, bool enable) {
    ::EnableWindow(Window(window), enable ? TRUE : FALSE);
}

bool Win32Backend::IsWindowEnabled(HWND window) {
    return window != 0 && ::IsWindowEnabled(Window(window)) != FALSE;
}

void Win32Backend::ShowWindow(HWND window, int command) {
    ::ShowWindow(Window(window), command);  // WM_SHOWWINDOW reaches a dialog before the change
}

bool Win32Backend::IsWindowVisible(HWND window) {
    return window != 0 && ::IsWindowVisible(Window(window)) != FALSE;
}

bool Win32Backend::IsIconic(HWND dialog) {
    return dialog != 0 && ::IsIconic(Window(dialog)) != FALSE;
}

void Win32Backend::SetFocus(HWND window) {
    if (const Dialog* dialog = OwnerOf(window)) {
        // As the dialog manager moves the focus: the default button follows it.
        ::SendMessageW(Window(dialog->handle), WM_NEXTDLGCTL, static_cast<::WPARAM>(window), TRUE);
    } else if (window != 0) {
        ::SetFocus(Window(window));
    }
}

void Win32Backend::SetInitialFocus(HWND dialog) {
    const Dialog* found = FindDialog(dialog);
    if (found == nullptr) {
        return;
    }
    // controls and tmpl->controls run in parallel, so index i is the same control in both.
    // Visibility counts the parents as well: while the dialog is hidden no control qualifies and
    // the focus stays where it is.
    for (std::size_t i = 0; i < found->controls.size(); ++i) {
        const HWND control = found->controls[i].second;
        if (found->tmpl->controls[i].TabStop() && IsWindowVisible(control) && IsWindowEnabled(control)) {
            SetFocus(control);
            return;
        }
    }
}

CRect Win32Backend::GetWindowRect(HWND window) {
    RECT rect{};
    ::GetWindowRect(Window(window), &rect);
    return FromRect(rect);
}

CRect Win32Backend::GetClientRect(HWND window) {
    RECT rect{};
    ::GetClientRect(Window(window), &rect);
    return FromRect(rect);
}

CPoint Win32Backend::ScreenToClient(HWND window, CPoint screen) {
    POINT point{screen.x, screen.y};
    ::ScreenToClient(Window(window), &point);
    return CPoint{point.x, point.y};
}

// ---- controls: the system's own answers ------------------------------------------------

void Win32Backend::SetEditSelection(HWND edit, int start, int end) {
    ::SendMessageW(Window(edit), EM_SETSEL, static_cast<::WPARAM>(start), end);
}

void Win32Backend::SetCheck(HWND button, int state) {
    ::SendMessageW(Window(button), BM_SETCHECK, static_cast<::WPARAM>(state), 0);
}

int Win32Backend::GetCheck(HWND button) {
    return static_cast<int>(::SendMessageW(Window(button), BM_GETCHECK, 0, 0));
}

int Win32Backend::ListAddString(HWND list, std::string_view text) {
    const std::wstring wide = WideFromUtf8(text);
    // The answer is the index where the text landed, which in a sorted list need not be the end;
    // negative values are errors.
    return static_cast<int>(
        ::SendMessageW(Window(list), LB_ADDSTRING, 0, reinterpret_cast<::LPARAM>(wide.c_str())));
}

int Win32Backend::ListGetCount(HWND list) {
    return static_cast<int>(::SendMessageW(Window(list), LB_GETCOUNT, 0, 0));
}

int Win32Backend::ListSetCurSel(HWND list, int index) {
    // Index -1 removes the selection, and the list box then answers LB_ERR although nothing went
    // wrong.
    return static_cast<int>(::SendMessageW(Window(list), LB_SETCURSEL, static_cast<::WPARAM>(index), 0));
}

int Win32Backend::ListGetCurSel(HWND list) {
    return static_cast<int>(::SendMessageW(Window(list), LB_GETCURSEL, 0, 0));
}

std::optional<std::string> Win32Backend::ListGetText(HWND list, int index) {
    const LRESULT length = ::SendMessageW(Window(list), LB_GETTEXTLEN, static_cast<::WPARAM>(index), 0);
    // A null handle is tested on its own because sending to it yields 0, which would pass for an
    // empty text.
    if (list == 0 || length == LB_ERR) {
        return std::nullopt;
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = ::SendMessageW(Window(list), LB_GETTEXT, static_cast<::WPARAM>(index),
                                          reinterpret_cast<::LPARAM>(text.data()));
    if (copied == LB_ERR) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(copied));
    return Utf8FromWide(text);
}

LRESULT Win32Backend::ProgressMessage(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(Window(bar), message, wParam, lParam);
}

// ---- modal loops and boxes -------------------------------------------------------------

bool Win32Backend::HandleDialogKey(const MSG& message) {
    // Takes Enter, Escape and plain F1 for a dialog before IsDialogMessageW can act on them
    // itself. The key is translated against the dialog's template into a message sent to the
    // dialog; true means the key must not be dispatched further.
    if (message.message != WM_KEYDOWN) {
        return false;
    }
    DialogKey key = DialogKey::Enter;
    switch (message.wParam) {
        case VK_RETURN:
            key = DialogKey::Enter;
            break;
        case VK_ESCAPE:
            key = DialogKey::Escape;
            break;
        case VK_F1:
            // A negative state means the key is down, so F1 counts only without Shift, Ctrl or
            // Alt.
            if (::GetKeyState(VK_SHIFT) < 0 || ::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_MENU) < 0) {
                return false;
            }
            key = DialogKey::F1;
            break;
        default:
            return false;
    }
    // The message is addressed to the window with the focus, so its top-level window says which
    // dialog is meant. A disabled dialog, behind a modal one for instance, takes no keys here.
    const ::HWND root = ::GetAncestor(message.hwnd, GA_ROOT);
    const Dialog* dialog = FindDialog(FromNative(root));
    if (dialog == nullptr || !::IsWindowEnabled(root)) {
        return false;
    }
    int focusedId = 0;
    if (OwnerOf(FromNative(::GetFocus()), &focusedId) != dialog) {
        focusedId = 0;
    }
    const auto command = ui::TranslateDialogKey(key, *dialog->tmpl, focusedId, [this, dialog](int id) {
        return IsWindowEnabled(GetDlgItem(dialog->handle, id));
    });
    if (command) {
        // A button's command carries the button, as the dialog manager sends it.
        const LPARAM control = command->message == WM_COMMAND
                                   ? static_cast<LPARAM>(GetDlgItem(dialog->handle, LOWORD(command->wParam)))
                                   : command->lParam;
        ::SendMessageW(root, command->message, command->wParam, control);
    }
    return true;  // taken even when the default button is disabled, as the dialog manager does
}

INT_PTR Win32Backend::RunModalLoop(HWND dialog, HWND owner) {
    EndBusy();  // the user answers a dialog opened from inside a blocking call
    Dialog* running = FindDialog(dialog);
    if (running == nullptr) {
        return -1;
    }
    running->owner = owner;
    if (owner != 0) {
        ::EnableWindow(Window(owner), FALSE);
    }
    ShowWindow(dialog, SW_SHOW);
    // Looked up anew on each pass: a dispatched message may have destroyed the dialog, and the old
    // pointer would dangle.
    while ((running = FindDialog(dialog)) != nullptr && !running->ended) {
        MSG message{};
        // No window filter, so timers and painting of the thread's other windows go on while the
        // dialog is open.
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) {
            break;
        }
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(message.wParam));  // for the loops outside this one
            break;
        }
        if (HandleDialogKey(message)) {
            continue;
        }
        const ::HWND root = ::GetAncestor(message.hwnd, GA_ROOT);
        if (root != nullptr && FindDialog(FromNative(root)) != nullptr &&
            ::IsDialogMessageW(root, &message)) {
            continue;  // Tab, arrows, mnemonics
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // Needed for the exits that bypass EndModalLoop; after it, this repeats what is already done.
    if (owner != 0) {
        ::EnableWindow(Window(owner), TRUE);
    }
    return running == nullptr ? -1 : running->result;
}

void Win32Backend::EndModalLoop(HWND dialog, INT_PTR result) {
    Dialog* ending = FindDialog(dialog);
    if (ending == nullptr) {
        return;
    }
    // Only marks the end: the window is hidden below but still exists, and destroying it is a
    // separate step. RunModalLoop may be blocked waiting for a message, so the WM_NULL posted at
    // the end wakes it to test the flag.
    ending->ended = true;
    ending->result = result;
    // As EndDialog does: the owner is enabled before the dialog goes, so that it is the window
    // activated next; the loop ends once control gets back to it.
    if (ending->owner != 0) {
        ::EnableWindow(Window(ending->owner), TRUE);
    }
    ::SetWindowPos(Window(dialog), nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Hiding was done without activation, so the thread can be left with no active window; then
    // the owner is activated explicitly.
    if (ending->owner != 0 && ::GetActiveWindow() == nullptr) {
        ::SetActiveWindow(Window(ending->owner));
    }
    ::PostMessageW(Window(dialog), WM_NULL, 0, 0);
}

int Win32Backend::MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
    EndBusy();  // the user answers a box opened from inside a blocking call
    // Owned: the system disables the owner while the box is up. Ownerless: nothing is
    // disabled, and the box's own loop keeps delivering the main dialog's input and timers.
    return ::MessageBoxW(Window(owner), WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(), type);
}

std::optional<std::string> Win32Backend::GetOpenFileName(HWND owner, const FileDialogRequest& request) {
    EndBusy();
    const std::wstring filter = FileDialogFilter(request.filter);
    const std::wstring title = WideFromUtf8(request.title);
    std::vector<wchar_t> path(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Window(owner);
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&dialog)) {
        return std::nullopt;
    }
    return Utf8FromWide(path.data());
}

// ---- timers, menus ---------------------------------------------------------------------

void Win32Backend::SetTimer(HWND window, UINT_PTR id, UINT periodMs) {
    // Restricted to known dialogs: with a null window the system would make a thread timer under
    // an id of its own. Without a callback the ticks arrive as WM_TIMER, which Deliver gives to
    // the sink.
    if (FindDialog(window) != nullptr) {
        ::SetTimer(Window(window), id, periodMs, nullptr);
    }
}

bool Win32Backend::KillTimer(HWND window, UINT_PTR id) {
    // A WM_TIMER already in the queue may still arrive after this.
    return FindDialog(window) != nullptr && ::KillTimer(Window(window), id) != FALSE;
}

HMENU Win32Backend::GetSystemMenu(HWND window) {
    // FALSE asks for the window's own copy of the menu, which may be changed; TRUE would reset it.
    return FindDialog(window) == nullptr ? 0 : FromNative(::GetSystemMenu(Window(window), FALSE));
}

bool Win32Backend::AppendMenu(HMENU menu, UINT flags, UINT_PTR id, std::string_view text) {
    const std::wstring wide = WideFromUtf8(text);
    return ::AppendMenuW(ToNative<::HMENU>(menu), flags, id,
                         (flags & MF_SEPARATOR) ? nullptr : wide.c_str()) != FALSE;
}

// ---- icons, cursors, metrics -----------------------------------------------------------

HICON Win32Backend::LoadIcon(const IconResource& icon) {
    // Cached by the address of the pictures, so the resource data must stay in place while the
    // backend lives. A result of 0 is not final: the next call tries again.
    HICON& made = icons_[icon.images.data()];
    if (made == 0) {
        // The size the system uses for window icons, as LoadIcon picks it from a resource.
        if (const Image* picture = PictureForSize(icon.images, ::GetSystemMetrics(SM_CXICON))) {
            made = MakeIcon(*picture);
        }
    }
    return made;
}

HCURSOR Win32Backend::LoadCursor(const CursorResource& cursor) {
    HCURSOR& made = cursors_[cursor.image.argb.data()];
    if (made == 0) {
        made = MakeCursor(cursor.image);
    }
    return made;
}

HCURSOR Win32Backend::LoadStandardCursor(UINT cursorId) {
    return FromNative(::LoadCursorW(nullptr, MAKEINTRESOURCEW(cursorId)));
}

void Win32Backend::SetWindowIcon(HWND window, WPARAM kind, HICON icon) {
    // The message passes through Deliver, but WM_SETICON is not in its list, so it goes to the
    // dialog manager's procedure and does not return to the sink.
    if (FindDialog(window) != nullptr) {
        ::SendMessageW(Window(window), WM_SETICON, kind, static_cast<::LPARAM>(icon));
    }
}

HCURSOR Win32Backend::SetCursor(HCURSOR cursor) {
    return FromNative(::SetCursor(ToNative<::HCURSOR>(cursor)));
}

int Win32Backend::GetSystemMetrics(int index) {
    return ::GetSystemMetrics(index);
}

int Win32Backend::LogPixelsY() {
    const ::HDC screen = ::GetDC(nullptr);
    const int pixels = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return pixels;
}

// ---- fonts -----------------------------------------------------------------------------

HFONT Win32Backend::CreateFontIndirect(const LOGFONTA& description) {
    LOGFONTW wide{};
    wide.lfHeight = description.lfHeight;
    wide.lfWidth = description.lfWidth;
    wide.lfEscapement = description.lfEscapement;
    wide.lfOrientation = description.lfOrientation;
    wide.lfWeight = description.lfWeight;
    wide.lfItalic = description.lfItalic;
    wide.lfUnderline = description.lfUnderline;
    wide.lfStrikeOut = description.lfStrikeOut;
    wide.lfCharSet = description.lfCharSet;
    wide.lfOutPrecision = description.lfOutPrecision;
    wide.lfClipPrecision = description.lfClipPrecision;
    wide.lfQuality = description.lfQuality;
    wide.lfPitchAndFamily = description.lfPitchAndFamily;
    // The search stops at the array's end, so a name filling all of it without a terminator is
    // read no further.
    const std::wstring face = WideFromUtf8(std::string_view(
        description.lfFaceName,
        std::find(std::begin(description.lfFaceName), std::end(description.lfFaceName), '\0')));
    // copy adds no terminator; the zeroed last element provides it, and longer names are cut to
    // LF_FACESIZE - 1 units.
    face.copy(wide.lfFaceName, LF_FACESIZE - 1);
    return FromNative(::CreateFontIndirectW(&wide));
}

// What GetObject answers for a font: the description it was made from, as Windows keeps it.
bool Win32Backend::GetFontDescription(HFONT font, LOGFONTA& description) {
    LOGFONTW wide{};
    // GetObjectW returns the number of bytes stored, so another count means that the handle gave
    // no full font description; the caller's structure is then left untouched.
    if (font == 0 || ::GetObjectW(ToNative<::HFONT>(font), sizeof wide, &wide) != sizeof wide) {
        return false;
    }
    description.lfHeight = wide.lfHeight;
    description.lfWidth = wide.lfWidth;
    description.lfEscapement = wide.lfEscapement;
    description.lfOrientation = wide.lfOrientation;
    description.lfWeight = wide.lfWeight;
    description.lfItalic = wide.lfItalic;
    description.lfUnderline = wide.lfUnderline;
    description.lfStrikeOut = wide.lfStrikeOut;
    description.lfCharSet = wide.lfCharSet;
    description.lfOutPrecision = wide.lfOutPrecision;
    description.lfClipPrecision = wide.lfClipPrecision;
    description.lfQuality = wide.lfQuality;
    description.lfPitchAndFamily = wide.lfPitchAndFamily;
    CopyFaceName(std::wstring_view(wide.lfFaceName), description.lfFaceName);
    return true;
}

void Win32Backend::DeleteFont(HFONT font) {
    if (font != 0) {
        ::DeleteObject(ToNative<::HFONT>(font));
    }
}

void Win32Backend::SetControlFont(HWND control, HFONT font, bool redraw) {
    // The control only borrows the font: it must exist as long as the control uses it, and
    // deleting it stays with its maker. Handles that are no control of a dialog here are ignored.
    if (OwnerOf(control) != nullptr) {
        ::SendMessageW(Window(control), WM_SETFONT, static_cast<::WPARAM>(font),
                       MAKELPARAM(redraw ? TRUE : FALSE, 0));
    }
}

// ---- painting --------------------------------------------------------------------------

HDC Win32Backend::BeginPaint(HWND window) {
    auto paint = std::make_unique<Paint>();
    const ::HDC dc = ::BeginPaint(Window(window), &paint->paint);
    if (dc == nullptr) {
        return 0;
    }
    paints_[FromNative(dc)] = std::move(paint);
    return FromNative(dc);
}

void Win32Backend::EndPaint(HWND window, HDC dc) {
    const auto found = paints_.find(dc);
    if (found != paints_.end()) {
        ::EndPaint(Window(window), &found->second->paint);
        paints_.erase(found);
    }
}

void Win32Backend::DrawIcon(HDC dc, int x, int y, HICON icon) {
    ::DrawIcon(ToNative<::HDC>(dc), x, y, ToNative<::HICON>(icon));
}

LRESULT Win32Backend::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A dialog's default is the dialog manager's procedure, not DefWindowProcW, which would lose
    // the dialog behaviour. It is called directly; sending the message again would bring it back
    // to the sink.
    const Dialog* dialog = FindDialog(window);
    if (dialog == nullptr) {
        return ::DefWindowProcW(Window(window), message, wParam, lParam);
    }
    return ::CallWindowProcW(dialog->systemProcedure, Window(window), message, wParam, lParam);
}

LRESULT Win32Backend::Deliver(Dialog& dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!DeliveredToDialogs(message)) {
        return ::CallWindowProcW(dialog.systemProcedure, Window(dialog.handle), message, wParam, lParam);
    }
    // Nothing here touches dialog after this call, so the record may be gone by the time the sink
    // returns.
    return dialog.sink->WindowProc(message, wParam, lParam);
}

void Win32Backend::ShellOpen(std::string_view file) {
    if (options_.opener) {
        options_.opener(file);
        return;
    }
    ::ShellExecuteW(nullptr, L"open", WideFromUtf8(file).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// ---- blocking calls --------------------------------------------------------------------

namespace {

// Mouse and keys, over the client area and over the frame (the close box among them).
bool IsUserInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
}

// Everything queued now: painting, timers and the rest run, the user's input goes.
void DispatchAllButInput() {
    MSG message{};
    // Runs until the queue is empty. Key messages are not translated to characters, since they are
    // thrown away.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Returns at once after reposting: peeking on would fetch the same WM_QUIT again without
        // end.
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));  // for the loop around the call
            return;
        }
        if (!IsUserInput(message.message)) {
            ::DispatchMessageW(&message);
        }
    }
}

}  // namespace

void Win32Backend::PumpWhileBusy() {
    // Stays set until EndBusy, so that input arriving after the last pump is still thrown away
    // there.
    busy_ = true;
    DispatchAllButInput();
    // After the pump: a mouse move in it put up the dialog's own cursor.
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
}

void Win32Backend::EndBusy() {
    // Without this test, each dialog opened normally would discard the user's pending input.
    if (!busy_) {
        return;
    }
    // What the system still holds from the busy stretch goes the same way.
    DispatchAllButInput();
    busy_ = false;
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
}

// ---- the program's backend -------------------------------------------------------------

std::unique_ptr<Backend> Create(std::string& reason) {
    // BuildDialogTemplate refers to the progress bar's class by name, and a dialog with an
    // unregistered control class cannot be created.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS};
    if (!::InitCommonControlsEx(&classes)) {
        reason = "the common controls cannot be registered";
        return nullptr;
    }
    // ShellExecuteW may hand the address to a shell extension, which needs COM on this thread.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // A trial window without WS_VISIBLE, so nothing appears; it finds out early whether this
    // session can have windows at all, and the caller gets the reason as text.
    const ::HWND probe = ::CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                           ::GetModuleHandleW(nullptr), nullptr);
    if (probe == nullptr) {
        reason = "no window can be made here (error " + std::to_string(::GetLastError()) + ")";
        return nullptr;
    }
    ::DestroyWindow(probe);
    return std::make_unique<Win32Backend>();
}

}  // namespace zepo::ui::win32
