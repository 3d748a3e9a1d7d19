// The firmware update (Update button and progress bar, hidden in the shipped template): a
// warning, the whole firmware message as one long message, then a fixed two-second progress.
#include <new>
#include <string>
#include <variant>

#include "midi/send.h"
#include "protocol/firmware_message.h"
#include "res/firmware/firmware_file.h"
#include "res/firmware/firmware_image.h"
#include "res/templates/builtin_resources.h"
#include "ui/control_dialog/busy_wait_clock.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {

using namespace res;

namespace {

// The failure box's text, and on a second line the service's reason where it gave one: the
// error box before it can only show the error table's text ("unspecified error!").
std::string FailedText(const std::string& reason) {
    return reason.empty() ? std::string(midi::kUpdateFailedText)
                          : std::string(midi::kUpdateFailedText) + "\n" + reason;
}

// The message is built whole before anything is sent; a failed allocation is an answer, not
// an exception through the dialog.
std::optional<protocol::FirmwareMessage> BuildInOwnBuffer(protocol::FirmwareImage image) {
    try {
        auto built = protocol::BuildFirmwareMessage(image);
        if (auto* message = std::get_if<protocol::FirmwareMessage>(&built)) {
            return std::move(*message);
        }
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

std::string UnusableFileText(const res::FirmwareFileError& error) {
    return "The update file " + error.Text();
}

}  // namespace

CControlDlg::UpdateSupplies CControlDlg::DefaultUpdateSupplies() {
    return {BuiltInFirmwareImage(), &midi::SystemWaitClock(), &BuildInOwnBuffer};
}

std::optional<std::vector<std::uint8_t>> CControlDlg::FirmwareImageForUpdate() {
    if (!updateSupplies_.builtInImage.empty()) {
        return std::vector<std::uint8_t>{};  // empty: the built-in image
    }
    const std::optional<std::string> path = App().GetBackend().GetOpenFileName(
        m_hWnd, FileDialogRequest{kUpdateFileDialogTitle, kUpdateFileFilter});
    if (!path) {
        return std::nullopt;  // cancelled: nothing happens
    }
    res::FirmwareFileResult read = res::ReadFirmwareFile(*path);
    if (const auto* error = std::get_if<res::FirmwareFileError>(&read)) {
        boxes_.ShowOwnerless(midi::kErrorCaption, UnusableFileText(*error), midi::MB_ICONERROR);
        return std::nullopt;
    }
    return std::get<std::vector<std::uint8_t>>(std::move(read));
}

// The image is chosen before the warning: until there is one, nothing is about to happen.
void CControlDlg::OnUpdate() {
    UpdateButton.EnableWindow(FALSE);
    std::optional<std::vector<std::uint8_t>> image = FirmwareImageForUpdate();
    if (!image) {
        UpdateButton.EnableWindow(TRUE);  // nothing happened
        return;
    }
    updateImage_ = std::move(*image);
    boxes_.ShowOwnerless(midi::kErrorCaption, midi::kUpdateWarningText, midi::MB_ICONEXCLAMATION);
    if (!SendFirmware(static_cast<std::uint32_t>(SelectedDeviceId))) {
        boxes_.ShowOwnerless(midi::kErrorCaption, FailedText(updateFailureReason_), midi::MB_ICONERROR);
        return;
    }
    GetDlgItem(IDC_PROGRESS).ShowWindow(SW_SHOW);
    PressKeyButton.EnableWindow(FALSE);
    SetTimer(ID_TIMER_PROGRESS, kProgressPeriodMs);
}

// The message is built before the device is opened, so that a buffer that cannot be had
// leaves nothing to close, and the sending itself is the command path's, failures and the
// bounded wait included (open, prepare with dwFlags 8, one long message, wait, unprepare,
// close). The buffer is released when this returns, after the service is done with it.
bool CControlDlg::SendFirmware(std::uint32_t deviceId) {
    updateFailureReason_.clear();
    const protocol::FirmwareImage image =
        updateImage_.empty() ? updateSupplies_.builtInImage : protocol::FirmwareImage(updateImage_);
    if (image.size() != protocol::kFirmwareImageSize) {
        boxes_.ShowOwnerless(midi::kErrorCaption, protocol::FirmwareSizeError{image.size()}.Text(),
                             midi::MB_ICONERROR);
        return false;
    }
    const std::optional<protocol::FirmwareMessage> message = updateSupplies_.buildMessage(image);
    if (!message) {
        midi::ReportMidiError(boxes_, midi::MMSYSERR_NOMEM);
        return false;
    }
    BusyWaitClock clock(App().GetBackend(), *updateSupplies_.waitClock);
    const midi::SendOutcome outcome = midi::SendLongMessage(service_, boxes_, deviceId, message->data(),
                                                            static_cast<midi::DWORD>(message->size()), clock);
    if (outcome.status == midi::SendStatus::Failed)
        updateFailureReason_ = service_.LastErrorText();
    return outcome.status == midi::SendStatus::Sent;
}

void CControlDlg::ProgressTick() {
    CWnd bar = GetDlgItem(IDC_PROGRESS);
    const LRESULT previous = bar.SendMessage(PBM_STEPIT);
    if (previous != ProgressMax - ProgressStep) {
        return;
    }
    KillTimer(ID_TIMER_PROGRESS);  // before the box: no tick arrives while it is up
    boxes_.ShowOwnerless(midi::kErrorCaption, midi::kUpdateCompleteText, midi::MB_ICONINFORMATION);
    bar.ShowWindow(SW_HIDE);
    UpdateButton.EnableWindow(TRUE);
    PressKeyButton.EnableWindow(TRUE);
    bar.SendMessage(PBM_SETPOS, 0);
}

}  // namespace zepo::ui
