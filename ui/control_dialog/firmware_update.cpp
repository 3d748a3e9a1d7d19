// The firmware update (Update button and progress bar, hidden in the shipped template): a
// warning, the whole firmware message as one long message, then a fixed two-second progress.
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "midi/send.h"
#include "protocol/firmware_message.h"
#include "res/firmware/firmware_image.h"
#include "res/templates/builtin_resources.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {

using namespace res;

namespace {

constexpr std::string_view kWarningText = "Don't turn off the USB device while updating or it will be damaged!";
constexpr std::string_view kFailedText = "Update Failed! Please Check The Device And Try Again!";
constexpr std::string_view kCompleteText = "Update Complete!";
constexpr std::string_view kTimedOutText = "The device did not take the whole update in time; nothing more was sent.";

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> CControlDlg::FirmwareImageForUpdate() {
    if (HasBuiltInFirmwareImage()) {
        const auto image = BuiltInFirmwareImage();
        return std::vector<std::uint8_t>(image.begin(), image.end());
    }
    const std::optional<std::string> path =
        App().GetBackend().GetOpenFileName(m_hWnd, FileDialogRequest{kUpdateFileDialogTitle, kUpdateFileFilter});
    if (!path) {
        return std::nullopt;  // cancelled: nothing happens
    }
    std::optional<std::vector<std::uint8_t>> bytes = ReadWholeFile(*path);
    if (!bytes) {
        boxes_.ShowOwnerless(midi::kErrorCaption, "The file " + *path + " cannot be read.", midi::MB_ICONERROR);
        return std::nullopt;
    }
    if (bytes->size() != protocol::kFirmwareImageSize) {
        const protocol::FirmwareSizeError error{bytes->size()};
        boxes_.ShowOwnerless(midi::kErrorCaption, error.Text(), midi::MB_ICONERROR);
        return std::nullopt;
    }
    return bytes;
}

void CControlDlg::OnUpdate() {
    UpdateButton.EnableWindow(FALSE);
    std::optional<std::vector<std::uint8_t>> image = FirmwareImageForUpdate();
    if (!image) {
        UpdateButton.EnableWindow(TRUE);  // nothing happened
        return;
    }
    updateImage_ = std::move(*image);
    boxes_.ShowOwnerless(midi::kErrorCaption, kWarningText, midi::MB_ICONEXCLAMATION);
    if (!SendFirmware(static_cast<std::uint32_t>(SelectedDeviceId))) {
        boxes_.ShowOwnerless(midi::kErrorCaption, kFailedText, midi::MB_ICONERROR);
        return;
    }
    GetDlgItem(IDC_PROGRESS).ShowWindow(SW_SHOW);
    PressKeyButton.EnableWindow(FALSE);
    SetTimer(ID_TIMER_PROGRESS, kProgressPeriodMs);
}

bool CControlDlg::SendFirmware(std::uint32_t deviceId) {
    midi::HMIDIOUT handle = 0;
    if (const midi::MMRESULT opened = service_.Open(&handle, deviceId); opened != midi::MMSYSERR_NOERROR) {
        midi::ReportMidiError(boxes_, opened);
        return false;
    }
    auto built = protocol::BuildFirmwareMessage(updateImage_);
    if (const auto* sizeError = std::get_if<protocol::FirmwareSizeError>(&built)) {
        service_.Close(handle);
        boxes_.ShowOwnerless(midi::kErrorCaption, sizeError->Text(), midi::MB_ICONERROR);
        return false;
    }
    protocol::FirmwareMessage& message = std::get<protocol::FirmwareMessage>(built);
    midi::MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(message.data());
    header.dwBufferLength = static_cast<midi::DWORD>(message.size());
    header.dwBytesRecorded = static_cast<midi::DWORD>(message.size());
    header.dwFlags.store(midi::MHDR_ISSTRM);
    service_.PrepareHeader(handle, &header, midi::kMidiHdrSize);  // a failure shows as LongMsg's answer
    if (const midi::MMRESULT sent = service_.LongMsg(handle, &header, midi::kMidiHdrSize); sent != midi::MMSYSERR_NOERROR) {
        midi::ReportMidiError(boxes_, sent);  // the device is still open while the box is up
        service_.UnprepareHeader(handle, &header, midi::kMidiHdrSize);
        service_.Close(handle);
        return false;
    }
    if (!midi::WaitForHeaderDone(service_, header, midi::SystemWaitClock())) {
        // Take the buffer back from the service before anything is released.
        service_.Reset(handle);
        midi::WaitForHeaderDone(service_, header, midi::SystemWaitClock());
        service_.UnprepareHeader(handle, &header, midi::kMidiHdrSize);
        service_.Close(handle);
        boxes_.ShowOwnerless(midi::kErrorCaption, kTimedOutText, midi::MB_ICONERROR);
        return false;
    }
    service_.UnprepareHeader(handle, &header, midi::kMidiHdrSize);
    service_.Close(handle);
    if (const midi::MMRESULT transfer = header.dwResult.load(); transfer != midi::MMSYSERR_NOERROR) {
        midi::ReportMidiError(boxes_, transfer);  // not every byte went out
        return false;
    }
    return true;
}

void CControlDlg::ProgressTick() {
    CWnd bar = GetDlgItem(IDC_PROGRESS);
    const LRESULT previous = bar.SendMessage(PBM_STEPIT);
    if (previous != ProgressMax - ProgressStep) {
        return;
    }
    KillTimer(ID_TIMER_PROGRESS);
    boxes_.ShowOwnerless(midi::kErrorCaption, kCompleteText, midi::MB_ICONINFORMATION);
    bar.ShowWindow(SW_HIDE);
    UpdateButton.EnableWindow(TRUE);
    PressKeyButton.EnableWindow(TRUE);
    bar.SendMessage(PBM_SETPOS, 0);
}

}  // namespace zepo::ui
