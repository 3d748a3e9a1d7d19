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

// The reasons behind a fallback are the libraries' own words, several lines of them: they go to
// standard error when the program starts, and the box says only where they are.
std::string CAboutDlg::MidiServiceText(const midi::ServiceChoice& midi) {
    const std::string inUse = midi.description.substr(0, midi.description.find(" ("));
    if (midi.service != nullptr && midi.service->Name() == "none") {
        return "MIDI output: none; no MIDI service could start (the reasons are on standard error).";
    }
    if (!midi.fallbacks.empty()) {
        return "MIDI output: " + inUse +
               ", as the service tried first could not start (the reason is on standard error).";
    }
    return "MIDI output: " + inUse + ".";
}

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    GetDlgItem(res::IDC_ABOUT_MIDI_SERVICE).SetWindowText(MidiServiceText(midi_));
    return TRUE;
}

}  // namespace zepo::ui
