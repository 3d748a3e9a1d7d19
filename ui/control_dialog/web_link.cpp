// The web address label: the hand cursor over it, and a plain left press opens the address.
// The label is a static without SS_NOTIFY, so its mouse messages come to the dialog.
#include <string>

#include "res/templates/web_address.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {

bool CControlDlg::IsOnLink(CPoint point) const {
    return LinkRect.left < point.x && point.x < LinkRect.right && LinkRect.top < point.y &&
           point.y < LinkRect.bottom;
}

void CControlDlg::ShowLinkCursor() {
    App().GetBackend().SetCursor(App().LoadCursor(res::IDC_LINK_CURSOR));
}

void CControlDlg::OnMouseMove(UINT flags, CPoint point) {
    if (IsOnLink(point)) {
        ShowLinkCursor();
    }
    CDialog::OnMouseMove(flags, point);
}

void CControlDlg::OnLButtonUp(UINT flags, CPoint point) {
    if (IsOnLink(point)) {
        ShowLinkCursor();
    }
    CDialog::OnLButtonUp(flags, point);
}

void CControlDlg::OnLButtonDown(UINT flags, CPoint point) {
    if (IsOnLink(point)) {
        ShowLinkCursor();
        if (flags == MK_LBUTTON) {
            App().GetBackend().ShellOpen("http://" + std::string(res::kWebAddress));
        }
    }
    CDialog::OnLButtonDown(flags, point);
}

// The second press of a double-click opens nothing: a double-click opens the address once.
void CControlDlg::OnLButtonDblClk(UINT flags, CPoint point) {
    CDialog::OnLButtonDblClk(flags, point);
}

}  // namespace zepo::ui
