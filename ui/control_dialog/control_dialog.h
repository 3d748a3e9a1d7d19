// The main dialog (template 102): the device list, the command buttons, the web link, and the
// hidden firmware update and test panel. The handlers are spread over files by concern:
// control_dialog.cpp (start, system menu, painting, fonts, device list), commands.cpp (the
// command ids and Set Channel), web_link.cpp, firmware_update.cpp, test_panel.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "midi/message_boxes.h"
#include "midi/output/output_service.h"
#include "midi/send.h"
#include "midi/service_choice.h"
#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"
#include "res/templates/resource_ids.h"
#include "ui/activex/activex_wrappers.h"
#include "ui/toolkit/cdialog.h"

namespace zepo::ui {

// The channel commands 1 ... 64, one handler each (OnChannel1 ... OnChannel64).
// clang-format off
#define ZEPO_FOR_EACH_CHANNEL(X)                                                          \
    X(1)  X(2)  X(3)  X(4)  X(5)  X(6)  X(7)  X(8)  X(9)  X(10) X(11) X(12) X(13) X(14) X(15) X(16) \
    X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) \
    X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) \
    X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(60) X(61) X(62) X(63) X(64)
// clang-format on

class CControlDlg : public CDialog {
  public:
    using ThisClass = CControlDlg;

    // Timers of the dialog window.
    static constexpr UINT_PTR ID_TIMER_PROGRESS = 1;
    static constexpr UINT_PTR ID_TIMER_FREE_RUN = 2;
    static constexpr UINT_PTR ID_TIMER_COUNTED = 3;
    static constexpr UINT kProgressPeriodMs = 100;

    // The progress bar's range and step.
    static constexpr int kProgressMax = 200;
    static constexpr int kProgressStep = 10;

    // The prompt static's font (ours: the dialog's face, 10 point at 96 dpi, bold). The web
    // label takes every field from it but the height and the underline.
    static LOGFONTA PromptFontDescription();
    // The web label's height in tenths of a point (12 point).
    static constexpr LONG kLinkFontTenthsOfPoint = 120;

    // The most characters read from the Interval field and from the key text as a count:
    // enough for any 32-bit number with sign and blanks around it.
    static constexpr std::size_t kDecimalFieldReadLimit = 16;

    // `midi`: the MIDI service chosen at start (and what the About box says about it); `boxes`:
    // how the outcomes of MIDI operations are shown.
    CControlDlg(CWinApp& app, const midi::ServiceChoice& midi, midi::MessageBoxes& boxes,
                CWnd* parent = nullptr);
    ~CControlDlg() override;

    const MessageMap* GetMessageMap() const override;

    // ---- dialog data, in declaration order ---------------------------------------------
    std::int32_t ProgressMax = 0;
    std::int32_t ProgressStep = 0;
    CButton CircleButton;
    CEdit IntervalEdit;
    CEdit Para2Edit;
    CEdit Para1Edit;
    CEdit CommandEdit;
    CButton PressKeyButton;
    CEdit KeyTextEdit;
    CButton UpdateButton;
    CListBox DeviceList;
    CCommonDialog1 CommonDialogControl;
    int CircleTimesMode = 0;
    HICON MainIcon = 0;
    std::int32_t SelectedDeviceId = -1;
    midi::HMIDIOUT TestOutHandle = 0;
    std::int32_t DeviceCount = 0;
    std::int32_t CircleCounter = 0;
    std::uint8_t StepData2 = 0;
    std::uint8_t StepData1 = 0;
    std::uint8_t StepStatus = 0;
    CRect LinkRect;

    // ---- operations --------------------------------------------------------------------
    // True when the service took the firmware message and has finished with it.
    bool SendFirmware(std::uint32_t deviceId);

    // What the firmware update takes from outside the dialog; tests replace parts of it.
    struct UpdateSupplies {
        // The image the program carries; empty: Update asks for a file.
        std::span<const std::uint8_t> builtInImage;
        // The clock of the bounded wait for the service to finish with a message (the
        // update's and the commands').
        midi::WaitClock* waitClock = nullptr;
        // Builds the message in a buffer of its own; none when that memory cannot be had.
        std::function<std::optional<protocol::FirmwareMessage>(protocol::FirmwareImage)> buildMessage;
    };
    // The built-in image, the real clock and an allocating build.
    static UpdateSupplies DefaultUpdateSupplies();
    void SetUpdateSupplies(UpdateSupplies supplies) { updateSupplies_ = std::move(supplies); }
    // The hit test of the web link: strictly inside LinkRect.
    bool IsOnLink(CPoint point) const;

  protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    // ---- handlers (message map) --------------------------------------------------------
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnUpdate();
    void OnSelchangeDeviceList();
    void OnPressKey();
    void OnDestroy();
    void OnTimer(UINT_PTR id);
    void OnCircle();
    void OnCloseDevice();
    void OnSetCircleTimes();
    void OnShowWindow(BOOL show, UINT status);
    void OnAutoSearch();
    void OnAutoChange();
    void OnRfOn();
    void OnRfOff();
    void OnCommand7F();
#define ZEPO_DECLARE_CHANNEL_HANDLER(n) void OnChannel##n();
    ZEPO_FOR_EACH_CHANNEL(ZEPO_DECLARE_CHANNEL_HANDLER)
#undef ZEPO_DECLARE_CHANNEL_HANDLER
    void OnSetChannel();
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDown(UINT flags, CPoint point);

  private:
    // Builds the frame of `commandId`'s row and sends it to SelectedDeviceId.
    void SendTableCommand(UINT commandId);
    void SendFrame(const protocol::CommandFrame& frame);
    void ShowLinkCursor();
    void ProgressTick();
    void FreeRunTick();
    void CountedTick();
    void CloseTestOutput();
    void StartCountedRun();
    void StartFreeRun();
    void StopFreeRun();
    bool OpenTestOutput();
    // The image an update sends: the built-in one, else a file the user picks (none: nothing
    // to send, and the user has been told why).
    std::optional<std::vector<std::uint8_t>> FirmwareImageForUpdate();

    // Wiring: what the dialog works with, passed in.
    const midi::ServiceChoice& midi_;
    midi::OutputService& service_;
    midi::MessageBoxes& boxes_;
    std::vector<std::uint8_t> updateImage_;  // the image of the update in progress
    // The service's own words on why the last SendFirmware failed ("" when it gave none).
    std::string updateFailureReason_;
    UpdateSupplies updateSupplies_ = DefaultUpdateSupplies();

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};

}  // namespace zepo::ui
