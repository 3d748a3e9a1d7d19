// The program's start, end, system menu, painting, fonts and device list selection.
#include <gtest/gtest.h>

#include <cstring>

#include "midi/device_list.h"
#include "tests/ui/control_dialog/program.h"
#include "ui/about_dialog/about_dialog.h"

namespace zepo::ui {
namespace {

using namespace res;
using headless::HeadlessBackend;
using testing::Program;

// Runs the dialog on a headless toolkit with in-memory MIDI and checks what each step leaves
// behind. Apart from the test of MidiServiceText, which needs no window, every test builds a
// Program, which joins the toolkit (ui), the MIDI memory and the application. Run then calls the
// test's script with the open dialog and its window, and returns once the dialog has ended. Checks
// inside the script see the live dialog, and those after Run see what remains: boxes shown,
// handles, fonts and reported problems. Anything that must affect the start, such as other
// resources or failing fonts, has to be set before Run.
TEST(Start, EndStateOfTheStartSequence) {
    // The names are in neither sorted order nor a single case on purpose. A device's id is its
    // position here, so "Zeta" is 0, while the list sorts without regard to case. A sort by
    // character code would put "alpha" last.
    Program program({"Zeta", "alpha", "ZEPO KQ"});
    HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg& dialog, HWND window) {
        EXPECT_EQ(ui.Check(window, IDC_SET_CIRCLE_TIMES), 1);
        EXPECT_EQ(dialog.CircleTimesMode, 1);
        EXPECT_EQ(ui.Text(window, IDC_KEY_TEXT), "1");
        EXPECT_EQ(ui.Text(window, IDC_COMMAND), "90");
        EXPECT_EQ(ui.Text(window, IDC_PARA1), "1");
        EXPECT_EQ(ui.Text(window, IDC_PARA2), "1");
        EXPECT_EQ(ui.Text(window, IDC_INTERVAL), "1000");
        EXPECT_FALSE(ui.IsEnabled(window, IDC_UPDATE));
        EXPECT_EQ(ui.ListItems(window, IDC_DEVICE_LIST),
                  (std::vector<std::string>{"alpha", "ZEPO KQ", "Zeta"}));
        // The first row is highlighted at start, but that is no choice of device: SelectedDeviceId
        // stays -1 and Update stays disabled until the user selects a row.
        EXPECT_EQ(ui.ListSelection(window, IDC_DEVICE_LIST), 0);
        EXPECT_EQ(dialog.SelectedDeviceId, -1);
        EXPECT_EQ(dialog.DeviceCount, 3);
        // The name table keeps device order, not list order: "alpha" is row 0 of the list but
        // entry 1 here.
        EXPECT_STREQ(midi::DeviceNameTable[1].data(), "alpha");
        EXPECT_EQ(dialog.ProgressMax, 200);
        EXPECT_EQ(dialog.ProgressStep, 10);
        const auto bar = ui.Progress(window, IDC_PROGRESS);
        ASSERT_TRUE(bar.has_value());
        EXPECT_EQ(bar->Low(), 0);
        EXPECT_EQ(bar->High(), 200);
        EXPECT_EQ(bar->Position(), 0);
        // With a range of 0 to 200, a step of 10 fills the bar in 20 steps.
        EXPECT_EQ(bar->Step(), 10);
        EXPECT_FALSE(ui.IsVisible(window, IDC_PROGRESS));
        EXPECT_EQ(HeadlessBackend::IconId(ui.WindowIcon(window, ICON_BIG)), IDR_MAINFRAME);
        EXPECT_EQ(HeadlessBackend::IconId(ui.WindowIcon(window, ICON_SMALL)), IDR_MAINFRAME);
        EXPECT_EQ(ui.FocusedControlId(window), IDC_DEVICE_LIST);  // the first visible, enabled tab stop
        EXPECT_EQ(dialog.LinkRect, ui.ControlClientRect(window, IDC_WEB_LINK));
        EXPECT_EQ(dialog.TestOutHandle, 0u);
        EXPECT_NE(dialog.CommonDialogControl.m_hWnd, 0u);  // bound to the placeholder 1003
    });
    // Starting and ending without a command must send nothing to device 0 and leave no MIDI handle
    // open.
    EXPECT_TRUE(program.memory->BytesSentTo(0).empty());
    EXPECT_TRUE(program.ui.Boxes().empty());
    EXPECT_EQ(program.memory->OpenHandleCount(), 0);
    EXPECT_TRUE(program.ui.Problems().empty());
}

// After start the user sees the five command buttons, the prompt and the list with its label,
// the copyright lines and the web address; the OK and Cancel buttons, Update, the progress bar
// and the whole test panel are there but hidden.
TEST(Start, TheUserSeesTheCommandsTheListAndTheLinkAndNothingOfTheHiddenPanel) {
    Program program;
    HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg&, HWND window) {
        // The texts keep their ampersands, which mark the access keys. The list box has no text of
        // its own, hence the empty string; its label is a separate control.
        const std::pair<int, std::string_view> shown[] = {
            {IDC_SET_CHANNEL, "&Set Channel"},
            {IDC_AUTO_SEARCH, "&Auto Search"},
            {IDC_AUTO_CHANGE, "Auto &Change"},
            {IDC_RF_ON, "RF &ON"},
            {IDC_RF_OFF, "RF O&FF"},
            {IDC_OUTPUT_LABEL, "&Output MIDI devices"},
            {IDC_DEVICE_LIST, ""},
            {IDC_WEB_LINK, kWebAddress},
        };
        for (const auto& [id, text] : shown) {
            EXPECT_TRUE(ui.IsVisible(window, id)) << id;
            EXPECT_EQ(ui.Text(window, id), text) << id;
        }
        for (int id :
             {IDOK, IDCANCEL, IDC_UPDATE, IDC_PROGRESS, IDC_KEY_TEXT, IDC_PRESS_KEY, IDC_COMMAND, IDC_PARA1,
              IDC_PARA2, IDC_INTERVAL, IDC_CIRCLE, IDC_CLOSE_DEVICE, IDC_SET_CIRCLE_TIMES}) {
            EXPECT_FALSE(ui.IsVisible(window, id)) << id;
        }
    });
}

TEST(Start, SystemMenuGetsTheAboutEntryAfterASeparator) {
    Program program;
    program.Run([&](CControlDlg&, HWND window) {
        const auto items = program.ui.SystemMenuItems(window);
        // SystemMenuItems holds just what the program appended, so two entries mean one separator
        // and one command.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].flags, MF_SEPARATOR);
        EXPECT_EQ(items[1].flags, MF_STRING);
        EXPECT_EQ(items[1].id, IDM_ABOUTBOX);
        EXPECT_EQ(items[1].text, "About ZEPO_Update(&A)...");
    });
}

// The separator depends on the text too: with an empty string neither entry is appended, so the
// menu does not end in a stray line.
TEST(Start, EmptyAboutStringAppendsNothing) {
    const StringResource strings[] = {{IDS_ABOUTBOX, ""}};
    const ResourceSet& builtIn = BuiltInResources();
    // Dialogs and menus stay the built-in ones and only the string table is replaced. The table
    // and the set are declared before Program, so they outlive it.
    const ResourceSet withEmptyString{builtIn.dialogs, builtIn.menus, strings};
    Program program({"ZEPO KQ"}, withEmptyString);
    program.Run([&](CControlDlg&, HWND window) { EXPECT_TRUE(program.ui.SystemMenuItems(window).empty()); });
    EXPECT_TRUE(program.ui.Problems().empty());
}

TEST(Start, NoSystemMenuAppendsNothingAndStartsAsUsual) {
    Program program;
    // This has to come before Run, because the menu is extended during the start sequence.
    program.ui.SetSystemMenuAvailable(false);
    program.Run([&](CControlDlg& dialog, HWND window) {
        EXPECT_TRUE(program.ui.SystemMenuItems(window).empty());
        EXPECT_EQ(dialog.CircleTimesMode, 1);
    });
}

// One system command and whether it must open the About box; a command that does not must reach
// default processing instead.
struct SystemCommandCase {
    UINT command;
    bool opensAbout;
};

class SystemCommands : public ::testing::TestWithParam<SystemCommandCase> {};

TEST_P(SystemCommands, AboutForTheAboutRangeOnlyElseDefaultProcessing) {
    const SystemCommandCase c = GetParam();
    Program program;
    HeadlessBackend& ui = program.ui;
    bool mainDisabledWhileAboutOpen = false;
    std::string serviceLine;
    UINT iconShown = 0;
    if (c.opensAbout) {
        // The script for About is registered before the command is sent, because SystemCommand
        // returns only after the modal box has closed. What can be seen only while the box is open
        // is copied into the locals above, and the click on IDOK ends the box.
        ui.OnNextDialog([&](HWND about) {
            // A modal box disables its owner, so the main dialog must not take input while About
            // is up.
            mainDisabledWhileAboutOpen = !ui.IsDialogEnabled(ui.FindDialog(IDD_CONTROL_DIALOG));
            serviceLine = ui.Text(about, IDC_ABOUT_MIDI_SERVICE);
            iconShown = HeadlessBackend::IconId(ui.ControlIcon(about, IDC_STATIC));  // the first static
            ui.Click(about, IDOK);
        });
    }
    program.Run([&](CControlDlg&, HWND window) { ui.SystemCommand(window, c.command); });
    // The main dialog is the first one created, so About must be the second and last. The size
    // test comes first and keeps the index 1 in range.
    const bool aboutCreated = ui.DialogsCreated().size() == 2 && ui.DialogsCreated()[1] == IDD_ABOUTBOX;
    EXPECT_EQ(aboutCreated, c.opensAbout);
    // Other messages reach default processing as well, so the whole record is searched for this
    // command, with its wParam unchanged.
    const bool defaultProcessed =
        std::any_of(ui.DefaultProcessed().begin(), ui.DefaultProcessed().end(),
                    [&](const auto& m) { return m.message == WM_SYSCOMMAND && m.wParam == c.command; });
    EXPECT_EQ(defaultProcessed, !c.opensAbout);
    if (c.opensAbout) {
        EXPECT_TRUE(mainDisabledWhileAboutOpen);
        EXPECT_EQ(serviceLine, "MIDI output: in-memory test service.");
        EXPECT_EQ(iconShown, IDR_MAINFRAME);
    }
    EXPECT_TRUE(ui.Problems().empty());
}

// The low four bits of a system command do not count: 0x001F with them cleared is 0x0010 and opens
// About, while 0x0020 is the first value past the range. The others are ordinary system commands,
// which the dialog must pass on.
INSTANTIATE_TEST_SUITE_P(Commands, SystemCommands,
                         ::testing::Values(SystemCommandCase{0x0010, true}, SystemCommandCase{0x001F, true},
                                           SystemCommandCase{0x0020, false}, SystemCommandCase{0xF000, false},
                                           SystemCommandCase{SC_MINIMIZE, false},
                                           SystemCommandCase{SC_MOVE, false}));

// One sentence for the box, whatever the libraries said: their words are on standard error.
TEST(Start, AboutNamesTheServiceInUseInOneSentence) {
    // The choice is filled in by hand, so no real service has to fail. The bracketed reason in the
    // description must not reach the box; only the name before it does.
    midi::ServiceChoice fallback;
    fallback.description = "JACK (ALSA sequencer not available: No such file or directory)";
    fallback.fallbacks = {"ALSA sequencer not available: No such file or directory"};
    EXPECT_EQ(CAboutDlg::MidiServiceText(fallback),
              "MIDI output: JACK, as the service tried first could not start (the reason is on standard "
              "error).");
    // Here two services failed and none is in use, so the sentence speaks of "reasons", where the
    // fallback case has one "reason".
    const midi::ServiceChoice none =
        midi::NoService("ALSA sequencer not available: No such file or directory; JACK server not available");
    EXPECT_EQ(CAboutDlg::MidiServiceText(none),
              "MIDI output: none; no MIDI service could start (the reasons are on standard error).");
}

TEST(Paint, MinimisedDrawsTheIconCentred) {
    Program program;
    HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg& dialog, HWND window) {
        ui.SetIconic(window, true);
        // For a 32 pixel icon in a 36 pixel client area the position is (36-32+1)/2 = 5/2, which
        // truncates to 2.
        ui.SetClientSize(window, CSize{36, 36});
        ui.Paint(window);
        ASSERT_EQ(ui.IconsDrawn().size(), 1u);
        EXPECT_EQ(ui.IconsDrawn()[0].x, 2);
        EXPECT_EQ(ui.IconsDrawn()[0].y, 2);
        EXPECT_EQ(ui.IconsDrawn()[0].icon, dialog.MainIcon);
        // The background is erased through default processing of this message. As it is the last
        // one recorded, no default WM_PAINT followed the drawing of the icon.
        EXPECT_EQ(ui.DefaultProcessed().back().message, WM_ICONERASEBKGND);
    });
}

TEST(Paint, OddSizesRoundAsTheDivisionTruncates) {
    Program program;
    HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg&, HWND window) {
        ui.SetIconic(window, true);
        ui.SetClientSize(window, CSize{37, 20});  // (37-32+1)/2 = 3, (20-32+1)/2 = -5 (toward zero)
        ui.Paint(window);
        ASSERT_EQ(ui.IconsDrawn().size(), 1u);
        EXPECT_EQ(ui.IconsDrawn()[0].x, 3);
        // A client area smaller than the icon gives a negative position, which is not clamped to
        // 0. The sum is -11, and rounding down instead of toward zero would give -6.
        EXPECT_EQ(ui.IconsDrawn()[0].y, -5);
    });
}

TEST(Paint, NotMinimisedPaintsByDefault) {
    Program program;
    HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg&, HWND window) {
        ui.Paint(window);
        EXPECT_TRUE(ui.IconsDrawn().empty());
        EXPECT_EQ(ui.DefaultProcessed().back().message, WM_PAINT);
    });
}

TEST(Start, QueryDragIconAnswersTheMainIcon) {
    Program program;
    program.Run([&](CControlDlg& dialog, HWND window) {
        // The message goes straight to the window's procedure, as its return value is the answer
        // under test.
        auto* sink = program.ui.GetWindowSink(window);
        EXPECT_EQ(static_cast<HICON>(sink->WindowProc(WM_QUERYDRAGICON, 0, 0)), dialog.MainIcon);
    });
}

TEST(Fonts, PromptAndUnderlinedTwelvePointLabel) {
    Program program;
    HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg&, HWND window) {
        // The first static with id -1 is the prompt, and it is the one in the bold face.
        EXPECT_EQ(ui.Text(window, IDC_STATIC), "Click on devices below to select");
        const auto prompt = ui.FontDescription(ui.ControlFont(window, IDC_STATIC));
        const auto label = ui.FontDescription(ui.ControlFont(window, IDC_WEB_LINK));
        ASSERT_TRUE(prompt && label);
        EXPECT_STREQ(prompt->lfFaceName, "Trebuchet MS");
        EXPECT_EQ(prompt->lfWeight, FW_BOLD);
        EXPECT_EQ(prompt->lfUnderline, 0);
        // 12 * 96 / 72 = 16; the minus sign asks for a character height rather than a cell height.
        EXPECT_EQ(label->lfHeight, -16);  // 12 point at 96 dpi
        EXPECT_EQ(label->lfUnderline, 1);
        EXPECT_EQ(label->lfWeight, prompt->lfWeight);
        EXPECT_STREQ(label->lfFaceName, prompt->lfFaceName);
        // A later WM_SHOWWINDOW replaces both; the replaced ones are gone, none is leaked.
        EXPECT_EQ(ui.LiveFontCount(), 2);
        // The new fonts must be set on the controls before the old ones are deleted, or a control
        // would be left with a dead font. The count stays at 2 only if both old fonts are freed.
        ui.ShowWindow(window, SW_SHOW);
        EXPECT_EQ(ui.LiveFontCount(), 2);
        EXPECT_TRUE(ui.FontDescription(ui.ControlFont(window, IDC_WEB_LINK)).has_value());
    });
    EXPECT_EQ(program.ui.LiveFontCount(), 0);
    EXPECT_TRUE(program.ui.Problems().empty());  // no font was deleted under a control using it
}

TEST(Fonts, FontsThatCannotBeMadeLeaveTheStaticsAlone) {
    Program program;
    // Set before Run, as the fonts are made while the dialog is being shown. A failed font must
    // not be set on a control, so both report 0, no font of their own.
    program.ui.SetFontCreationFails(true);
    program.Run([&](CControlDlg&, HWND window) {
        EXPECT_EQ(program.ui.ControlFont(window, IDC_STATIC), 0u);
        EXPECT_EQ(program.ui.ControlFont(window, IDC_WEB_LINK), 0u);
    });
}

// One way for the user to end the dialog, with the dialog result it must give; name labels a
// failure in the trace.
struct EndCase {
    const char* name;
    std::function<void(HeadlessBackend&, HWND)> end;
    INT_PTR result;
};

// The OK and Cancel buttons are hidden, yet Enter and Esc must still give their results. The exit
// code is 0 in each case, whatever the dialog result.
TEST(End, EnterEscAndTheCloseBoxEndTheProgram) {
    const EndCase cases[] = {
        {"Enter with the list focused", [](HeadlessBackend& ui, HWND w) { ui.PressKey(w, DialogKey::Enter); },
         IDOK},
        {"Esc", [](HeadlessBackend& ui, HWND w) { ui.PressKey(w, DialogKey::Escape); }, IDCANCEL},
        {"close box", [](HeadlessBackend& ui, HWND w) { ui.CloseBox(w); }, IDCANCEL},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each way of ending needs a fresh Program, as the dialog is gone after Run.
        Program program;
        bool destroyedAfterEnd = false;
        const int exitCode = program.Run([&](CControlDlg& dialog, HWND window) {
            EXPECT_EQ(program.ui.FocusedControlId(window), IDC_DEVICE_LIST);
            c.end(program.ui, window);
            EXPECT_TRUE(program.ui.HasEnded(window));
            destroyedAfterEnd = dialog.m_hWnd != 0;  // the window lives until the loop returns
        });
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(program.app.LastDialogResult(), c.result);
        EXPECT_TRUE(destroyedAfterEnd);
        // The application must not keep a pointer to the dialog once it has ended.
        EXPECT_EQ(program.app.m_pMainWnd, nullptr);
        EXPECT_TRUE(program.ui.Problems().empty());
    }
}

TEST(End, EnterSavesTheCheckBoxIntoCircleTimesMode) {
    Program program;
    // The mode is 1 after start, and -1 is neither box state, so a script that never ran cannot
    // pass for a saved 0.
    int modeAfterOk = -1;
    CControlDlg* seen = nullptr;
    program.Run([&](CControlDlg& dialog, HWND window) {
        seen = &dialog;
        // Unchecked behind the handler's back: OK's data exchange reads the box.
        program.ui.SetCheck(program.ui.GetDlgItem(window, IDC_SET_CIRCLE_TIMES), 0);
        program.ui.PressKey(window, DialogKey::Enter);
        modeAfterOk = dialog.CircleTimesMode;
    });
    EXPECT_EQ(modeAfterOk, 0);
}

TEST(Help, F1GoesThroughTheApplicationMap) {
    Program program;
    program.Run([&](CControlDlg&, HWND window) { program.ui.PressKey(window, DialogKey::F1); });
    // F1 shows exactly one box, with the fixed text and the program's title, and leaves the dialog
    // to end as a cancelled one.
    ASSERT_EQ(program.ui.Boxes().size(), 1u);
    EXPECT_EQ(program.ui.Boxes()[0].text, kNoHelpText);
    EXPECT_EQ(program.ui.Boxes()[0].caption, testing::kTitle);
    EXPECT_EQ(program.app.LastDialogResult(), IDCANCEL);
}

TEST(DeviceList, OnlyTheUsersSelectionSelectsADevice) {
    // "B" is device 0 and "A" is device 1, but the sorted list shows "A" first. Row and id
    // therefore differ, and code that took the row for the id would fail here.
    Program program({"B", "A"});
    HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg& dialog, HWND window) {
        EXPECT_EQ(ui.ListItems(window, IDC_DEVICE_LIST), (std::vector<std::string>{"A", "B"}));
        dialog.DeviceList.SetCurSel(1);  // programmatic: no LBN_SELCHANGE
        EXPECT_EQ(dialog.SelectedDeviceId, -1);
        EXPECT_FALSE(ui.IsEnabled(window, IDC_UPDATE));
        ASSERT_TRUE(ui.SelectListItem(window, IDC_DEVICE_LIST, 0));  // "A" is device 1
        EXPECT_EQ(dialog.SelectedDeviceId, 1);
        EXPECT_TRUE(ui.IsEnabled(window, IDC_UPDATE));
        ASSERT_TRUE(ui.SelectListItem(window, IDC_DEVICE_LIST, 0));  // again: unchanged
        EXPECT_EQ(dialog.SelectedDeviceId, 1);
        EXPECT_TRUE(ui.IsEnabled(window, IDC_UPDATE));
    });
}

TEST(DeviceList, NoDevicesLeavesTheListEmpty) {
    // The empty vector is spelled out because a Program made without arguments comes with a
    // device.
    Program program(std::vector<std::string>{});
    program.Run([&](CControlDlg& dialog, HWND window) {
        EXPECT_TRUE(program.ui.ListItems(window, IDC_DEVICE_LIST).empty());
        // With no row to highlight, the selection is LB_ERR rather than 0.
        EXPECT_EQ(program.ui.ListSelection(window, IDC_DEVICE_LIST), LB_ERR);
        EXPECT_EQ(dialog.DeviceCount, 0);
    });
}

TEST(Start, AMissingControlEndsTheDialogWithMinusOneAfterTheToolkitsBox) {
    const DialogTemplate& full = ControlDialogTemplate();
    std::vector<ControlTemplate> controls;
    for (const ControlTemplate& c : full.controls) {
        if (c.id != IDC_CIRCLE) {
            controls.push_back(c);
        }
    }
    // The copy keeps the id and all other properties of the real template, so the application
    // finds it as its main dialog and only the one control is absent.
    DialogTemplate withoutCircle = full;
    withoutCircle.controls = controls;
    const DialogTemplate dialogs[] = {AboutBoxTemplate(), withoutCircle, SetChannelTemplate()};
    const ResourceSet& builtIn = BuiltInResources();
    const ResourceSet resources{dialogs, builtIn.menus, builtIn.strings};
    Program program({"ZEPO KQ"}, resources);
    // The application is run directly, without a script, since the dialog fails before its loop
    // starts. The exit code is still 0; the failure shows in the dialog result.
    EXPECT_EQ(program.app.Run(), 0);
    EXPECT_EQ(program.app.LastDialogResult(), -1);
    ASSERT_EQ(program.ui.Boxes().size(), 1u);
    EXPECT_NE(program.ui.Boxes()[0].text.find("1006"), std::string::npos);
    EXPECT_TRUE(program.ui.Problems().empty());  // no loop ran, so no script was wanted
}

TEST(End, TheTestPanelsDeviceIsClosedWhenTheDialogEnds) {
    Program program;
    program.Run([&](CControlDlg& dialog, HWND window) {
        // A device has to be selected first, as the panel's command opens the selected one.
        program.ui.SelectListItem(window, IDC_DEVICE_LIST, 0);
        // The panel's button is hidden, so its command is sent to the window instead of a click.
        // The handle stays open after the command.
        program.ui.SendCommand(window, IDC_PRESS_KEY);
        EXPECT_NE(dialog.TestOutHandle, 0u);
        EXPECT_EQ(program.memory->OpenHandleCount(), 1);
    });
    // The script closes nothing itself, so the handle can only have been released by the end of
    // the dialog.
    EXPECT_EQ(program.memory->OpenHandleCount(), 0);
}

}  // namespace
}  // namespace zepo::ui
