// The firmware update of the main dialog on the headless backend's virtual clock and the
// in-memory service: the warning, the send, the 20 progress ticks, the failures and the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/firmware_files.h"
#include "tests/ui/control_dialog/panel_update_support.h"

namespace zepo::ui::testing {
namespace {

using namespace std::chrono_literals;
using res::IDC_DEVICE_LIST;
using res::IDC_PRESS_KEY;
using res::IDC_PROGRESS;
using res::IDC_UPDATE;

// The dialog's timer is looked up by this id; `TimerPeriod` answers its period in ms while it runs
// and `std::nullopt` once it is stopped.
constexpr UINT_PTR kProgressTimer = 1;

// Reads the bar whether it is shown or hidden, so a test can also check that it went back to 0
// after the run.
int BarPosition(const headless::HeadlessBackend& ui, HWND window) {
    return ui.Progress(window, IDC_PROGRESS)->Position();
}

// gtest builds a new fixture for each test, so each starts with its own program: two devices and
// `TestImage()` as the built-in image.
class UpdateTest : public ::testing::Test {
  protected:
    // Runs after the test body, when `Run` has returned and the dialog has ended, so a handle or
    // header still held here was leaked.
    void TearDown() override { program.ExpectNothingLeft(); }

    // Selects the first device and clicks Update.
    void SelectAndUpdate(HWND window) {
        // A failed ASSERT returns from this helper only; the calling script goes on. The click
        // returns once the warning is answered and the send is over, and the progress then needs
        // `Advance`.
        ASSERT_TRUE(program.ui.SelectListItem(window, IDC_DEVICE_LIST, 0));
        ASSERT_TRUE(program.ui.Click(window, IDC_UPDATE));
    }

    PanelUpdateProgram program;
};

TEST_F(UpdateTest, SuccessfulRunSendsTheWholeMessageThenTwentyTicksThenCompletes) {
    headless::HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg&, HWND window) {
        SelectAndUpdate(window);
        // Taken right after the click, as the timer starts; the wait of the send runs on
        // `TransportClock`, not on this clock.
        const auto sentAt = ui.Now();
        EXPECT_EQ(program.memory->BytesSentTo(0), MessageOf(TestImage()));
        EXPECT_EQ(BoxesSeen(ui), std::vector<SeenBox>{kWarningBox});
        // Progress: bar shown, both buttons disabled, timer 1 at 100 ms.
        EXPECT_TRUE(ui.IsVisible(window, IDC_PROGRESS));
        EXPECT_FALSE(ui.IsEnabled(window, IDC_UPDATE));
        EXPECT_FALSE(ui.IsEnabled(window, IDC_PRESS_KEY));
        EXPECT_EQ(ui.TimerPeriod(window, kProgressTimer), 100u);
        EXPECT_EQ(BarPosition(ui, window), 0);

        // Stops at 19, bar at 190, because the 20th tick also opens the completion box and is
        // checked on its own below.
        for (int tick = 1; tick <= 19; ++tick) {
            ui.Advance(100ms);
            EXPECT_EQ(BarPosition(ui, window), 10 * tick);
        }
        EXPECT_EQ(ui.Boxes().size(), 1u) << "no completion before the 20th tick";

        // Shows that the box script really ran; without it a box that never opened would skip the
        // checks inside it unnoticed.
        bool checkedUnderTheBox = false;
        // Queued before the tick that opens the box, since the box is answered inside that
        // `Advance`. 20 ticks of 100 ms make the 2000 ms.
        ui.OnNextBox([&](const headless::BoxRecord&) {
            EXPECT_EQ(ui.Now() - sentAt, 2000ms);
            EXPECT_EQ(ui.TimerPeriod(window, kProgressTimer), std::nullopt) << "stopped before the box";
            EXPECT_TRUE(ui.IsVisible(window, IDC_PROGRESS));
            EXPECT_EQ(BarPosition(ui, window), 200);
            EXPECT_FALSE(ui.IsEnabled(window, IDC_UPDATE));
            ui.Advance(1000ms);  // nothing ticks while the box is up
            EXPECT_EQ(BarPosition(ui, window), 200);
            checkedUnderTheBox = true;
            return IDOK;
        });
        // This one call covers the whole end of the run: bar to 200, timer stopped, box answered,
        // then bar hidden and reset and the buttons enabled.
        ui.Advance(100ms);
        EXPECT_TRUE(checkedUnderTheBox);
        EXPECT_EQ(BoxesSeen(ui), (std::vector<SeenBox>{kWarningBox, kCompleteBox}));
        EXPECT_FALSE(ui.IsVisible(window, IDC_PROGRESS));
        EXPECT_EQ(BarPosition(ui, window), 0);
        EXPECT_TRUE(ui.IsEnabled(window, IDC_UPDATE));
        EXPECT_TRUE(ui.IsEnabled(window, IDC_PRESS_KEY));

        // A second run starts from 0 and again takes 20 ticks.
        ASSERT_TRUE(ui.Click(window, IDC_UPDATE));
        EXPECT_EQ(ui.TimerPeriod(window, kProgressTimer), 100u);
        ui.Advance(100ms);
        EXPECT_EQ(BarPosition(ui, window), 10);
        // 100 + 1800 ms is 19 ticks, so the count is still three: two warnings and the first
        // completion. The next 100 ms bring the fourth box.
        ui.Advance(1800ms);
        EXPECT_EQ(ui.Boxes().size(), 3u);
        ui.Advance(100ms);
        EXPECT_EQ(BoxesSeen(ui),
                  (std::vector<SeenBox>{kWarningBox, kCompleteBox, kWarningBox, kCompleteBox}));
    });
    // Each run hands over its whole message in a single LongMsg call.
    EXPECT_EQ(program.CallsNamed("LongMsg").size(), 2u);
}

TEST_F(UpdateTest, TheHeaderIsFilledAsTheServiceExpects) {
    program.Run([&](CControlDlg&, HWND window) { SelectAndUpdate(window); });
    ASSERT_EQ(program.headers->Prepared().size(), 1u);
    const PreparedHeader& header = program.headers->Prepared()[0];
    // The recorder copies the fields before it passes the header on, so these are the values the
    // dialog set, untouched by the service, and they can be read after the send.
    EXPECT_EQ(header.flags, 8u);
    // Both lengths cover the complete message, so the whole buffer counts as data to send.
    EXPECT_EQ(header.bufferLength, 25419u);
    EXPECT_EQ(header.bytesRecorded, 25419u);
    EXPECT_EQ(header.user, 0u);
    EXPECT_EQ(header.next, nullptr);
    EXPECT_EQ(header.reserved, 0u);
    EXPECT_EQ(header.offset, 0u);

    // The device enumeration calls are left out, so the comparison holds only the calls of the
    // send itself.
    std::vector<std::string> sending;
    for (const auto& call : program.memory->Calls())
        if (call.name != "GetNumDevs" && call.name != "GetDevCaps")
            sending.push_back(call.name);
    // The order matters: a header must be prepared before it is sent, and unprepared before the
    // device is closed.
    EXPECT_EQ(sending,
              (std::vector<std::string>{"Open", "PrepareHeader", "LongMsg", "UnprepareHeader", "Close"}));
    EXPECT_EQ(program.CallsNamed("Open")[0].deviceId, 0u);
}

TEST_F(UpdateTest, TheWarningDismissedAnyWayStillSends) {
    for (const int answer : {IDOK, IDCANCEL}) {
        // A fresh program for each answer, because the boxes and the sent bytes add up over the
        // life of one program.
        PanelUpdateProgram run;
        run.Run([&](CControlDlg&, HWND window) {
            run.ui.OnNextBox([answer](const headless::BoxRecord&) { return answer; });
            ASSERT_TRUE(run.ui.SelectListItem(window, IDC_DEVICE_LIST, 0));
            ASSERT_TRUE(run.ui.Click(window, IDC_UPDATE));
            EXPECT_EQ(run.memory->BytesSentTo(0).size(), 25419u) << "answer " << answer;
            EXPECT_EQ(run.ui.TimerPeriod(window, kProgressTimer), 100u);
        });
        // `TearDown` checks only the fixture's own program, so a local one has to be checked here.
        run.ExpectNothingLeft();
    }
}

TEST_F(UpdateTest, AFinishedDriverEndsTheWaitAtOnceAndAPacedOneAfterItsSteps) {
    program.Run([&](CControlDlg&, HWND window) { SelectAndUpdate(window); });
    // The transfer is already finished when the wait first looks, so it returns without sleeping.
    EXPECT_EQ(program.clock.Sleeps(), 0);

    PanelUpdateProgram paced;
    // Each sleep of the wait steps the transport by one tick, so a transfer that needs 4 ticks
    // gives exactly 4 sleeps.
    paced.memory->SetCompletion({.afterTicks = 4});
    paced.Run([&](CControlDlg&, HWND window) {
        ASSERT_TRUE(paced.ui.SelectListItem(window, IDC_DEVICE_LIST, 0));
        ASSERT_TRUE(paced.ui.Click(window, IDC_UPDATE));
        EXPECT_EQ(paced.ui.TimerPeriod(window, kProgressTimer), 100u);
    });
    EXPECT_EQ(paced.clock.Sleeps(), 4);
    EXPECT_EQ(paced.memory->BytesSentTo(0), MessageOf(TestImage()));
    paced.ExpectNothingLeft();
}

// Every failure of the send: the service's box (or the timeout box), then the failure box;
// Update stays disabled until the list's selection changes, the bar stays hidden, Press Key
// is not touched, no timer runs.
struct FailureCase {
    // Also becomes the end of the test's name, so it must be unique and hold only characters gtest
    // accepts there, with no spaces.
    const char* name;
    // Called before `Run`, which copies `buildMessage` into the dialog's supplies as the dialog
    // opens; a later change would not reach it.
    std::function<void(PanelUpdateProgram&)> arrange;
    SeenBox firstBox;
    std::vector<std::string> calls;  // the service calls after the enumeration
    std::string reason;              // the service's own words, the failure box's second line
};

// gtest finds this by argument lookup and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdateFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UpdateFailureTest, ShowsTwoBoxesAndLeavesUpdateDisabledUntilANewSelection) {
    const FailureCase& c = GetParam();
    PanelUpdateProgram program;
    c.arrange(program);
    headless::HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg&, HWND window) {
        ASSERT_TRUE(ui.SelectListItem(window, IDC_DEVICE_LIST, 0));
        ASSERT_TRUE(ui.Click(window, IDC_UPDATE));
        // With a reason, the failure box gets it as a second line, as in "...Try Again!\nopen
        // refused on request"; without one the text is the plain `kFailedBox`.
        const SeenBox failedBox =
            c.reason.empty() ? kFailedBox : Ownerless(kFailedBox.text + "\n" + c.reason, 0x10);
        EXPECT_EQ(BoxesSeen(ui), (std::vector<SeenBox>{kWarningBox, c.firstBox, failedBox}));
        EXPECT_FALSE(ui.IsEnabled(window, IDC_UPDATE));
        EXPECT_FALSE(ui.IsVisible(window, IDC_PROGRESS));
        EXPECT_EQ(BarPosition(ui, window), 0);
        EXPECT_TRUE(ui.IsEnabled(window, IDC_PRESS_KEY));
        EXPECT_EQ(ui.TimerPeriod(window, kProgressTimer), std::nullopt);
        // Time for 50 ticks: a timer left running would show itself by moving on to a completion
        // box.
        ui.Advance(5000ms);
        EXPECT_EQ(ui.Boxes().size(), 3u);
        EXPECT_FALSE(ui.IsEnabled(window, IDC_UPDATE));

        // Row 1 differs from the selected row 0, so this is a real change of selection, which is
        // what enables Update again.
        ASSERT_TRUE(ui.SelectListItem(window, IDC_DEVICE_LIST, 1));
        EXPECT_TRUE(ui.IsEnabled(window, IDC_UPDATE));
    });
    std::vector<std::string> sending;
    for (const auto& call : program.memory->Calls())
        if (call.name != "GetNumDevs" && call.name != "GetDevCaps")
            sending.push_back(call.name);
    EXPECT_EQ(sending, c.calls);
    program.ExpectNothingLeft();
}

// The expected calls show the cleanup at each stage. A refused Open leaves nothing to close; a
// refused LongMsg still needs its header unprepared and its device closed. When the wait runs out,
// Reset comes first, because a header still queued cannot be unprepared.
INSTANTIATE_TEST_SUITE_P(
    Failures, UpdateFailureTest,
    ::testing::Values(
        FailureCase{"OpenRefused",
                    [](PanelUpdateProgram& p) { p.memory->RefuseOpen(midi::MMSYSERR_ALLOCATED); },
                    Ownerless("device already allocated!", 0x10),
                    {"Open"},
                    "open refused on request"},
        FailureCase{"LongMessageRefused",
                    [](PanelUpdateProgram& p) { p.memory->RefuseLongMessages(midi::MIDIERR_NOTREADY); },
                    Ownerless("The hardware is busy with other data. ", 0x10),
                    {"Open", "PrepareHeader", "LongMsg", "UnprepareHeader", "Close"},
                    "long message refused on request"},
        FailureCase{"TransferEndedByTheService",
                    [](PanelUpdateProgram& p) {
                        // LongMsg accepts the message and the error arrives two ticks later
                        // through the header, so the calls are the same as in a successful send.
                        p.memory->SetCompletion({.afterTicks = 2, .result = midi::MMSYSERR_NODRIVER});
                    },
                    Ownerless("no device driver present!", 0x10),
                    {"Open", "PrepareHeader", "LongMsg", "UnprepareHeader", "Close"},
                    ""},
        FailureCase{"WaitRanOut",
                    [](PanelUpdateProgram& p) { p.memory->SetCompletion({.never = true}); },
                    Ownerless(midi::kTimedOutText, 0x10),
                    {"Open", "PrepareHeader", "LongMsg", "Reset", "UnprepareHeader", "Close"},
                    ""},
        FailureCase{"NoBufferForTheMessage",
                    [](PanelUpdateProgram& p) {
                        // An empty optional stands for a buffer that cannot be had. The message is
                        // built before the device is opened, hence the empty list of calls.
                        p.buildMessage = [](protocol::FirmwareImage) {
                            return std::optional<protocol::FirmwareMessage>{};
                        };
                    },
                    Ownerless("memory allocation error!", 0x10),
                    {},
                    ""}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(UpdateTest, TheDeviceIsStillOpenWhileARefusedLongMessageIsReported) {
    program.memory->RefuseLongMessages(midi::MIDIERR_UNPREPARED);
    // -1 cannot be a handle count, so a box script that never ran is told apart from a closed
    // device.
    int openUnderTheBox = -1;
    program.Run([&](CControlDlg&, HWND window) {
        program.ui.OnNextBox([](const headless::BoxRecord&) { return IDOK; });  // the warning
        // Box scripts are used up in order, so this one meets the second box, the service's error.
        program.ui.OnNextBox([&](const headless::BoxRecord&) {
            openUnderTheBox = program.memory->OpenHandleCount();
            return IDOK;
        });
        SelectAndUpdate(window);
    });
    EXPECT_EQ(openUnderTheBox, 1);
}

TEST_F(UpdateTest, ASelectionChangeEnablesUpdateWhileTheWarningIsUp) {
    headless::HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg&, HWND window) {
        ui.OnNextBox([&](const headless::BoxRecord& box) {
            EXPECT_EQ(box.text, kWarningBox.text);
            // The click disables Update before the warning opens.
            EXPECT_FALSE(ui.IsEnabled(window, IDC_UPDATE));
            EXPECT_TRUE(ui.SelectListItem(window, IDC_DEVICE_LIST, 1));  // the box has no owner
            EXPECT_TRUE(ui.IsEnabled(window, IDC_UPDATE));
            return IDOK;
        });
        SelectAndUpdate(window);
        EXPECT_EQ(ui.TimerPeriod(window, kProgressTimer), 100u);
    });
}

TEST_F(UpdateTest, ARunStartedDuringTheProgressRestartsTheTimerAndKeepsTheBar) {
    headless::HeadlessBackend& ui = program.ui;
    program.Run([&](CControlDlg&, HWND window) {
        SelectAndUpdate(window);
        // Ticks at 100 to 500 ms put the bar at 50; the sixth would be due at 600 ms.
        ui.Advance(550ms);  // five ticks, half-way to the sixth
        EXPECT_EQ(BarPosition(ui, window), 50);
        ASSERT_TRUE(ui.SelectListItem(window, IDC_DEVICE_LIST, 1));
        ASSERT_TRUE(ui.Click(window, IDC_UPDATE));
        const auto secondAt = ui.Now();
        EXPECT_EQ(program.memory->BytesSentTo(1).size(), 25419u);
        // The second start does not reset the bar, so this run needs only 15 more ticks to reach
        // 200.
        EXPECT_EQ(BarPosition(ui, window), 50);

        ui.Advance(50ms);  // the old tick's moment: the timer was started afresh
        EXPECT_EQ(BarPosition(ui, window), 50);
        // 1450 ms after the second start is 14 ticks: 50 + 140 = 190.
        ui.Advance(1400ms);
        EXPECT_EQ(BarPosition(ui, window), 190);
        EXPECT_EQ(ui.Boxes().size(), 2u);
        ui.OnNextBox([&](const headless::BoxRecord&) {
            EXPECT_EQ(ui.Now() - secondAt, 1500ms);
            return IDOK;
        });
        ui.Advance(100ms);
        EXPECT_EQ(BoxesSeen(ui), (std::vector<SeenBox>{kWarningBox, kWarningBox, kCompleteBox}));
        EXPECT_EQ(BarPosition(ui, window), 0);
        // The two runs share one timer and one bar, so there is a single completion and no later
        // second one.
        ui.Advance(3000ms);
        EXPECT_EQ(ui.Boxes().size(), 3u);
    });
}

TEST_F(UpdateTest, ClosingTheDialogDuringTheProgressEndsTheRun) {
    headless::HeadlessBackend& ui = program.ui;
    // Kept outside the script, because the timer is queried again after `Run` has returned.
    HWND dialogWindow = 0;
    program.Run([&](CControlDlg&, HWND window) {
        dialogWindow = window;
        SelectAndUpdate(window);
        ui.Advance(700ms);
        ASSERT_TRUE(ui.PressKey(window, DialogKey::Escape));
        EXPECT_TRUE(ui.HasEnded(window));
    });
    // The clock goes on after the dialog has ended; a surviving timer would pass its 20th tick
    // here and open the completion box.
    ui.Advance(5000ms);
    EXPECT_EQ(BoxesSeen(ui), std::vector<SeenBox>{kWarningBox});
    EXPECT_EQ(ui.TimerPeriod(dialogWindow, kProgressTimer), std::nullopt);
}

// ---- no image built in: the file dialog --------------------------------------------------

class UpdateFileTest : public ::testing::Test {
  protected:
    // The empty image means the program carries none, so Update has to ask for a file.
    UpdateFileTest() : program({"ZEPO KQ"}, {}) {
        // The test's name is part of the path, so tests of this fixture running side by side don't
        // share a directory.
        directory =
            std::filesystem::path(::testing::TempDir()) /
            ("zepo-update-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(directory);
    }
    ~UpdateFileTest() override { std::filesystem::remove_all(directory); }
    void TearDown() override { program.ExpectNothingLeft(); }

    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path path = directory / name;
        // Binary mode keeps bytes such as 0x0A from being translated on Windows. The temporary
        // stream closes at the end of this statement, so the file is complete before its path is
        // returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // Selects, answers the file dialog with `answer` and clicks Update.
    void UpdateWithFile(HWND window, std::optional<std::string> answer) {
        // Queued before the click, which opens the file dialog; `std::nullopt` plays the user
        // cancelling.
        program.ui.OnNextFileDialog([answer](const headless::FileDialogRecord&) { return answer; });
        ASSERT_TRUE(program.ui.SelectListItem(window, IDC_DEVICE_LIST, 0));
        ASSERT_TRUE(program.ui.Click(window, IDC_UPDATE));
    }

    std::filesystem::path directory;
    PanelUpdateProgram program;
};

TEST_F(UpdateFileTest, AGoodFileIsAskedForBeforeTheWarningAndSent) {
    // A seed other than the default 0x11, so the bytes sent can only match if they came from the
    // file.
    const std::vector<std::uint8_t> image = TestImage(0x5C);
    const std::string path = WriteFile("update.BIN", image);
    program.Run([&](CControlDlg&, HWND window) {
        program.ui.OnNextBox([&](const headless::BoxRecord&) {
            EXPECT_EQ(program.ui.FileDialogs().size(), 1u) << "the file comes first";
            return IDOK;
        });
        UpdateWithFile(window, path);
        EXPECT_EQ(program.ui.TimerPeriod(window, kProgressTimer), 100u);
    });
    ASSERT_EQ(program.ui.FileDialogs().size(), 1u);
    const headless::FileDialogRecord& asked = program.ui.FileDialogs()[0];
    EXPECT_EQ(asked.title, "Select the update file for ZEPO device");
    EXPECT_EQ(asked.filter, "Binary File(*.BIN)|*.BIN");
    // Unlike the message boxes, the file dialog has an owner window.
    EXPECT_NE(asked.owner, 0u);
    EXPECT_EQ(BoxesSeen(program.ui), std::vector<SeenBox>{kWarningBox});
    EXPECT_EQ(program.memory->BytesSentTo(0), MessageOf(image));
}

TEST_F(UpdateFileTest, CancellingSendsNothingAndEnablesUpdateAgain) {
    program.Run([&](CControlDlg&, HWND window) {
        UpdateWithFile(window, std::nullopt);
        // After a cancel Update is usable at once, with no new selection needed as after a failed
        // send.
        EXPECT_TRUE(program.ui.IsEnabled(window, IDC_UPDATE));
        EXPECT_FALSE(program.ui.IsVisible(window, IDC_PROGRESS));
    });
    EXPECT_TRUE(program.ui.Boxes().empty());
    EXPECT_TRUE(program.CallsNamed("Open").empty());
}

TEST_F(UpdateFileTest, AFileThatCannotBeUsedIsNamedWithTheReasonAndNothingIsSent) {
    const zepo::test::FirmwareFiles files("dialog");
    const std::vector<zepo::test::RefusedFile> cases = files.Refused();
    bool blocked = false;
    program.Run([&](CControlDlg&, HWND window) {
        for (const zepo::test::RefusedFile& c : cases) {
            // The call stands left of `||` so that each case runs even after an earlier one has
            // set `blocked`; the other order would skip it.
            blocked = !files.RunsUnblocked([&] { UpdateWithFile(window, c.path); }) || blocked;
            ASSERT_FALSE(program.ui.Boxes().empty()) << c.path;
            // Boxes pile up over the cases, so the last one belongs to this file.
            const headless::BoxRecord& box = program.ui.Boxes().back();
            EXPECT_EQ(box.owner, 0u);
            EXPECT_EQ(box.caption, "ZEPO Update Info");
            EXPECT_EQ(box.type, 0x10u);
            EXPECT_EQ(box.text, "The update file " + c.path + " " + c.problem);
            EXPECT_TRUE(program.ui.IsEnabled(window, IDC_UPDATE)) << c.path;
        }
    });
    EXPECT_FALSE(blocked);
    // Exactly one box for each file, which also catches a case that showed none and was compared
    // with the box before it.
    EXPECT_EQ(program.ui.Boxes().size(), cases.size()) << "no warning: nothing was about to happen";
    EXPECT_TRUE(program.CallsNamed("Open").empty());
}

}  // namespace
}  // namespace zepo::ui::testing
