// Set Channel (template 137): asks for a channel 0 ... 64; opens showing "32".
#pragma once

#include <cstdint>

#include "ui/toolkit/cdialog.h"

namespace zepo::ui {

class CSetChannelDlg : public CDialog {
  public:
    using ThisClass = CSetChannelDlg;

    static constexpr int kLowestChannel = 0;
    static constexpr int kHighestChannel = 64;
    static constexpr std::string_view kInitialText = "32";

    // No owner given: the application's main window owns it.
    explicit CSetChannelDlg(CWinApp& app, CWnd* parent = nullptr);
    ~CSetChannelDlg() override = default;

    std::int32_t ChannelValue = 0;

  protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
};

}  // namespace zepo::ui
