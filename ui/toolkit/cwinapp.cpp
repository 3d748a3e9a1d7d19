#include "ui/toolkit/cwinapp.h"

#include "platform/platform.h"

namespace zepo::ui {

const MessageMapEntry CWinApp::messageEntries[] = {
    ON_COMMAND(ID_HELP, OnHelp),
};
const MessageMap CWinApp::messageMap{nullptr, messageEntries};

const MessageMap* CWinApp::GetMessageMap() const {
    return &messageMap;
}

CWinApp::CWinApp(Backend& backend, const ResourceSet& resources, std::string title)
    : backend_(backend), resources_(resources), title_(std::move(title)) {}

int CWinApp::Run() {
    InitInstance();  // a dialog-based application has run its dialog to the end here
    return ExitInstance();
}

void CWinApp::OnHelp() {
    AppMessageBox(m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : 0, kNoHelpText, MB_ICONINFORMATION);
}

int CWinApp::AppMessageBox(HWND owner, std::string_view text, UINT type) {
    return backend_.MessageBox(owner, text, title_, type);
}

HICON CWinApp::LoadIcon(UINT resourceId) const {
    const IconResource* icon = resources_.FindIcon(resourceId);
    return icon != nullptr ? backend_.LoadIcon(*icon) : 0;
}

HCURSOR CWinApp::LoadCursor(UINT resourceId) const {
    const CursorResource* cursor = resources_.FindCursor(resourceId);
    return cursor != nullptr ? backend_.LoadCursor(*cursor) : 0;
}

HCURSOR CWinApp::LoadStandardCursor(UINT cursorId) const {
    return backend_.LoadStandardCursor(cursorId);
}

std::string AppTitleFromPath(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    // A leading dot belongs to the name: ".tool" stays whole, while "a.b.exe" loses only ".exe".
    if (dot != std::string_view::npos && dot > 0) {
        base = base.substr(0, dot);
    }
    return std::string(base);
}

std::string RunningExecutablePath(const char* argv0) {
    std::string path = platform::RunningExecutablePath();
    if (path.empty() && argv0 != nullptr) {
        path = argv0;
    }
    return path;
}

}  // namespace zepo::ui
