#include "ui/toolkit/cdialog.h"

#include <algorithm>

#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {

const MessageMapEntry CDialog::messageEntries[] = {
    ON_COMMAND(IDOK, OnOK),
    ON_COMMAND(IDCANCEL, OnCancel),
};
const MessageMap CDialog::messageMap{nullptr, messageEntries};

const MessageMap* CDialog::GetMessageMap() const {
    return &messageMap;
}

CDialog::CDialog(CWinApp& app, UINT templateId, CWnd* parent)
    : app_(app), templateId_(templateId), parent_(parent) {
    backend_ = &app.GetBackend();
}

CDialog::~CDialog() {
    if (m_hWnd != 0) {
        DestroyWindowNow();
    }
}

namespace {
bool HostsActiveX(const DialogTemplate& tmpl) {
    return std::any_of(tmpl.controls.begin(), tmpl.controls.end(),
                       [](const ControlTemplate& c) { return c.kind == ControlClass::ActiveX; });
}
}  // namespace

HWND CDialog::OwnerWindow() const {
    if (parent_ != nullptr) {
        return parent_->m_hWnd;
    }
    // The main dialog must not own itself, so it ends up with no owner.
    if (app_.m_pMainWnd != nullptr && app_.m_pMainWnd != this) {
        return app_.m_pMainWnd->m_hWnd;
    }
    return 0;
}

INT_PTR CDialog::DoModal() {
    Backend& backend = app_.GetBackend();
    template_ = app_.Resources().FindDialog(templateId_);
    if (template_ == nullptr || (HostsActiveX(*template_) && !app_.ControlContainerEnabled())) {
        return -1;
    }
    const HWND owner = OwnerWindow();
    const HWND window = backend.CreateDialogWindow(*template_, app_.Resources(), owner, *this);
    if (window == 0) {
        return -1;
    }
    m_hWnd = window;
    ended_ = false;
    result_ = -1;
    const LRESULT focusFirstTabStop = WindowProc(WM_INITDIALOG, 0, 0);
    if (!ended_) {
        if (focusFirstTabStop != FALSE) {
            backend.SetInitialFocus(window);
        }
        inLoop_ = true;
        const INT_PTR loopResult = backend.RunModalLoop(window, owner);
        inLoop_ = false;
        if (!ended_) {
            result_ = loopResult;
        }
    }
    DestroyWindowNow();
    return result_;
}

void CDialog::DestroyWindowNow() {
    // WM_DESTROY goes out while m_hWnd and the controls still exist, so handlers can use them.
    // m_hWnd is cleared last, which also keeps the destructor from destroying the window twice.
    WindowProc(WM_DESTROY, 0, 0);
    app_.GetBackend().DestroyWindow(m_hWnd);
    keptFonts_.clear();  // only now can no control draw with them any more
    if (app_.m_pMainWnd == this) {
        app_.m_pMainWnd = nullptr;
    }
    m_hWnd = 0;
}

void CDialog::EndDialog(INT_PTR result) {
    ended_ = true;
    result_ = result;
    // Outside the loop there is nothing to stop; when called during WM_INITDIALOG, DoModal sees
    // ended_ and never enters it.
    if (inLoop_) {
        app_.GetBackend().EndModalLoop(m_hWnd, result);
    }
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(*this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.Failed() ? FALSE : TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
    if (!UpdateData(FALSE)) {
        EndDialog(-1);
        return FALSE;
    }
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;  // a prompt was shown; the dialog stays open
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        return OnInitDialog();
    }
    // A handler can cause another message to be dispatched before it returns. Saving and restoring
    // the outer one keeps DefaultForCurrentMessage working on the handler's own message after the
    // nested call.
    const WindowMessage outer = current_;
    current_ = WindowMessage{message, wParam, lParam};
    LRESULT result = 0;
    if (!DispatchFromMap(message, wParam, lParam, result)) {
        // Commands nobody in the dialog handles go on to the application (ID_HELP).
        if (message != WM_COMMAND || !app_.DispatchFromMap(message, wParam, lParam, result)) {
            result = DefaultProcessing(message, wParam, lParam);
        }
    }
    current_ = outer;
    return result;
}

LRESULT CDialog::DefaultForCurrentMessage() {
    return DefaultProcessing(current_.message, current_.wParam, current_.lParam);
}

LRESULT CDialog::DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam) {
    Backend& backend = app_.GetBackend();
    switch (message) {
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                return WindowProc(WM_CLOSE, 0, 0);
            }
            break;
        case WM_CLOSE: {
            // As the dialog manager does: Close is Cancel, unless the Cancel button is disabled.
            const HWND cancel = backend.GetDlgItem(m_hWnd, IDCANCEL);
            if (cancel != 0 && !backend.IsWindowEnabled(cancel)) {
                return 0;
            }
            return WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), static_cast<LPARAM>(cancel));
        }
        case WM_SETICON:
            backend.SetWindowIcon(m_hWnd, wParam, static_cast<HICON>(lParam));
            return 0;
        default:
            break;
    }
    return backend.DefWindowProc(m_hWnd, message, wParam, lParam);
}

void CDialog::KeepControlFont(HWND control, CFont&& font) {
    auto found = keptFonts_.find(control);
    if (found != keptFonts_.end()) {
        found->second = std::move(font);  // the replaced font goes now: the control has its successor
    } else {
        keptFonts_.emplace(control, std::move(font));
    }
}

}  // namespace zepo::ui
