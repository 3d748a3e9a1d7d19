#include "ui/about_dialog/about_dialog.h"

#include "res/templates/resource_ids.h"

namespace zepo::ui {

// An empty map: everything goes on to CDialog's.
const MessageMap CAboutDlg::messageMap{CDialog::GetMessageMapOf(), {}};

const MessageMap* CAboutDlg::GetMessageMap() const {
    return &messageMap;
}

CAboutDlg::CAboutDlg(CWinApp& app, const midi::ServiceChoice& midi)
    : CDialog(app, res::IDD_ABOUTBOX), midi_(midi) {}

void CAboutDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
}

std::string CAboutDlg::MidiServiceText(const midi::ServiceChoice& midi) {
    return "MIDI output: " + midi.description;
}

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    GetDlgItem(res::IDC_ABOUT_MIDI_SERVICE).SetWindowText(MidiServiceText(midi_));
    return TRUE;
}

}  // namespace zepo::ui
