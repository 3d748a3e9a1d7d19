// The application object, shaped after the toolkit's CWinApp: it owns nothing of the window
// system, only knows it (the backend and the resources are passed in).
#pragma once

#include <string>
#include <string_view>

#include "ui/toolkit/backend.h"
#include "ui/toolkit/cwnd.h"
#include "ui/toolkit/message_map.h"
#include "ui/toolkit/resources.h"

namespace zepo::ui {

class CWinApp : public CCmdTarget {
  public:
    using ThisClass = CWinApp;

    // `title`: the application's title (AppTitleFromPath of the executable when the string
    // table has none).
    CWinApp(Backend& backend, const ResourceSet& resources, std::string title);
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;
    ~CWinApp() override = default;

    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return 0; }
    // InitInstance, then ExitInstance: the process's exit code. There is no loop of the
    // application's own; a dialog-based application's loop is its main dialog's.
    int Run();

    // Hosting of ActiveX controls in dialogs; without it a template that places one cannot be
    // created.
    void AfxEnableControlContainer() { controlContainer_ = true; }
    bool ControlContainerEnabled() const { return controlContainer_; }
    // Three-dimensional drawing of dialogs: every backend draws that way already.
    BOOL Enable3dControlsStatic() { return TRUE; }

    // The toolkit's help command (ID_HELP). This application has no help text: it says so in a
    // box owned by the main window.
    void OnHelp();

    // A box captioned with the application's title, owned by `owner` (0: ownerless).
    int AppMessageBox(HWND owner, std::string_view text, UINT type);

    // Icon or cursor `resourceId` of the application's resources, as the backend makes it; 0
    // when the set has no such resource. LoadStandardCursor: one of the system's (IDC_ARROW).
    HICON LoadIcon(UINT resourceId) const;
    HCURSOR LoadCursor(UINT resourceId) const;
    HCURSOR LoadStandardCursor(UINT cursorId) const;

    Backend& GetBackend() const { return backend_; }
    const ResourceSet& Resources() const { return resources_; }
    std::string_view Title() const { return title_; }

    const MessageMap* GetMessageMap() const override;

    CWnd* m_pMainWnd = nullptr;

  private:
    Backend& backend_;
    const ResourceSet& resources_;
    std::string title_;
    bool controlContainer_ = false;

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};

inline constexpr std::string_view kNoHelpText = "No help is available for this program.";

// "zepo-control" from "/usr/bin/zepo-control" or "C:\\x\\zepo-control.exe": the base name
// without directory and extension.
std::string AppTitleFromPath(std::string_view path);
// The running executable's path as the system knows it, else `argv0`.
std::string RunningExecutablePath(const char* argv0);

}  // namespace zepo::ui
