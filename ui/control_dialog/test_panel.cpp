// The test sender panel (hidden in the shipped template): raw three-byte messages on the
// panel's own open device, once (Press Key) or stepping on a timer (Circle).
#include <string>

#include "midi/send.h"
#include "protocol/test_message.h"
#include "ui/control_dialog/control_dialog.h"

namespace zepo::ui {

using namespace res;

namespace {

constexpr std::string_view kCircleText = "Circle";
constexpr std::string_view kStopText = "Stop";
constexpr std::string_view kCountPrompt = "Please enter a count of 1 or more.";

std::string Limited(std::string text, std::size_t limit) {
    if (text.size() > limit) {
        text.resize(limit);
    }
    return text;
}

}  // namespace

void CControlDlg::CloseTestOutput() {
    if (TestOutHandle != 0) {
        service_.Close(TestOutHandle);
        TestOutHandle = 0;
    }
}

// Opens SelectedDeviceId into TestOutHandle (closing a handle still open there first, so none
// is ever lost); a refused open is reported and leaves TestOutHandle 0.
bool CControlDlg::OpenTestOutput() {
    CloseTestOutput();
    const midi::MMRESULT opened = service_.Open(&TestOutHandle, static_cast<midi::UINT>(SelectedDeviceId));
    if (opened != midi::MMSYSERR_NOERROR) {
        TestOutHandle = 0;
        midi::ReportMidiError(boxes_, opened);
        return false;
    }
    return true;
}

void CControlDlg::OnSetCircleTimes() {
    CircleTimesMode = CircleTimesMode == 0 ? 1 : 0;
    KeyTextEdit.SetWindowText(CircleTimesMode != 0 ? "1" : "90 3c 60");
}

void CControlDlg::OnPressKey() {
    if (!OpenTestOutput()) {
        return;
    }
    char line[protocol::kKeyTextLimit];
    const int length = KeyTextEdit.GetLine(0, line, static_cast<int>(sizeof line));
    if (length == 0) {
        return;  // nothing to send; the device stays open
    }
    // One message, one click: a value the service cannot put on the wire (no status byte, a
    // data byte of 0x80 or more) is said, not dropped without a word.
    const midi::MMRESULT sent = service_.ShortMsg(
        TestOutHandle, protocol::ParseKeyText(std::string_view(line, static_cast<std::size_t>(length))));
    if (sent != midi::MMSYSERR_NOERROR) {
        midi::ReportMidiError(boxes_, sent);
    }
}

void CControlDlg::OnCircle() {
    // "Stop" always stops the free run, whatever the mode, so no timer is ever orphaned.
    if (CircleButton.GetWindowText() != kCircleText) {
        StopFreeRun();
    } else if (CircleTimesMode != 0) {
        StartCountedRun();
    } else {
        StartFreeRun();
    }
}

void CControlDlg::StartCountedRun() {
    const std::int32_t interval =
        protocol::ReadDecimal(Limited(IntervalEdit.GetWindowText(), kDecimalFieldReadLimit));
    CircleCounter = protocol::ReadDecimal(Limited(KeyTextEdit.GetWindowText(), kDecimalFieldReadLimit));
    if (CircleCounter <= 0) {
        boxes_.ShowOwnerless(midi::kErrorCaption, kCountPrompt, midi::MB_ICONEXCLAMATION);
        return;
    }
    if (!OpenTestOutput()) {
        return;
    }
    CircleButton.EnableWindow(FALSE);
    const protocol::CountedRunState start = protocol::LoadCountedRun(
        CommandEdit.GetWindowText(), Para1Edit.GetWindowText(), Para2Edit.GetWindowText(), CircleCounter);
    StepStatus = start.stepStatus;
    StepData1 = start.stepData1;
    StepData2 = start.stepData2;
    if (interval > protocol::kSynchronousIntervalMs) {
        SetTimer(ID_TIMER_COUNTED, static_cast<UINT>(interval));
        return;
    }
    while (CircleCounter > 0) {
        CountedTick();
    }
}

void CControlDlg::CountedTick() {
    protocol::CountedRunState state{StepStatus, StepData1, StepData2, CircleCounter};
    const protocol::CountedStepResult step = protocol::CountedStep(state);
    StepStatus = state.stepStatus;
    StepData1 = state.stepData1;
    StepData2 = state.stepData2;
    CircleCounter = state.circleCounter;
    service_.ShortMsg(TestOutHandle, step.message);
    if (CircleCounter == 0) {
        KillTimer(ID_TIMER_COUNTED);
        CloseTestOutput();
        KeyTextEdit.SetWindowText("1");
        CircleButton.EnableWindow(TRUE);
    }
}

void CControlDlg::StartFreeRun() {
    const std::int32_t interval =
        protocol::ReadDecimal(Limited(IntervalEdit.GetWindowText(), kDecimalFieldReadLimit));
    CircleCounter = 0;
    if (!OpenTestOutput()) {
        return;
    }
    CircleButton.SetWindowText(kStopText);
    SetTimer(ID_TIMER_FREE_RUN, static_cast<UINT>(interval));  // the platform's limits apply
}

void CControlDlg::StopFreeRun() {
    KillTimer(ID_TIMER_FREE_RUN);
    CloseTestOutput();
    KeyTextEdit.SetWindowText(protocol::DecimalText(CircleCounter));
    CircleButton.SetWindowText(kCircleText);
}

void CControlDlg::FreeRunTick() {
    const protocol::FreeRunResult step = protocol::FreeRunningStep(
        CommandEdit.GetWindowText(), Para1Edit.GetWindowText(), Para2Edit.GetWindowText());
    service_.ShortMsg(TestOutHandle, step.message);
    ++CircleCounter;
    KeyTextEdit.SetWindowText(protocol::DecimalText(CircleCounter));
    Para2Edit.SetWindowText(step.para2Text);
    Para1Edit.SetWindowText(step.para1Text);
}

void CControlDlg::OnCloseDevice() {
    CloseTestOutput();
}

void CControlDlg::OnTimer(UINT_PTR id) {
    switch (id) {
        case ID_TIMER_PROGRESS:
            ProgressTick();
            break;
        case ID_TIMER_FREE_RUN:
            FreeRunTick();
            break;
        case ID_TIMER_COUNTED:
            CountedTick();
            break;
        default:
            break;
    }
    CDialog::OnTimer(id);
}

void CControlDlg::OnDestroy() {
    CloseTestOutput();
    CDialog::OnDestroy();
}

}  // namespace zepo::ui
