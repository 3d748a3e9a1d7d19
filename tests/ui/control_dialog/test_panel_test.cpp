// The test sender panel of the main dialog on the headless backend's virtual clock and the
// in-memory service: Press Key, Set Circle Times, the free and counted runs, Close Device,
// the dialog's end, and the choices the panel makes where the old program left a gap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/control_dialog/panel_update_support.h"

namespace zepo::ui::testing {
namespace {

using namespace std::chrono_literals;
using midi::kFirstHandle;
using res::IDC_CIRCLE;
using res::IDC_CLOSE_DEVICE;
using res::IDC_COMMAND;
using res::IDC_DEVICE_LIST;
using res::IDC_INTERVAL;
using res::IDC_KEY_TEXT;
using res::IDC_PARA1;
using res::IDC_PARA2;
using res::IDC_PRESS_KEY;
using res::IDC_SET_CIRCLE_TIMES;

// The ids of the window timers behind the two runs. The timer handler test below expects the same
// 2 and 3 as the wParam of WM_TIMER.
constexpr UINT_PTR kFreeRunTimer = 2;
constexpr UINT_PTR kCountedTimer = 3;

// Packs a short message as the service logs it, status in the lowest byte: Message(0x90, 1, 0x7F)
// is 0x007F0190. The bytes are widened to DWORD before the shift, so the arithmetic stays
// unsigned.
constexpr DWORD Message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    return status | (DWORD{data1} << 8) | (DWORD{data2} << 16);
}

// Shown when the count field does not give at least 1. Its 0x30 tells it from the boxes for
// service errors, which carry 0x10 in these tests.
const SeenBox kCountPromptBox = Ownerless("Please enter a count of 1 or more.", 0x30);

class PanelTest : public ::testing::Test {
  protected:
    // GoogleTest runs this even when an ASSERT has ended the test body early, so the check for
    // leftovers applies to failing tests too.
    void TearDown() override { program.ExpectNothingLeft(); }

    headless::HeadlessBackend& ui() { return program.ui; }
    // An ASSERT in a void helper returns from the helper only. The failure is recorded, but the
    // calling test goes on with whatever selection it had.
    void Select(HWND window, int index = 0) {
        ASSERT_TRUE(ui().SelectListItem(window, IDC_DEVICE_LIST, index));
    }
    // Set Circle Times off: Circle starts and stops a free run.
    void FreeMode(HWND window) { ASSERT_TRUE(ui().Click(window, IDC_SET_CIRCLE_TIMES)); }
    void Type(HWND window, int id, std::string_view text) { ASSERT_TRUE(ui().TypeText(window, id, text)); }

    // A new fixture is built for each test, so handles count from kFirstHandle again and the call
    // log and box list start without another test's entries.
    PanelUpdateProgram program;
};

// ---- Set Circle Times and Press Key ----------------------------------------------------

TEST_F(PanelTest, SetCircleTimesTogglesTheModeAndTheKeyText) {
    // The script runs while the dialog is open; checks that follow Run also see what the dialog's
    // end did. An ASSERT inside the script leaves the lambda, not the test, so the checks after
    // Run still execute.
    program.Run([&](CControlDlg& dialog, HWND window) {
        EXPECT_EQ(dialog.CircleTimesMode, 1);
        EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), "1");
        FreeMode(window);
        EXPECT_EQ(dialog.CircleTimesMode, 0);
        EXPECT_EQ(ui().Check(window, IDC_SET_CIRCLE_TIMES), 0);
        // One text field serves both modes: a count for a counted run, hex bytes for Press Key.
        // Each toggle therefore overwrites it with the default of the mode being entered, and a
        // test must type its own text after toggling, not before.
        EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), "90 3c 60");
        ASSERT_TRUE(ui().Click(window, IDC_SET_CIRCLE_TIMES));
        EXPECT_EQ(dialog.CircleTimesMode, 1);
        EXPECT_EQ(ui().Check(window, IDC_SET_CIRCLE_TIMES), 1);
        EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), "1");
    });
}

// The key text at start is the count "1", but Press Key reads hex groups whatever the mode. The
// single group lands in the lowest byte, where a status byte needs its top bit set, so 0x01 is
// refused. The refusal must not cost the open handle.
TEST_F(PanelTest, PressKeyRightAfterStartTriesTheOneGroupMessageReportsItsRefusalAndKeepsTheDeviceOpen) {
    program.Run([&](CControlDlg& dialog, HWND window) {
        Select(window);
        ASSERT_TRUE(ui().Click(window, IDC_PRESS_KEY));
        // What the dialog did; the service refuses 0x00000001 on the wire (no status byte).
        EXPECT_EQ(program.ShortMessages(), std::vector<DWORD>{0x00000001});
        EXPECT_EQ(program.CallsNamed("ShortMsg")[0].result, midi::MMSYSERR_INVALPARAM);
        EXPECT_EQ(BoxesSeen(program.ui), std::vector<SeenBox>{Ownerless("invalid parameter passed!", 0x10)})
            << "a message that cannot go out is said, not dropped";
        EXPECT_EQ(dialog.TestOutHandle, kFirstHandle);
        EXPECT_EQ(program.memory->OpenHandleCount(), 1);
    });  // the dialog's end closes it
    EXPECT_EQ(program.CallsNamed("Close").size(), 1u);
}

TEST_F(PanelTest, PressKeySendsTheFirstFiftyCharactersOfTheKeyText) {
    // The prefix takes 6 characters, so 6 + 42 + 2 makes 50 and the last group is read to its end.
    // The z's ahead of the digits add nothing to its value, which is 0x60.
    const std::string upToTheLimit = "90 3C " + std::string(42, 'z') + "60";  // 50 characters
    // Here 6 + 43 + 2 makes 51. The read ends after the 6, so the third byte becomes 0x06 instead
    // of 0x60.
    const std::string pastTheLimit = "90 3C " + std::string(43, 'z') + "60";  // the 0 is cut off
    struct Case {
        std::string text;
        DWORD message;
    };
    // The first group becomes the lowest byte and a group left out stays zero: "c0 05" gives 0x05
    // above 0xC0.
    const std::vector<Case> cases{
        {"90 3C 60", 0x00603C90},   {"c0 05", 0x000005C0},      {"zz", 0},
        {upToTheLimit, 0x00603C90}, {pastTheLimit, 0x00063C90},
    };
    program.Run([&](CControlDlg&, HWND window) {
        Select(window);
        for (const Case& c : cases) {
            Type(window, IDC_KEY_TEXT, c.text);
            ASSERT_TRUE(ui().Click(window, IDC_PRESS_KEY));
        }
    });
    // The log holds attempted sends, refused ones included, so the 0 from "zz" is expected in its
    // place among the others.
    std::vector<DWORD> expected;
    for (const Case& c : cases)
        expected.push_back(c.message);
    EXPECT_EQ(program.ShortMessages(), expected);
    // Only "zz" (message 0, no status byte) cannot go out; the others raise no box.
    EXPECT_EQ(BoxesSeen(program.ui), std::vector<SeenBox>{Ownerless("invalid parameter passed!", 0x10)});
}

// The empty text decides only about the send. The second press still closes the first handle and
// opens the device again, which is why the handle moves on by one while the number of open handles
// stays at 1.
TEST_F(PanelTest, PressKeyClosesTheOldHandleFirstAndAnEmptyTextSendsNothing) {
    program.Run([&](CControlDlg& dialog, HWND window) {
        Select(window);
        Type(window, IDC_KEY_TEXT, "90 3C 60");
        ASSERT_TRUE(ui().Click(window, IDC_PRESS_KEY));
        Type(window, IDC_KEY_TEXT, "");
        ASSERT_TRUE(ui().Click(window, IDC_PRESS_KEY));
        EXPECT_EQ(dialog.TestOutHandle, kFirstHandle + 1) << "the device stays open";
        EXPECT_EQ(program.memory->OpenHandleCount(), 1);
    });
    // The device queries say nothing about the order under test, so they are filtered out. The
    // last Close in the expected list comes from the dialog's end.
    std::vector<std::string> sending;
    for (const auto& call : program.memory->Calls())
        if (call.name != "GetNumDevs" && call.name != "GetDevCaps")
            sending.push_back(call.name);
    EXPECT_EQ(sending, (std::vector<std::string>{"Open", "ShortMsg", "Close", "Open", "Close"}));
    EXPECT_EQ(program.CallsNamed("Close")[0].handle, kFirstHandle);
}

// The refusal is set before the dialog runs and meets the first open. A TestOutHandle of 0 means
// no device is open, and Press Key must stop there instead of sending to it.
TEST_F(PanelTest, PressKeyReportsARefusedOpenAndSendsNothing) {
    program.memory->RefuseOpen(midi::MMSYSERR_ALLOCATED);
    program.Run([&](CControlDlg& dialog, HWND window) {
        Select(window);
        ASSERT_TRUE(ui().Click(window, IDC_PRESS_KEY));
        EXPECT_EQ(dialog.TestOutHandle, 0u);
    });
    EXPECT_EQ(BoxesSeen(program.ui), std::vector<SeenBox>{Ownerless("device already allocated!", 0x10)});
    EXPECT_TRUE(program.CallsNamed("ShortMsg").empty());
}

// With nothing selected, every opener of the panel passes -1 on unchanged: the mapper's id.
TEST_F(PanelTest, NothingSelectedOpensTheMapperId) {
    program.Run([&](CControlDlg& dialog, HWND window) {
        EXPECT_EQ(dialog.SelectedDeviceId, -1);
        ASSERT_TRUE(ui().Click(window, IDC_PRESS_KEY));
        // The key text is still "1", a valid count. With a count below 1 the click would end at
        // the count prompt and never reach the open.
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));  // counted
        FreeMode(window);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));  // free
        // The label and the timer belong to a run that has begun. A refused open must change
        // neither, or the next click would be taken as Stop.
        EXPECT_EQ(ui().Text(window, IDC_CIRCLE), "Circle");
        EXPECT_EQ(ui().TimerPeriod(window, kFreeRunTimer), std::nullopt);
        EXPECT_TRUE(ui().IsEnabled(window, IDC_CIRCLE));
    });
    // One open for each of the three clicks, and one box for each below: a refusal does not keep
    // the next click from trying again.
    const auto opens = program.CallsNamed("Open");
    ASSERT_EQ(opens.size(), 3u);
    for (const auto& open : opens)
        EXPECT_EQ(open.deviceId, midi::MIDI_MAPPER);
    EXPECT_EQ(BoxesSeen(program.ui), std::vector<SeenBox>(3, Ownerless("device ID out of range!", 0x10)));
    EXPECT_TRUE(program.CallsNamed("ShortMsg").empty());
}

// ---- the free run --------------------------------------------------------------------------

TEST_F(PanelTest, AFreeRunStepsThroughTheCycleOf127AndStopShowsTheCount) {
    program.Run([&](CControlDlg& dialog, HWND window) {
        Select(window);
        FreeMode(window);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(ui().Text(window, IDC_CIRCLE), "Stop");
        EXPECT_EQ(ui().TimerPeriod(window, kFreeRunTimer), 1000u);
        EXPECT_TRUE(program.ShortMessages().empty());

        // Three ticks have sent 1, 2 and 3. The key text shows the number of ticks, while the Para
        // fields already hold the values for the next one, hence 4.
        ui().Advance(3000ms);
        EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), "3");
        EXPECT_EQ(ui().Text(window, IDC_PARA1), "4");
        EXPECT_EQ(ui().Text(window, IDC_PARA2), "4");
        // 3 s and 124 s make 127 ticks. The last one sent 7f and stepped the texts to 80, which
        // stays visible because the wrap is made when a tick reads the field.
        ui().Advance(124000ms);  // tick 127
        EXPECT_EQ(ui().Text(window, IDC_PARA1), "80");
        EXPECT_EQ(ui().Text(window, IDC_PARA2), "80");
        // Tick 128 reads 80, sends 1 in its place and leaves 2 as the next value. The command
        // field does not step.
        ui().Advance(1000ms);  // 80 wraps to 1
        EXPECT_EQ(ui().Text(window, IDC_PARA1), "2");
        EXPECT_EQ(ui().Text(window, IDC_COMMAND), "90");
        EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), "128");
        EXPECT_EQ(dialog.CircleCounter, 128);

        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(ui().Text(window, IDC_CIRCLE), "Circle");
        EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), "128");
        EXPECT_EQ(ui().TimerPeriod(window, kFreeRunTimer), std::nullopt);
        EXPECT_EQ(dialog.TestOutHandle, 0u);
        // With the run stopped, these five seconds must add nothing. A timer still alive would
        // show as extra messages in the comparison after Run.
        ui().Advance(5000ms);
    });
    std::vector<DWORD> expected;
    for (int k = 1; k <= 127; ++k)
        expected.push_back(Message(0x90, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)));
    expected.push_back(Message(0x90, 1, 1));
    EXPECT_EQ(program.ShortMessages(), expected);
    EXPECT_TRUE(program.ui.Boxes().empty());
}

// The texts step as integers and are read back: 7f -> 80 -> 1, ff -> 100 -> 1; a field of
// three digits reads whole in a free run and only by its first two in a counted one.
struct StepCase {
    // The texts typed into the two fields before each of the runs, as hex without a prefix.
    std::string para1;
    std::string para2;
    std::vector<DWORD> freeRun;  // the first two ticks
    // What the fields show after the first tick of the free run, that is, the values the second
    // tick will read.
    std::string para1AfterOne;
    std::string para2AfterOne;
    // The data bytes change places here: a free run sends Para1 as data1 and Para2 as data2, a
    // counted run sends Para2 first. With "10" and "20" the free run starts with 10 20 and the
    // counted one with 20 10.
    std::vector<DWORD> countedRun;  // a run of two
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a failing case, so it
// has to stay in the namespace of StepCase.
void PrintTo(const StepCase& c, std::ostream* out) {
    *out << "Para1 " << c.para1 << ", Para2 " << c.para2;
}

// PanelTest already supplies the test base, so only the parameter interface is added. This keeps
// the fixture's helpers and its TearDown check for the parameterized cases.
class PanelStepTest : public PanelTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(PanelStepTest, BothModesStepAsTheRulesSay) {
    const StepCase& c = GetParam();
    program.Run([&](CControlDlg&, HWND window) {
        Select(window);
        Type(window, IDC_PARA1, c.para1);
        Type(window, IDC_PARA2, c.para2);
        FreeMode(window);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        ui().Advance(1000ms);
        EXPECT_EQ(ui().Text(window, IDC_PARA1), c.para1AfterOne);
        EXPECT_EQ(ui().Text(window, IDC_PARA2), c.para2AfterOne);
        ui().Advance(1000ms);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));  // Stop

        // The free run has stepped the fields, so both are typed again to give the counted run the
        // same start.
        Type(window, IDC_PARA1, c.para1);
        Type(window, IDC_PARA2, c.para2);
        // The toggle writes "1" into the key text, so the count of 2 can only be typed after it.
        ASSERT_TRUE(ui().Click(window, IDC_SET_CIRCLE_TIMES));
        Type(window, IDC_KEY_TEXT, "2");
        // An interval of 5 ms puts the whole run inside the click, so the clock need not be
        // advanced and the texts can be checked at once.
        Type(window, IDC_INTERVAL, "5");
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(ui().Text(window, IDC_PARA1), c.para1) << "a counted run leaves the texts";
        EXPECT_EQ(ui().Text(window, IDC_PARA2), c.para2);
    });
    // Both runs write to one log, so the expected messages are the free run's two followed by the
    // counted run's two.
    std::vector<DWORD> expected = c.freeRun;
    expected.insert(expected.end(), c.countedRun.begin(), c.countedRun.end());
    EXPECT_EQ(program.ShortMessages(), expected);
}

// In the last case the free run reads 123 whole and keeps its low byte: it sends 23 and shows 24.
// The counted run reads only "12" and sends 12, then 13. The 0 in Para2 goes out as 1 in both. The
// first case shows that ff is sent as it stands; only its successor 100 becomes 1.
INSTANTIATE_TEST_SUITE_P(Wraps, PanelStepTest,
                         ::testing::Values(StepCase{"ff",
                                                    "1",
                                                    {Message(0x90, 0xFF, 1), Message(0x90, 1, 2)},
                                                    "100",
                                                    "2",
                                                    {Message(0x90, 1, 0xFF), Message(0x90, 2, 1)}},
                                           StepCase{"1",
                                                    "7f",
                                                    {Message(0x90, 1, 0x7F), Message(0x90, 2, 1)},
                                                    "2",
                                                    "80",
                                                    {Message(0x90, 0x7F, 1), Message(0x90, 1, 2)}},
                                           StepCase{"10",
                                                    "20",
                                                    {Message(0x90, 0x10, 0x20), Message(0x90, 0x11, 0x21)},
                                                    "11",
                                                    "21",
                                                    {Message(0x90, 0x20, 0x10), Message(0x90, 0x21, 0x11)}},
                                           StepCase{"123",
                                                    "0",
                                                    {Message(0x90, 0x23, 1), Message(0x90, 0x24, 2)},
                                                    "24",
                                                    "2",
                                                    {Message(0x90, 1, 0x12), Message(0x90, 2, 0x13)}}),
                         [](const ::testing::TestParamInfo<StepCase>& param) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique within the suite. A new case therefore needs plain hex
                             // texts and a pair of fields not used yet.
                             return "Para1_" + param.param.para1 + "_Para2_" + param.param.para2;
                         });

// At 250 ms the run makes three ticks with the device and two without it. The counter and the
// fields go on as before; only the sends fail. Stop must also cope with a handle that is already
// 0.
TEST_F(PanelTest, CloseDeviceDuringAFreeRunLetsItStepOnWithoutADevice) {
    program.Run([&](CControlDlg& dialog, HWND window) {
        Select(window);
        FreeMode(window);
        Type(window, IDC_INTERVAL, "250");
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        ui().Advance(750ms);
        ASSERT_TRUE(ui().Click(window, IDC_CLOSE_DEVICE));
        EXPECT_EQ(dialog.TestOutHandle, 0u);
        EXPECT_EQ(ui().TimerPeriod(window, kFreeRunTimer), 250u) << "the timer is not stopped";
        ui().Advance(500ms);
        EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), "5");
        EXPECT_EQ(ui().Text(window, IDC_PARA1), "6");
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), "5");
    });
    const auto sends = program.CallsNamed("ShortMsg");
    ASSERT_EQ(sends.size(), 5u);
    // Three bytes for each of the three messages sent before Close Device; the two later sends add
    // none.
    EXPECT_EQ(program.memory->BytesSentTo(0).size(), 9u) << "three messages reached the device";
    for (std::size_t i = 3; i < sends.size(); ++i) {
        EXPECT_EQ(sends[i].handle, 0u);
        EXPECT_EQ(sends[i].result, midi::MMSYSERR_INVALHANDLE);
    }
    EXPECT_TRUE(program.ui.Boxes().empty()) << "sends to no device fail without a word";
}

// Both modes are tried against the refusal, since each would change something different: a counted
// run disables the button, a free run changes its label. Neither may happen before the device is
// open.
TEST_F(PanelTest, ARefusedOpenStartsNoRunAndLeavesTheButton) {
    program.memory->RefuseOpen(midi::MMSYSERR_NOTENABLED);
    program.Run([&](CControlDlg& dialog, HWND window) {
        Select(window);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));  // counted
        EXPECT_TRUE(ui().IsEnabled(window, IDC_CIRCLE));
        EXPECT_EQ(ui().TimerPeriod(window, kCountedTimer), std::nullopt);
        FreeMode(window);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));  // free
        EXPECT_EQ(ui().Text(window, IDC_CIRCLE), "Circle");
        EXPECT_EQ(ui().TimerPeriod(window, kFreeRunTimer), std::nullopt);
        EXPECT_EQ(dialog.TestOutHandle, 0u);
    });
    EXPECT_EQ(BoxesSeen(program.ui), std::vector<SeenBox>(2, Ownerless("driver failed enable!", 0x10)));
    EXPECT_TRUE(program.CallsNamed("ShortMsg").empty());
}

// ---- the counted run -----------------------------------------------------------------------

TEST_F(PanelTest, ACountedRunOfFiveAtOneSecondSendsOneMessageASecond) {
    program.Run([&](CControlDlg& dialog, HWND window) {
        Select(window);
        Type(window, IDC_KEY_TEXT, "5");
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_FALSE(ui().IsEnabled(window, IDC_CIRCLE));
        EXPECT_EQ(ui().TimerPeriod(window, kCountedTimer), 1000u);
        EXPECT_EQ(dialog.TestOutHandle, kFirstHandle);
        // Each pass checks both sides of one tick: 999 ms must send nothing, and the millisecond
        // after it sends the next message, counted at the top of the following pass. The first
        // message thus goes out after a full interval, not in the click.
        for (std::size_t sent = 0; sent < 5; ++sent) {
            EXPECT_EQ(program.ShortMessages().size(), sent);
            ui().Advance(999ms);
            EXPECT_EQ(program.ShortMessages().size(), sent) << "not before its second";
            ui().Advance(1ms);
            // The count typed by the user stays until the fifth tick ends the run and puts "1"
            // back, so only the last pass expects "1".
            EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), sent < 4 ? "5" : "1") << "nothing changes on screen";
        }
        EXPECT_TRUE(ui().IsEnabled(window, IDC_CIRCLE));
        EXPECT_EQ(ui().TimerPeriod(window, kCountedTimer), std::nullopt);
        EXPECT_EQ(dialog.TestOutHandle, 0u);
        EXPECT_EQ(dialog.CircleCounter, 0);
        // Ten idle seconds after the end: a timer that survived would add messages to the five
        // expected below.
        ui().Advance(10000ms);
    });
    EXPECT_EQ(program.ShortMessages(),
              (std::vector<DWORD>{Message(0x90, 1, 1), Message(0x90, 2, 2), Message(0x90, 3, 3),
                                  Message(0x90, 4, 4), Message(0x90, 5, 5)}));
    EXPECT_EQ(program.CallsNamed("Close").size(), 1u);
}

// 10 ms or less: the whole run inside the click; 11 ms: a timer.
TEST_F(PanelTest, ShortIntervalsRunInsideTheClick) {
    program.Run([&](CControlDlg& dialog, HWND window) {
        Select(window);
        // Besides the limit itself, the list holds zero, a negative number and a text that is no
        // number. These count as short intervals and must neither set a timer nor be refused.
        for (const char* interval : {"10", "1", "0", "-5", "abc"}) {
            // The log grows through the whole test, so each run is measured by difference. The
            // count is typed anew each time because the end of a run resets the key text to "1".
            const std::size_t before = program.ShortMessages().size();
            Type(window, IDC_KEY_TEXT, "300");
            Type(window, IDC_INTERVAL, interval);
            ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
            EXPECT_EQ(program.ShortMessages().size() - before, 300u) << interval;
            EXPECT_TRUE(ui().IsEnabled(window, IDC_CIRCLE)) << interval;
            EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), "1");
            EXPECT_EQ(dialog.TestOutHandle, 0u);
            EXPECT_EQ(ui().TimerPeriod(window, kCountedTimer), std::nullopt);
        }
        Type(window, IDC_KEY_TEXT, "3");
        Type(window, IDC_INTERVAL, "11");
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(ui().TimerPeriod(window, kCountedTimer), 11u);
        // Three ticks of 11 ms, just enough for the count of 3 to finish and the button to come
        // back.
        ui().Advance(33ms);
        EXPECT_TRUE(ui().IsEnabled(window, IDC_CIRCLE));
    });
    const std::vector<DWORD> sent = program.ShortMessages();
    // Five runs of 300 and the timed run of 3 make 1503. This is an ASSERT because the loop below
    // indexes into the vector.
    ASSERT_EQ(sent.size(), 5u * 300u + 3u);
    for (std::size_t i = 0; i < 300; ++i) {  // 1 ... 7f, then 80 wraps to 1
        // The remainder is taken before adding 1, so the range is 1 to 127: index 126 gives 127
        // and index 127 gives 1.
        const auto step = static_cast<std::uint8_t>(i % 127 + 1);
        ASSERT_EQ(sent[i], Message(0x90, step, step)) << i;
    }
}

// ---- the choices ---------------------------------------------------------------------------

TEST_F(PanelTest, CircleClosesAHandleStillOpenBeforeItOpens) {
    // Press Key leaves its handle open even though its message is refused, and this is the handle
    // Circle finds. Opening without closing it first would leave two handles open.
    program.Run([&](CControlDlg&, HWND window) {
        Select(window);
        ASSERT_TRUE(ui().Click(window, IDC_PRESS_KEY));
        Type(window, IDC_KEY_TEXT, "2");
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(program.memory->OpenHandleCount(), 1);
        ui().Advance(2000ms);
    });
    std::vector<std::string> sending;
    for (const auto& call : program.memory->Calls())
        if (call.name == "Open" || call.name == "Close")
            sending.push_back(call.name);
    // The second Close comes from the run's own end after two ticks. The dialog's end then finds
    // no open handle and adds no third Close.
    EXPECT_EQ(sending, (std::vector<std::string>{"Open", "Close", "Open", "Close"}));
}

TEST_F(PanelTest, StopAlwaysStopsTheFreeRunWhateverTheCheckBoxSays) {
    program.Run([&](CControlDlg& dialog, HWND window) {
        Select(window);
        FreeMode(window);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        ui().Advance(2000ms);
        // The toggle changes the mode and writes "1" into the key text, but leaves the free-run
        // timer alone. The next tick writes its counter over that "1", which is why Stop shows 3.
        ASSERT_TRUE(ui().Click(window, IDC_SET_CIRCLE_TIMES));  // counted mode, the run goes on
        EXPECT_EQ(dialog.CircleTimesMode, 1);
        ui().Advance(1000ms);
        EXPECT_EQ(dialog.CircleCounter, 3);
        EXPECT_EQ(ui().Text(window, IDC_CIRCLE), "Stop");

        // What the click means depends on the run in progress, not on the mode. Going by the check
        // box would start a counted run while the free run's timer was still alive.
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(ui().Text(window, IDC_CIRCLE), "Circle");
        EXPECT_EQ(ui().Text(window, IDC_KEY_TEXT), "3");
        EXPECT_EQ(ui().TimerPeriod(window, kFreeRunTimer), std::nullopt);
        EXPECT_EQ(ui().TimerPeriod(window, kCountedTimer), std::nullopt) << "no counted run beside it";
        EXPECT_EQ(dialog.TestOutHandle, 0u);
        ui().Advance(5000ms);
    });
    EXPECT_EQ(program.ShortMessages().size(), 3u);
}

// The count is checked before the device is touched, so there is no Open in the log and nothing to
// close. Texts without a number, blank ones included, are treated like 0.
TEST_F(PanelTest, ACountBelowOneAsksForOneOrMoreAndOpensNothing) {
    program.Run([&](CControlDlg&, HWND window) {
        Select(window);
        for (const char* count : {"0", "-3", "abc", "", "  "}) {
            Type(window, IDC_KEY_TEXT, count);
            ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
            EXPECT_TRUE(ui().IsEnabled(window, IDC_CIRCLE)) << count;
            EXPECT_EQ(ui().TimerPeriod(window, kCountedTimer), std::nullopt);
        }
    });
    EXPECT_EQ(BoxesSeen(program.ui), std::vector<SeenBox>(5, kCountPromptBox));
    EXPECT_TRUE(program.CallsNamed("Open").empty());
}

// The Interval and count fields are read to their first kDecimalFieldReadLimit characters.
TEST_F(PanelTest, TheIntervalAndCountFieldsAreReadToTheirLimit) {
    // The lengths below are built for a limit of 16, some of them with a literal count of zeros,
    // so another limit has to stop the test here.
    ASSERT_EQ(CControlDlg::kDecimalFieldReadLimit, 16u);
    // Fifteen zeros: one more digit still fits within the limit, a second one falls outside it.
    const std::string zeros(CControlDlg::kDecimalFieldReadLimit - 1, '0');
    program.Run([&](CControlDlg&, HWND window) {
        Select(window);
        Type(window, IDC_KEY_TEXT, zeros + "3");  // 16 characters: 3
        Type(window, IDC_INTERVAL, zeros + "5");  // synchronous
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(program.ShortMessages().size(), 3u);

        Type(window, IDC_KEY_TEXT, zeros + "03");  // 17 characters: the 3 is not read
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(BoxesSeen(ui()), std::vector<SeenBox>{kCountPromptBox});

        // This run adds 2 to the 3 messages already logged. Had the interval been read as 50, a
        // timer would have been set and the total would still be 3 right after the click.
        Type(window, IDC_KEY_TEXT, "2");
        Type(window, IDC_INTERVAL, zeros + "50");  // 17 characters: 5, synchronous
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(program.ShortMessages().size(), 5u);
        Type(window, IDC_KEY_TEXT, "2");
        // Two blanks, thirteen zeros and the 5 fill the 16 characters, so the final 0 is dropped.
        // If blanks were not counted, the field would read as 50 and no message would have gone
        // out by the next line.
        Type(window, IDC_INTERVAL, "  " + std::string(13, '0') + "50");  // blanks count: 5
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(program.ShortMessages().size(), 7u);

        FreeMode(window);
        Type(window, IDC_INTERVAL, zeros + "40");  // a free run's period: 4, limited to 10
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(ui().TimerPeriod(window, kFreeRunTimer), 10u);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        // Thirteen zeros and three digits make exactly 16 characters, so 250 is read whole and
        // used as the period unchanged.
        Type(window, IDC_INTERVAL, std::string(CControlDlg::kDecimalFieldReadLimit - 3, '0') + "250");
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        EXPECT_EQ(ui().TimerPeriod(window, kFreeRunTimer), 250u);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
    });
}

// ---- the timer handler ---------------------------------------------------------------------

// OnTimer runs the branch of its id and always ends with the default processing; an id of
// no branch does nothing of its own.
TEST_F(PanelTest, EveryTickEndsWithTheDefaultProcessingAndAnUnknownIdDoesNothing) {
    program.Run([&](CControlDlg& dialog, HWND window) {
        Select(window);
        // The message is sent straight to the dialog because no timer of its own has the id 7. It
        // should leave only a record of the default processing.
        dialog.SendMessage(WM_TIMER, 7, 0);
        EXPECT_TRUE(program.CallsNamed("Open").empty());
        EXPECT_EQ(ui().Progress(window, res::IDC_PROGRESS)->Position(), 0);
        EXPECT_TRUE(ui().Boxes().empty());

        ASSERT_TRUE(ui().Click(window, res::IDC_UPDATE));
        ui().Advance(2000ms);  // twenty progress ticks, the last one completes
        FreeMode(window);
        // The interval is still the default of 1000 ms, so the one second that follows gives
        // exactly one tick with id 2.
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        ui().Advance(1000ms);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        // Going back to counted mode sets the key text to "1", so the run that follows ends with
        // its first tick at 50 ms and gives a single id 3.
        ASSERT_TRUE(ui().Click(window, IDC_SET_CIRCLE_TIMES));
        Type(window, IDC_INTERVAL, "50");
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        ui().Advance(50ms);
        EXPECT_EQ(program.ShortMessages().size(), 2u);

        std::vector<WPARAM> timerDefaults;
        // The default processing is recorded for other messages and windows too, so only this
        // dialog's WM_TIMER entries are kept, in the order they arrived.
        for (const auto& record : ui().DefaultProcessed())
            if (record.message == WM_TIMER && record.window == window)
                timerDefaults.push_back(record.wParam);
        // The braces make a list with the single element 7; round parentheses would make seven
        // zeros. After it come the twenty progress ticks with id 1 and one tick from each run.
        std::vector<WPARAM> expected{7};
        expected.insert(expected.end(), 20, 1);
        expected.push_back(2);
        expected.push_back(3);
        EXPECT_EQ(timerDefaults, expected);
    });
}

// ---- the dialog's end ----------------------------------------------------------------------

TEST_F(PanelTest, TheDialogsEndClosesTheOpenDeviceAndEndsTheRuns) {
    // Kept outside the script because the timer is queried again after Run, when the script's own
    // parameter is gone.
    HWND dialogWindow = 0;
    program.Run([&](CControlDlg&, HWND window) {
        dialogWindow = window;
        Select(window);
        FreeMode(window);
        ASSERT_TRUE(ui().Click(window, IDC_CIRCLE));
        ui().Advance(2000ms);
        // Escape ends the dialog in the middle of a free run, with its device open and its timer
        // set, so the cleanup has to come from the dialog's end and not from Stop.
        ASSERT_TRUE(ui().PressKey(window, DialogKey::Escape));
    });
    // The virtual clock outlives the dialog. A timer left behind would come due in these five
    // seconds and raise the count of sends above 2.
    ui().Advance(5000ms);
    EXPECT_EQ(program.ShortMessages().size(), 2u);
    EXPECT_EQ(program.CallsNamed("Close").size(), 1u);
    EXPECT_EQ(ui().TimerPeriod(dialogWindow, kFreeRunTimer), std::nullopt);
}

}  // namespace
}  // namespace zepo::ui::testing
