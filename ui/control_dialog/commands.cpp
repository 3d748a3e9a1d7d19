// The command ids of the table and Set Channel: each sends one command frame to the chosen
// device through its own open and close.
#include "midi/send.h"
#include "ui/control_dialog/busy_wait_clock.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/set_channel_dialog/set_channel_dialog.h"
#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {

using namespace res;

void CControlDlg::SendFrame(const protocol::CommandFrame& frame) {
    BusyWaitClock clock(App().GetBackend(), *updateSupplies_.waitClock);
    midi::SendCommandFrame(service_, boxes_, static_cast<midi::UINT>(SelectedDeviceId), frame.data(),
                           static_cast<midi::DWORD>(frame.size()), clock);
}

void CControlDlg::SendTableCommand(UINT commandId) {
    const std::optional<protocol::CommandRow> row = protocol::FindCommand(commandId);
    if (!row || row->source != protocol::ParameterSource::Fixed) {
        return;  // every caller passes a fixed row of the table
    }
    SendFrame(protocol::BuildCommandFrame(row->parameter));
}

void CControlDlg::OnAutoSearch() {
    SendTableCommand(ID_AUTO_SEARCH);
}
void CControlDlg::OnAutoChange() {
    SendTableCommand(ID_AUTO_CHANGE);
}
void CControlDlg::OnRfOn() {
    SendTableCommand(ID_RF_ON);
}
void CControlDlg::OnRfOff() {
    SendTableCommand(ID_RF_OFF);
}
void CControlDlg::OnCommand7F() {
    SendTableCommand(ID_COMMAND_7F);
}

#define ZEPO_DEFINE_CHANNEL_HANDLER(n)          \
    void CControlDlg::OnChannel##n() {          \
        SendTableCommand(ID_CHANNEL_1 + (n)-1); \
    }
ZEPO_FOR_EACH_CHANNEL(ZEPO_DEFINE_CHANNEL_HANDLER)
#undef ZEPO_DEFINE_CHANNEL_HANDLER

void CControlDlg::OnSetChannel() {
    std::uint8_t parameter = protocol::kSetChannelDefaultParameter;  // sent unless OK confirms a channel
    {
        CSetChannelDlg dialog(App());
        if (dialog.DoModal() == IDOK) {
            parameter = static_cast<std::uint8_t>(dialog.ChannelValue & 0xFF);  // validated: 0 ... 64
        }
    }
    SendFrame(protocol::BuildCommandFrame(parameter));
}

}  // namespace zepo::ui
