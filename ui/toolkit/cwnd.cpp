#include "ui/toolkit/cwnd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zepo::ui {

// Walks from the most derived class's map to its bases and stops at the first match, so a derived
// entry hides a base entry for the same message. When nothing matches, result is left as it was
// and the caller must supply the default.
bool CCmdTarget::DispatchFromMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (const MessageMapEntry& entry : map->entries) {
            if (entry.Matches(message, wParam)) {
                result = entry.invoke(*this, wParam, lParam);
                return true;
            }
        }
    }
    return false;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, std::string_view text) {
    return backend_->AppendMenu(m_hMenu, flags, id, text) ? TRUE : FALSE;
}

bool ControlTakesMouse(const ControlTemplate& control) {
    switch (control.kind) {
        case ControlClass::Static:
            return (control.style & SS_NOTIFY) != 0;  // otherwise HTTRANSPARENT: the dialog gets it
        case ControlClass::ActiveX:
            return false;  // an inert placeholder
        default:
            return true;
    }
}

// ---- CWnd ------------------------------------------------------------------------------

bool CWnd::Attach(Backend& backend, HWND window) {
    // A bound object keeps its first handle. Refusing a second one stops a repeated exchange from
    // silently pointing it at another control.
    if (m_hWnd != 0) {
        return false;
    }
    backend_ = &backend;
    m_hWnd = window;
    return true;
}

LRESULT SendControlMessage(Backend& backend, HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case BM_SETCHECK:
            backend.SetCheck(control, static_cast<int>(wParam));
            return 0;
        case BM_GETCHECK:
            return backend.GetCheck(control);
        case LB_SETCURSEL:
            return backend.ListSetCurSel(control, static_cast<int>(static_cast<std::intptr_t>(wParam)));
        case LB_GETCURSEL:
            return backend.ListGetCurSel(control);
        case LB_GETCOUNT:
            return backend.ListGetCount(control);
        case EM_SETSEL:
            backend.SetEditSelection(control, static_cast<int>(static_cast<std::intptr_t>(wParam)),
                                     static_cast<int>(lParam));
            return 0;
        case WM_SETFONT:
            backend.SetControlFont(control, static_cast<HFONT>(wParam), lParam != 0);
            return 0;
        case PBM_SETRANGE:
        case PBM_SETPOS:
        case PBM_DELTAPOS:
        case PBM_SETSTEP:
        case PBM_STEPIT:
        case PBM_GETPOS:
            return backend.ProgressMessage(control, message, wParam, lParam);
        default:
            return 0;
    }
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // An unbound object answers 0 here, so callers such as SetCheck and SetFont need no check of
    // their own.
    if (backend_ == nullptr || m_hWnd == 0) {
        return 0;
    }
    // Only dialogs have a sink. Sending to one runs its handlers at once, before SendMessage
    // returns.
    if (WindowSink* sink = backend_->GetWindowSink(m_hWnd)) {
        return sink->WindowProc(message, wParam, lParam);
    }
    return SendControlMessage(*backend_, m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(std::string_view text) {
    if (backend_ != nullptr) {
        backend_->SetWindowText(m_hWnd, text);
    }
}

std::string CWnd::GetWindowText() const {
    return backend_ != nullptr ? backend_->GetWindowText(m_hWnd) : std::string();
}

BOOL CWnd::EnableWindow(BOOL enable) {
    if (backend_ == nullptr) {
        return FALSE;
    }
    // The old state has to be read before the change, because the answer tells whether the window
    // was disabled before: TRUE for a disabled window, even when this call enables it.
    const bool wasDisabled = !backend_->IsWindowEnabled(m_hWnd);
    backend_->EnableWindow(m_hWnd, enable != FALSE);
    return wasDisabled ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const {
    return backend_ != nullptr && backend_->IsWindowEnabled(m_hWnd) ? TRUE : FALSE;
}

BOOL CWnd::ShowWindow(int command) {
    if (backend_ == nullptr) {
        return FALSE;
    }
    // Read first for the same reason: the answer is the earlier visibility, not whether the call
    // succeeded.
    const bool wasVisible = backend_->IsWindowVisible(m_hWnd);
    backend_->ShowWindow(m_hWnd, command);
    return wasVisible ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const {
    return backend_ != nullptr && backend_->IsWindowVisible(m_hWnd) ? TRUE : FALSE;
}
BOOL CWnd::IsIconic() const {
    return backend_ != nullptr && backend_->IsIconic(m_hWnd) ? TRUE : FALSE;
}

CWnd CWnd::SetFocus() {
    if (backend_ != nullptr) {
        backend_->SetFocus(m_hWnd);
    }
    return *this;
}

int CWnd::GetDlgCtrlID() const {
    return backend_ != nullptr ? backend_->GetDlgCtrlID(m_hWnd) : 0;
}

CWnd CWnd::GetDlgItem(int id) const {
    if (backend_ == nullptr) {
        return CWnd();
    }
    // The lookup may find nothing. The object then has a backend but handle 0, so callers test
    // m_hWnd.
    return CWnd(*backend_, backend_->GetDlgItem(m_hWnd, id));
}

void CWnd::GetWindowRect(CRect* rect) const {
    *rect = backend_ != nullptr ? backend_->GetWindowRect(m_hWnd) : CRect{};
}
void CWnd::GetClientRect(CRect* rect) const {
    *rect = backend_ != nullptr ? backend_->GetClientRect(m_hWnd) : CRect{};
}

void CWnd::ScreenToClient(CPoint* point) const {
    if (backend_ != nullptr) {
        *point = backend_->ScreenToClient(m_hWnd, *point);
    }
}

void CWnd::ScreenToClient(CRect* rect) const {
    // Each corner is converted on its own by the CPoint overload, so the size is kept. Without a
    // backend the points come back unchanged, and so does the rectangle.
    CPoint topLeft{rect->left, rect->top};
    CPoint bottomRight{rect->right, rect->bottom};
    ScreenToClient(&topLeft);
    ScreenToClient(&bottomRight);
    *rect = CRect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse) {
    if (backend_ == nullptr || m_hWnd == 0) {
        return 0;
    }
    // The clamp is applied here, before the backend sees the period, so backends receive a limited
    // value whatever elapse was.
    backend_->SetTimer(m_hWnd, id, ClampTimerPeriod(elapse));
    return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    return backend_ != nullptr && backend_->KillTimer(m_hWnd, id) ? TRUE : FALSE;
}

std::optional<CMenu> CWnd::GetSystemMenu(BOOL /*revert*/) const {
    if (backend_ == nullptr) {
        return std::nullopt;
    }
    const HMENU menu = backend_->GetSystemMenu(m_hWnd);
    if (menu == 0) {
        return std::nullopt;
    }
    return CMenu(*backend_, menu);
}

void CWnd::SetFont(const CFont* font, BOOL redraw) {
    // A null font sends handle 0. The font is only lent to the control, so the CFont must outlive
    // its use there.
    SendMessage(WM_SETFONT, font != nullptr ? font->GetSafeHandle() : 0, redraw);
}

int CWnd::MessageBox(std::string_view text, std::string_view caption, UINT type) {
    return backend_ != nullptr ? backend_->MessageBox(m_hWnd, text, caption, type) : 0;
}

LRESULT CWnd::Default() {
    return DefaultForCurrentMessage();
}

void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
void CWnd::OnShowWindow(BOOL, UINT) {
    Default();
}
void CWnd::OnTimer(UINT_PTR) {
    Default();
}
void CWnd::OnDestroy() {
    Default();
}
void CWnd::OnMouseMove(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonDblClk(UINT, CPoint) {
    Default();
}

// ---- controls --------------------------------------------------------------------------

int CButton::GetCheck() const {
    return backend_ != nullptr ? backend_->GetCheck(m_hWnd) : 0;
}
void CButton::SetCheck(int state) {
    SendMessage(BM_SETCHECK, static_cast<WPARAM>(state), 0);
}

int CEdit::GetLine(int line, char* buffer, int maxChars) const {
    if (backend_ == nullptr || maxChars <= 0) {
        return 0;
    }
    const std::string text = backend_->GetWindowText(m_hWnd);
    std::size_t start = 0;
    for (int i = 0; i < line; ++i) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            return 0;
        }
        start = newline + 1;
    }
    // Stopping at '\r' as well as '\n' keeps the first half of a "\r\n" pair out of the copied
    // text.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
        end = text.size();
    }
    // The buffer gets no terminator. The caller must use the returned count, and the buffer must
    // hold maxChars characters.
    const std::size_t count = std::min(end - start, static_cast<std::size_t>(maxChars));
    std::memcpy(buffer, text.data() + start, count);
    return static_cast<int>(count);
}

void CEdit::SetSel(int start, int end) {
    // An end of -1 means the end of the text, so SetSel(0, -1) selects everything.
    SendMessage(EM_SETSEL, static_cast<WPARAM>(static_cast<std::intptr_t>(start)), end);
}

int CListBox::AddString(std::string_view text) {
    return backend_ != nullptr ? backend_->ListAddString(m_hWnd, text) : LB_ERR;
}
int CListBox::GetCount() const {
    return backend_ != nullptr ? backend_->ListGetCount(m_hWnd) : 0;
}
int CListBox::GetCurSel() const {
    return backend_ != nullptr ? backend_->ListGetCurSel(m_hWnd) : LB_ERR;
}
int CListBox::SetCurSel(int index) {
    return static_cast<int>(
        SendMessage(LB_SETCURSEL, static_cast<WPARAM>(static_cast<std::intptr_t>(index)), 0));
}

int CListBox::GetText(int index, std::string& text) const {
    if (backend_ == nullptr) {
        return LB_ERR;
    }
    std::optional<std::string> item = backend_->ListGetText(m_hWnd, index);
    // On a missing entry text is left untouched. An entry that is an empty string answers 0, so
    // callers must compare with LB_ERR, not with zero.
    if (!item) {
        return LB_ERR;
    }
    text = std::move(*item);
    return static_cast<int>(text.size());
}

// ---- CFont -----------------------------------------------------------------------------

CFont::CFont(CFont&& other) noexcept : backend_(other.backend_), m_hObject(other.m_hObject) {
    other.m_hObject = 0;
}

CFont& CFont::operator=(CFont&& other) noexcept {
    if (this != &other) {
        // The old font goes first, while backend_ still names the backend that made it. Clearing
        // the source's handle afterwards leaves a single owner, so the font is deleted once.
        DeleteObject();
        backend_ = other.backend_;
        m_hObject = other.m_hObject;
        other.m_hObject = 0;
    }
    return *this;
}

CFont::~CFont() {
    DeleteObject();
}

void CFont::DeleteObject() {
    // The handle doubles as the ownership flag. Resetting it makes repeated calls harmless,
    // including the destructor's call after an explicit delete.
    if (m_hObject != 0) {
        backend_->DeleteFont(m_hObject);
        m_hObject = 0;
    }
}

BOOL CFont::CreateFontIndirect(const LOGFONTA* description) {
    // The previous font is released before the new one is made, so a failed creation leaves the
    // object without a font rather than with the old one.
    DeleteObject();
    m_hObject = backend_->CreateFontIndirect(*description);
    return m_hObject != 0 ? TRUE : FALSE;
}

BOOL CFont::CreatePointFontIndirect(const LOGFONTA* description) {
    // Works on a copy because the caller's description is const. At 96 pixels per inch, a height
    // of 90 (nine points) becomes 90 * 96 / 720 = 12 and is stored as -12.
    LOGFONTA inPixels = *description;
    // Tenths of a point to a character height in pixels (negative: character height, not cell).
    inPixels.lfHeight = -std::abs(MulDiv(description->lfHeight, backend_->LogPixelsY(), 720));
    return CreateFontIndirect(&inPixels);
}

int CFont::GetObject(int size, LOGFONTA* description) const {
    // A size too small for the whole LOGFONTA is refused outright; a partial description is never
    // written.
    if (m_hObject == 0 || size < static_cast<int>(sizeof(LOGFONTA))) {
        return 0;
    }
    return backend_->GetFontDescription(m_hObject, *description) ? static_cast<int>(sizeof(LOGFONTA)) : 0;
}

// ---- CPaintDC --------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd& window) : backend_(*window.GetBackend()), window_(window.m_hWnd) {
    m_hDC = backend_.BeginPaint(window_);
}

CPaintDC::~CPaintDC() {
    backend_.EndPaint(window_, m_hDC);
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
    backend_.DrawIcon(m_hDC, x, y, icon);
    return TRUE;
}

}  // namespace zepo::ui
