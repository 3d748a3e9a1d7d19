#include "ui/app/control_app.h"

#include "ui/control_dialog/control_dialog.h"

namespace zepo::ui {

// ID_HELP goes to the toolkit's help command.
const MessageMapEntry CControlApp::messageEntries[] = {
    ON_COMMAND(ID_HELP, OnHelp),
};
// The null parent means this map chains to no base map, unlike the dialogs' maps.
const MessageMap CControlApp::messageMap{nullptr, messageEntries};

const MessageMap* CControlApp::GetMessageMap() const {
    return &messageMap;
}

// The ServiceChoice is kept by reference and must outlive the application.
CControlApp::CControlApp(Backend& backend, const ResourceSet& resources, std::string title,
                         const midi::ServiceChoice& midi)
    : CWinApp(backend, resources, std::move(title)), midi_(midi) {}

BOOL CControlApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControlsStatic();
    CControlDlg dialog(*this, midi_, boxes_);
    m_pMainWnd = &dialog;
    lastDialogResult_ = dialog.DoModal();
    return FALSE;
}

}  // namespace zepo::ui
