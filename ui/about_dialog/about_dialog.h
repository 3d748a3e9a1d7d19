// The About box (template 100), run from the system menu. Besides the version and copyright it
// names the MIDI service in use.
#pragma once

#include <string>

#include "midi/service_choice.h"
#include "ui/toolkit/cdialog.h"

namespace zepo::ui {

class CAboutDlg : public CDialog {
  public:
    using ThisClass = CAboutDlg;

    CAboutDlg(CWinApp& app, const midi::ServiceChoice& midi);
    ~CAboutDlg() override = default;

    const MessageMap* GetMessageMap() const override;

    // One sentence: "MIDI output: ALSA.", or the service in use after a fallback, or none.
    static std::string MidiServiceText(const midi::ServiceChoice& midi);

  protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

  private:
    const midi::ServiceChoice& midi_;
    static const MessageMap messageMap;
};

}  // namespace zepo::ui
