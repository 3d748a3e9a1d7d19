// The headless backend's own promises: timers in due order on a virtual clock (also from
// inside a box's script), owned boxes and child dialogs disabling their owner, ownerless ones
// not, and scripts that leave a loop open reported as problems.
#include "ui/toolkit/headless/headless_backend.h"

#include <gtest/gtest.h>

#include "res/templates/builtin_resources.h"
#include "ui/toolkit/cdialog.h"
#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {
namespace {

using headless::HeadlessBackend;

// A dialog that records its timer ticks.
class TickingDialog : public CDialog {
  public:
    using ThisClass = TickingDialog;
    // The channel template serves merely as a window to hang timers on.
    explicit TickingDialog(CWinApp& app) : CDialog(app, res::IDD_SET_CHANNEL) {}
    const MessageMap* GetMessageMap() const override { return &map; }
    void OnTimer(UINT_PTR id) {
        // Noted with the virtual time before the base class handles the tick, so each entry shows
        // which timer fired and when.
        ticks.push_back({id, backend->Now().count()});
        CDialog::OnTimer(id);
    }
    std::vector<std::pair<UINT_PTR, long long>> ticks;
    // Not owned, and it must be set before the first tick, because OnTimer uses it unchecked.
    HeadlessBackend* backend = nullptr;

  private:
    static const MessageMapEntry entries[];
    static const MessageMap map;
};
const MessageMapEntry TickingDialog::entries[] = {ON_WM_TIMER()};
// Chained to CDialog's map, so messages not listed here, such as the command that Escape causes,
// still reach the base handlers.
const MessageMap TickingDialog::map{CDialog::GetMessageMapOf(), entries};

TEST(Headless, TimersFireInDueOrderAndEndWithTheWindow) {
    HeadlessBackend ui;
    CWinApp app(ui, res::BuiltInResources(), "test");
    TickingDialog dialog(app);
    dialog.backend = &ui;
    // The script is queued first and runs inside DoModal, when the window exists and timers can be
    // set on it.
    ui.OnNextDialog([&](HWND window) {
        dialog.SetTimer(7, 30);
        dialog.SetTimer(8, 20);
        dialog.SetTimer(9, 1);  // limited to 10 ms
        // Timer 9 ticks at 10, 20, 30 and 40, timer 8 at 20 and 40, timer 7 at 30. When two are
        // due together the one set earlier comes first: 8 before 9 at 20, 7 before 9 at 30.
        ui.Advance(std::chrono::milliseconds(40));
        EXPECT_TRUE(dialog.KillTimer(9));
        // The first call removed the timer, so the second finds none and says so.
        EXPECT_FALSE(dialog.KillTimer(9));
        EXPECT_EQ(ui.TimerPeriod(window, 8), 20u);
        ui.PressKey(window, DialogKey::Escape);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    const std::vector<std::pair<UINT_PTR, long long>> expected = {{9, 10}, {8, 20}, {9, 20}, {7, 30},
                                                                  {9, 30}, {8, 40}, {9, 40}};
    EXPECT_EQ(dialog.ticks, expected);
    EXPECT_TRUE(ui.Problems().empty());
}

TEST(Headless, OwnedBoxDisablesItsOwnerAndOwnerlessDoesNot) {
    HeadlessBackend ui;
    CWinApp app(ui, res::BuiltInResources(), "test");
    CDialog dialog(app, res::IDD_SET_CHANNEL);
    std::vector<bool> enabledDuringBoxes;
    // One answer for each of the two boxes, used in the order the boxes open; each notes whether
    // the dialog was enabled at that moment.
    for (int i = 0; i < 2; ++i) {
        ui.OnNextBox([&](const headless::BoxRecord&) {
            enabledDuringBoxes.push_back(ui.IsDialogEnabled(dialog.m_hWnd));
            return IDCANCEL;
        });
    }
    ui.OnNextDialog([&](HWND window) {
        EXPECT_EQ(dialog.MessageBox("owned", "caption", MB_ICONERROR), IDCANCEL);
        EXPECT_EQ(ui.MessageBox(0, "ownerless", "caption", MB_OK), IDCANCEL);
        // The owner was disabled only for as long as its box was up.
        EXPECT_TRUE(ui.IsDialogEnabled(window));
        ui.CloseBox(window);
    });
    dialog.DoModal();
    EXPECT_EQ(enabledDuringBoxes, (std::vector<bool>{false, true}));
    ASSERT_EQ(ui.Boxes().size(), 2u);
    EXPECT_NE(ui.Boxes()[0].owner, 0u);
    EXPECT_EQ(ui.Boxes()[1].owner, 0u);
}

TEST(Headless, AScriptThatLeavesItsDialogOpenIsAProblem) {
    HeadlessBackend ui;
    CWinApp app(ui, res::BuiltInResources(), "test");
    CDialog dialog(app, res::IDD_SET_CHANNEL);
    // An empty script returns with the dialog still open. As nobody could close it any more,
    // DoModal gives -1 and a problem is noted.
    ui.OnNextDialog([](HWND) {});
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(ui.Problems().size(), 1u);
    // A dialog without a script ends the same way, and the problems add up.
    CDialog unscripted(app, res::IDD_SET_CHANNEL);
    EXPECT_EQ(unscripted.DoModal(), -1);
    EXPECT_EQ(ui.Problems().size(), 2u);
}

TEST(Headless, ActiveXTemplatesNeedTheControlContainer) {
    HeadlessBackend ui;
    CWinApp app(ui, res::BuiltInResources(), "test");
    CDialog dialog(app, res::IDD_CONTROL_DIALOG);
    EXPECT_EQ(dialog.DoModal(), -1);  // not enabled: not even created
    EXPECT_TRUE(ui.DialogsCreated().empty());
}

TEST(Headless, DisabledAndHiddenControlsTakeNoClicks) {
    HeadlessBackend ui;
    CWinApp app(ui, res::BuiltInResources(), "test");
    // Needed before DoModal: without it this template is not created, as the previous test shows.
    app.AfxEnableControlContainer();
    CDialog dialog(app, res::IDD_CONTROL_DIALOG);
    ui.OnNextDialog([&](HWND window) {
        EXPECT_FALSE(ui.Click(window, res::IDC_UPDATE));  // hidden in the template
        dialog.GetDlgItem(res::IDC_RF_ON).EnableWindow(FALSE);
        EXPECT_FALSE(ui.Click(window, res::IDC_RF_ON));
        EXPECT_TRUE(ui.Click(window, res::IDC_RF_OFF));  // no handler here: default processing
        // The clicked button has the focus now, so Enter is its click, not the default button's.
        ui.PressKey(window, DialogKey::Enter);
        EXPECT_FALSE(ui.HasEnded(window));
        ui.PressKey(window, DialogKey::Escape);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Compared with an empty list rather than tested with empty(), so that a failure prints the
    // problems themselves.
    EXPECT_EQ(ui.Problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zepo::ui
