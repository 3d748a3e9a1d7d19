/*
 * Asks for a channel number and leaves it in ChannelValue, which the saving exchange behind OK
 * fills and range-checks before the dialog can close.
 */
#include "ui/set_channel_dialog/set_channel_dialog.h"

#include "res/templates/resource_ids.h"

namespace zepo::ui {

CSetChannelDlg::CSetChannelDlg(CWinApp& app, CWnd* parent) : CDialog(app, res::IDD_SET_CHANNEL, parent) {}

void CSetChannelDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, res::IDC_CHANNEL, ChannelValue);
    DDV_MinMaxInt(dx, ChannelValue, kLowestChannel, kHighestChannel);
}

BOOL CSetChannelDlg::OnInitDialog() {
    CDialog::OnInitDialog();  // writes ChannelValue (0) into the edit
    CWnd channel = GetDlgItem(res::IDC_CHANNEL);
    // Only the edit changes here; ChannelValue stays 0 until an exchange saves it.
    channel.SetWindowText(kInitialText);  // the user always starts from 32
    channel.SetFocus();
    return TRUE;
}

}  // namespace zepo::ui
