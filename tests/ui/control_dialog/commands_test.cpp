// The command ids, Set Channel and its validation, and the boxes of the command path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "protocol/command_frame.h"
#include "tests/ui/control_dialog/program.h"
#include "ui/toolkit/cdialog.h"

namespace zepo::ui {
namespace {

using namespace res;
using headless::HeadlessBackend;
using testing::Program;

// The expected bytes come from the protocol's own BuildCommandFrame, so these tests pin which
// parameter is sent, to which device and how often. The layout of a frame is not spelled out here.
std::vector<std::uint8_t> Frame(std::uint8_t parameter) {
    const protocol::CommandFrame frame = protocol::BuildCommandFrame(parameter);
    // Iterators do not convert to bytes, so the braces pick the vector's range constructor and not
    // a list of two elements.
    return {frame.begin(), frame.end()};
}

// Joins the frames in the order given, to compare with a device's whole recording: {0x6F, 0x6F}
// gives the 0x6F frame twice, back to back.
std::vector<std::uint8_t> Frames(std::initializer_list<std::uint8_t> parameters) {
    std::vector<std::uint8_t> all;
    for (std::uint8_t p : parameters) {
        const auto f = Frame(p);
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

// Selects the only device (id 0) as the user would.
void SelectDevice(HeadlessBackend& ui, HWND window) {
    // A failed ASSERT leaves this helper alone: the test is marked failed, but the calling lambda
    // goes on to its next line with no device selected.
    ASSERT_TRUE(ui.SelectListItem(window, IDC_DEVICE_LIST, 0));
}

TEST(Commands, EveryFixedCommandIdSendsItsFrame) {
    // Rows whose parameter is not fixed are passed over, since their byte depends on more than the
    // id. Each remaining row gets a fresh Program, so the bytes, boxes and handle counts below
    // belong to that one command.
    for (const protocol::CommandRow& row : protocol::CommandTable()) {
        if (row.source != protocol::ParameterSource::Fixed) {
            continue;
        }
        SCOPED_TRACE(row.commandId);
        Program program;
        // The handle is known once the dialog runs, while the box is examined after Run has
        // returned, so the lambda keeps it for the owner check.
        HWND mainDialog = 0;
        program.Run([&](CControlDlg&, HWND window) {
            mainDialog = window;
            SelectDevice(program.ui, window);
            program.ui.SendCommand(window, row.commandId);
        });
        EXPECT_EQ(program.memory->BytesSentTo(0), Frame(row.parameter));
        ASSERT_EQ(program.ui.Boxes().size(), 1u);
        const auto& box = program.ui.Boxes()[0];
        EXPECT_EQ(box.text, "Command has been sent successfully!");
        EXPECT_EQ(box.caption, testing::kTitle);
        EXPECT_EQ(box.type, MB_OK);
        EXPECT_EQ(box.owner, mainDialog);
        // Both counts must be back at zero: a command that sends its bytes but leaves its device
        // open or a header prepared still fails here.
        EXPECT_EQ(program.memory->OpenHandleCount(), 0);
        EXPECT_EQ(program.memory->PreparedHeaderCount(), 0);
    }
}

TEST(Commands, ButtonsSendWhatTheirCommandIdsSend) {
    // The parameters are written out instead of read from the command table, so this expectation
    // does not move when a table row changes, unlike the one in the test above.
    const std::pair<int, std::uint8_t> buttons[] = {
        {IDC_AUTO_SEARCH, 0x50}, {IDC_AUTO_CHANGE, 0x5F}, {IDC_RF_ON, 0x6F}, {IDC_RF_OFF, 0x60}};
    for (const auto& [button, parameter] : buttons) {
        SCOPED_TRACE(button);
        Program program;
        program.Run([&](CControlDlg&, HWND window) {
            SelectDevice(program.ui, window);
            ASSERT_TRUE(program.ui.Click(window, button));
        });
        EXPECT_EQ(program.memory->BytesSentTo(0), Frame(parameter));
    }
}

TEST(Commands, IdsOutsideTheTableSendNothing) {
    for (UINT id : {32771u, 32842u}) {
        SCOPED_TRACE(id);
        Program program;
        program.Run([&](CControlDlg&, HWND window) {
            SelectDevice(program.ui, window);
            program.ui.SendCommand(window, id);
        });
        EXPECT_TRUE(program.memory->BytesSentTo(0).empty());
        // A device is selected, so the silence comes from the id alone: an unknown id ends without
        // even an error box.
        EXPECT_TRUE(program.ui.Boxes().empty());
    }
}

// Menu 136 lists the dialog's commands: each of its items, sent as a command, does what the
// command table says (Set Channel asks first; cancelled, it sends its default).
TEST(Commands, TheItemsOfMenu136AreCommandsTheDialogRuns) {
    for (const MenuItemResource& item : ControlMenu().items) {
        if (item.text.empty()) {
            continue;  // the menu's first item, with no command of its own
        }
        SCOPED_TRACE(item.text);
        const std::optional<protocol::CommandRow> row = protocol::FindCommand(item.id);
        // Must be an ASSERT: the row is dereferenced below, and an item without a table row would
        // leave the optional empty.
        ASSERT_TRUE(row.has_value());
        Program program;
        if (row->source == protocol::ParameterSource::SetChannelDialog) {
            // The answer has to be in place before Run, because the Set Channel dialog opens from
            // inside SendCommand further down and needs Escape to end.
            program.ui.OnNextDialog(
                [&](HWND setChannel) { program.ui.PressKey(setChannel, DialogKey::Escape); });
        }
        program.Run([&](CControlDlg&, HWND window) {
            SelectDevice(program.ui, window);
            program.ui.SendCommand(window, item.id);
        });
        EXPECT_EQ(program.memory->BytesSentTo(0), Frame(row->parameter));
        EXPECT_TRUE(program.ui.Problems().empty());
    }
}

// A command runs for its id with notification code 0 (BN_CLICKED) only, and the device list
// selects for LBN_SELCHANGE only: whoever sends the message, another code does nothing.
TEST(Commands, RunOnlyWithTheNotificationCodeOfTheirEntry) {
    struct Case {
        UINT id;
        WORD code;
        bool sends;
    };
    // Codes that must do nothing are paired with ids that send under BN_CLICKED, so a failure
    // points at the code and not at the id. Channel ids are consecutive: ID_CHANNEL_1 + 9 is
    // channel 10.
    const Case cases[] = {
        {ID_RF_ON, BN_CLICKED, true},         {ID_RF_ON, 1, false},
        {IDC_RF_OFF, BN_CLICKED, true},       {IDC_RF_OFF, 5, false},
        {ID_CHANNEL_1 + 9, BN_CLICKED, true}, {ID_CHANNEL_1 + 9, 0x8000, false},
        {ID_SET_CHANNEL, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " code " << c.code);
        Program program;
        program.Run([&](CControlDlg&, HWND window) {
            SelectDevice(program.ui, window);
            program.ui.SendCommand(window, c.id, c.code);
        });
        EXPECT_EQ(program.memory->BytesSentTo(0).empty(), !c.sends);
        EXPECT_EQ(program.ui.DialogsCreated().size(), 1u);  // no Set Channel dialog either
    }
    for (const WORD code : {LBN_SELCHANGE, BN_CLICKED}) {
        SCOPED_TRACE(code);
        Program program;
        program.Run([&](CControlDlg& dialog, HWND window) {
            // Setting the highlight from code does not select a device by itself. SelectedDeviceId
            // becomes 0 when the LBN_SELCHANGE message is handled, and with BN_CLICKED it is still
            // -1, the value for no selection.
            dialog.DeviceList.SetCurSel(0);  // highlighted only
            program.ui.SendCommand(window, IDC_DEVICE_LIST, code);
            EXPECT_EQ(dialog.SelectedDeviceId, code == LBN_SELCHANGE ? 0 : -1);
        });
    }
}

TEST(Commands, NoDeviceSelectedGivesTheOutOfRangeBoxAndOpensNothing) {
    Program program;
    program.Run([&](CControlDlg&, HWND window) { ASSERT_TRUE(program.ui.Click(window, IDC_RF_ON)); });
    ASSERT_EQ(program.ui.Boxes().size(), 1u);
    EXPECT_EQ(program.ui.Boxes()[0].text, "device ID out of range!");
    EXPECT_EQ(program.ui.Boxes()[0].caption, "ZEPO Update Info");
    EXPECT_EQ(program.ui.Boxes()[0].type, MB_ICONERROR);
    // Owner 0 sets this box apart from the success box, which the main dialog owns. An ownerless
    // box leaves the main dialog enabled, which the tests on nested commands and timers below
    // depend on.
    EXPECT_EQ(program.ui.Boxes()[0].owner, 0u);
    for (const auto& call : program.memory->Calls()) {
        EXPECT_NE(call.name, "Open");
    }
}

TEST(Commands, TwoClicksSendTwoFramesWithTheirOwnBoxes) {
    Program program;
    program.Run([&](CControlDlg&, HWND window) {
        SelectDevice(program.ui, window);
        ASSERT_TRUE(program.ui.Click(window, IDC_RF_ON));
        ASSERT_TRUE(program.ui.Click(window, IDC_RF_ON));
    });
    EXPECT_EQ(program.memory->BytesSentTo(0), Frames({0x6F, 0x6F}));
    EXPECT_EQ(program.ui.Boxes().size(), 2u);
    const auto names = program.memory->CallNames();
    // Two opens and two closes for two clicks: the device is opened anew for each command and not
    // held between them.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Open"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Close"), 2);
}

TEST(Commands, OwnedSuccessBoxBlocksTheMainDialog) {
    Program program;
    // Starts as true so that the test also fails when the box never appears and the handler does
    // not run.
    bool clickTaken = true;
    program.ui.OnNextBox([&](const headless::BoxRecord&) {
        clickTaken = program.ui.Click(program.ui.FindDialog(IDD_CONTROL_DIALOG), IDC_RF_OFF);
        return IDOK;
    });
    program.Run([&](CControlDlg&, HWND window) {
        SelectDevice(program.ui, window);
        program.ui.Click(window, IDC_RF_ON);
    });
    EXPECT_FALSE(clickTaken);
    // The RF OFF click made inside the box must not be queued for later either: the recording
    // holds the 0x6F frame and no 0x60 frame after it.
    EXPECT_EQ(program.memory->BytesSentTo(0), Frame(0x6F));
}

TEST(Commands, ASecondCommandRunsFromInsideAnOwnerlessErrorBox) {
    Program program;
    HeadlessBackend& ui = program.ui;
    program.ui.OnNextBox([&](const headless::BoxRecord& box) {
        EXPECT_EQ(box.owner, 0u);
        // Lifts the refusal set before the first click. Without this the nested command would be
        // refused as well and end in an error box instead of sending 0x50.
        program.memory->RefuseOpen(midi::MMSYSERR_NOERROR);
        const HWND main = ui.FindDialog(IDD_CONTROL_DIALOG);
        EXPECT_TRUE(ui.IsDialogEnabled(main));
        EXPECT_TRUE(ui.Click(main, IDC_AUTO_SEARCH));  // complete in itself, with its own box
        return IDOK;
    });
    program.Run([&](CControlDlg&, HWND window) {
        SelectDevice(ui, window);
        program.memory->RefuseOpen(midi::MMSYSERR_ALLOCATED);
        ui.Click(window, IDC_RF_ON);
    });
    ASSERT_EQ(ui.Boxes().size(), 2u);
    // Boxes are listed in the order they opened, so the outer error box comes first although the
    // nested command finished before it closed.
    EXPECT_EQ(ui.Boxes()[0].text, "device already allocated!");
    EXPECT_EQ(ui.Boxes()[1].text, "Command has been sent successfully!");
    EXPECT_EQ(program.memory->BytesSentTo(0), Frame(0x50));
    EXPECT_EQ(program.memory->OpenHandleCount(), 0);
}

TEST(Commands, TimersTickWhileAnOwnerlessBoxIsUp) {
    Program program;
    HeadlessBackend& ui = program.ui;
    std::size_t shortMessagesWhileBoxUp = 0;
    auto countShortMessages = [&] {
        const auto names = program.memory->CallNames();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), "ShortMsg"));
    };
    program.ui.OnNextBox([&](const headless::BoxRecord& box) {
        EXPECT_EQ(box.text, "device already allocated!");
        // Counts the difference across the wait, so messages the run sent before the box opened do
        // not matter.
        const std::size_t before = countShortMessages();
        ui.Advance(std::chrono::milliseconds(3000));  // the counted run's timer keeps ticking
        shortMessagesWhileBoxUp = countShortMessages() - before;
        return IDOK;
    });
    program.Run([&](CControlDlg& dialog, HWND window) {
        SelectDevice(ui, window);
        dialog.KeyTextEdit.SetWindowText("5");  // the panel is hidden: no user can type there
        ui.SendCommand(window, IDC_CIRCLE);     // counted run: 5 messages, one a second
        // Set after the counted run has started, so the refusal meets the RF ON command and not
        // the start of the run.
        program.memory->RefuseOpen(midi::MMSYSERR_ALLOCATED);
        ui.Click(window, IDC_RF_ON);  // refused: the ownerless error box
    });
    // Three seconds at one message a second give 3 of the run's 5 messages, so the run is still
    // unfinished when the box is answered.
    EXPECT_EQ(shortMessagesWhileBoxUp, 3u);
}

// ---- Set Channel -----------------------------------------------------------------------

struct ChannelCase {
    const char* text;
    std::uint8_t parameter;
};

TEST(SetChannel, ConfirmedTextsSendTheirChannel) {
    // The texts are decimal: "12" becomes 0x0C. "0" and "64" are the two ends of the accepted
    // range, and " +7\t" shows that surrounding white space and a plus sign are accepted.
    const ChannelCase cases[] = {{"32", 0x20}, {"0", 0x00}, {"64", 0x40}, {"12", 0x0C}, {" +7\t", 0x07}};
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.text);
        Program program;
        HeadlessBackend& ui = program.ui;
        std::string shownOnOpen;
        ui.OnNextDialog([&](HWND setChannel) {
            // Read before TypeText replaces it: this is the dialog's initial text, expected to be
            // "32" whichever case runs.
            shownOnOpen = ui.Text(setChannel, IDC_CHANNEL);
            EXPECT_EQ(ui.FocusedControlId(setChannel), IDC_CHANNEL);
            EXPECT_FALSE(ui.IsDialogEnabled(ui.FindDialog(IDD_CONTROL_DIALOG)));
            ui.TypeText(setChannel, IDC_CHANNEL, c.text);
            ui.PressKey(setChannel, DialogKey::Enter);
        });
        program.Run([&](CControlDlg&, HWND window) {
            SelectDevice(ui, window);
            ASSERT_TRUE(ui.Click(window, IDC_SET_CHANNEL));
        });
        EXPECT_EQ(shownOnOpen, "32");
        EXPECT_EQ(program.memory->BytesSentTo(0), Frame(c.parameter));
        EXPECT_TRUE(ui.Problems().empty());
    }
}

TEST(SetChannel, ConfirmedChannelSendsWhatItsChannelCommandSends) {
    // Channel n has the id ID_CHANNEL_1 + n - 1, so 1 maps to the first id and 64 to the one 63
    // above it. Channel 0 is left out because the formula would give an id below the first.
    for (int n : {1, 16, 33, 64}) {
        Program viaDialog;
        viaDialog.ui.OnNextDialog([&](HWND d) {
            viaDialog.ui.TypeText(d, IDC_CHANNEL, std::to_string(n));
            viaDialog.ui.Click(d, IDOK);
        });
        viaDialog.Run([&](CControlDlg&, HWND w) {
            SelectDevice(viaDialog.ui, w);
            viaDialog.ui.SendCommand(w, ID_SET_CHANNEL);
        });
        Program viaCommand;
        viaCommand.Run([&](CControlDlg&, HWND w) {
            SelectDevice(viaCommand.ui, w);
            viaCommand.ui.SendCommand(w, ID_CHANNEL_1 + static_cast<UINT>(n) - 1);
        });
        EXPECT_EQ(viaDialog.memory->BytesSentTo(0), viaCommand.memory->BytesSentTo(0)) << n;
    }
}

struct InvalidCase {
    const char* text;
    std::string prompt;
};

TEST(SetChannel, InvalidTextsPromptAndKeepTheDialogOpen) {
    // "65" and "-1" are whole numbers outside 0 to 64 and get the range prompt. The others fail
    // earlier, as numbers: hexadecimal, a fraction, no digits, or, for 99999999999, more than a
    // 32-bit int holds.
    const InvalidCase cases[] = {
        {"65", ParseIntRangePrompt(0, 64)},
        {"-1", ParseIntRangePrompt(0, 64)},
        {"abc", std::string(kParseIntPrompt)},
        {"", std::string(kParseIntPrompt)},
        {"0x10", std::string(kParseIntPrompt)},
        {"3.5", std::string(kParseIntPrompt)},
        {"99999999999", std::string(kParseIntPrompt)},
    };
    for (const InvalidCase& c : cases) {
        SCOPED_TRACE(c.text);
        Program program;
        HeadlessBackend& ui = program.ui;
        bool stillOpen = false;
        HWND setChannelWindow = 0;
        int focused = 0;
        std::pair<int, int> selection;
        // Starts at 1, a value the check below rejects, so a handler that never ran cannot pass
        // for one that saw nothing sent.
        std::size_t sentBeforeClose = 1;
        ui.OnNextDialog([&](HWND setChannel) {
            setChannelWindow = setChannel;
            ui.TypeText(setChannel, IDC_CHANNEL, c.text);
            ui.Click(setChannel, IDOK);
            stillOpen = !ui.HasEnded(setChannel);
            focused = ui.FocusedControlId(setChannel);
            selection = ui.EditSelection(setChannel, IDC_CHANNEL);
            // Has to be sampled before Escape, because cancelling sends the default frame and the
            // device would no longer be empty.
            sentBeforeClose = program.memory->BytesSentTo(0).size();
            ui.PressKey(setChannel, DialogKey::Escape);
        });
        program.Run([&](CControlDlg&, HWND window) {
            SelectDevice(ui, window);
            ui.Click(window, IDC_SET_CHANNEL);
        });
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(focused, IDC_CHANNEL);
        // The whole text is selected, ready to be typed over: "65" gives {0, 2}, and the empty
        // text gives {0, 0}.
        EXPECT_EQ(selection, (std::pair<int, int>{0, static_cast<int>(std::strlen(c.text))}));
        EXPECT_EQ(sentBeforeClose, 0u);
        ASSERT_GE(ui.Boxes().size(), 1u);
        const auto& prompt = ui.Boxes()[0];
        EXPECT_EQ(prompt.text, c.prompt);
        EXPECT_EQ(prompt.caption, testing::kTitle);
        EXPECT_EQ(prompt.type, MB_ICONEXCLAMATION);
        EXPECT_EQ(prompt.owner, setChannelWindow);               // the Set Channel dialog, which it blocks
        EXPECT_EQ(program.memory->BytesSentTo(0), Frame(0x16));  // cancelled after the prompt
    }
}

TEST(SetChannel, PromptThenCorrectedTextSendsTheCorrection) {
    Program program;
    HeadlessBackend& ui = program.ui;
    ui.OnNextDialog([&](HWND setChannel) {
        ui.TypeText(setChannel, IDC_CHANNEL, "65");
        ui.Click(setChannel, IDOK);
        // Works on the same window: the refused "65" left the dialog open, so the second OK
        // confirms "5" without Set Channel being started again.
        ui.TypeText(setChannel, IDC_CHANNEL, "5");
        ui.Click(setChannel, IDOK);
    });
    program.Run([&](CControlDlg&, HWND window) {
        SelectDevice(ui, window);
        ui.Click(window, IDC_SET_CHANNEL);
    });
    EXPECT_EQ(program.memory->BytesSentTo(0), Frame(0x05));
    ASSERT_EQ(ui.Boxes().size(), 2u);  // the prompt, then the success box
    EXPECT_TRUE(ui.Problems().empty());
}

TEST(SetChannel, EscAndTheCloseBoxSendTheDefault) {
    for (bool useCloseBox : {false, true}) {
        SCOPED_TRACE(useCloseBox ? "close box" : "Esc");
        Program program;
        HeadlessBackend& ui = program.ui;
        ui.OnNextDialog([&](HWND setChannel) {
            // Typed so that a cancel which kept the text would show up as 0x0C. The expected 0x16
            // is 22, so neither the typed 12 nor the 32 shown on opening is what a cancel sends.
            ui.TypeText(setChannel, IDC_CHANNEL, "12");
            useCloseBox ? ui.CloseBox(setChannel) : ui.PressKey(setChannel, DialogKey::Escape);
        });
        program.Run([&](CControlDlg&, HWND window) {
            SelectDevice(ui, window);
            ui.SendCommand(window, ID_SET_CHANNEL);
        });
        EXPECT_EQ(program.memory->BytesSentTo(0), Frame(0x16));
        ASSERT_EQ(ui.Boxes().size(), 1u);
        EXPECT_EQ(ui.Boxes()[0].text, "Command has been sent successfully!");
    }
}

TEST(SetChannel, NoDeviceSelectedStillShowsTheDialogFirst) {
    Program program;
    HeadlessBackend& ui = program.ui;
    // Confirms the untouched initial text, which is valid. The one box that follows is therefore
    // the device error and not a prompt: the device id is checked after the dialog has closed.
    ui.OnNextDialog([&](HWND setChannel) { ui.Click(setChannel, IDOK); });
    program.Run([&](CControlDlg&, HWND window) { ui.Click(window, IDC_SET_CHANNEL); });
    EXPECT_EQ(ui.DialogsCreated(), (std::vector<UINT>{IDD_CONTROL_DIALOG, IDD_SET_CHANNEL}));
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].text, "device ID out of range!");
}

}  // namespace
}  // namespace zepo::ui
