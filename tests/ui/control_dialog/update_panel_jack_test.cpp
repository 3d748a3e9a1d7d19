// The main dialog's firmware update and test panel on a real JACK server: the dialog over the
// headless backend, the JACK backend behind it, and a JACK client that records what arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "midi/jack/service.h"
#include "midi/send.h"
#include "res/templates/builtin_resources.h"
#include "tests/midi/jack/fixture.h"
#include "tests/support/jack_test_support.h"
#include "tests/ui/control_dialog/panel_update_support.h"
#include "ui/app/control_app.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/toolkit/headless/headless_backend.h"

namespace zepo::ui::testing {
namespace {

using namespace std::chrono_literals;
using res::IDC_CIRCLE;
using res::IDC_DEVICE_LIST;
using res::IDC_INTERVAL;
using res::IDC_KEY_TEXT;
using res::IDC_SET_CIRCLE_TIMES;
using res::IDC_UPDATE;

std::vector<std::uint8_t> Short(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    return {status, data1, data2};
}

// What the dialog shows when the backend failed the firmware message for an xrun: the service's
// error box for MMSYSERR_ERROR, then the update's own with the backend's reason below it.
const std::vector<SeenBox> kXrunFailureBoxes{
    kWarningBox, Ownerless("unspecified error!", 0x10),
    Ownerless(kFailedBox.text + "\n" + std::string(midi::jack::kXrunErrorText), 0x10)};

// What an update came to: the boxes it showed, and where the receiver stood before it.
struct UpdateTry {
    std::vector<SeenBox> boxes;
    std::size_t firstEvent = 0;
    std::size_t firstByte = 0;
};

// What a run of short messages delivered: the events since it began, and the xruns the server
// reported meanwhile.
struct ShortRun {
    std::vector<std::vector<std::uint8_t>> events;
    int xruns = 0;
};

// The program with its MIDI service on the test's JACK server; the receiver is opened first so
// that the dialog's enumeration at start finds its port. Every run is a fresh application over
// the same service and receiver, so a try can be repeated.
class UpdatePanelJackTest : public midi::jack::JackServerTest {
  protected:
    void SetUp() override {
        JackServerTest::SetUp();
        OpenReceiverAndService();
    }
    void TearDown() override {
        app.reset();
        choice.service.reset();
        receiver.reset();
    }

    // A server of this test's own instead of the runner's (a slow one, or one to stall).
    void UseOwnServer(const test::PrivateJackServer::Settings& settings) {
        if (const std::string why = test::OnlyOnJackd("a server of its own to stall, stop or slow down");
            !why.empty())
            GTEST_SKIP() << why;
        std::string error;
        ownServer_ = test::PrivateJackServer::Start(error, settings);
        ASSERT_NE(ownServer_, nullptr) << error;
        serverName_ = ownServer_->Name();
        OpenReceiverAndService();
    }

    void OpenReceiverAndService() {
        receiver = MakeReceiver();
        ASSERT_NE(receiver, nullptr);
        choice.service = MakeService();
        ASSERT_NE(choice.service, nullptr);
        choice.description = "JACK";
    }

    // Runs the dialog with the receiver's port selected; the update carries `image` built in.
    void Run(const std::function<void(CControlDlg& dialog, HWND window)>& script,
             std::span<const std::uint8_t> image = {}) {
        app.reset();
        app = std::make_unique<CControlApp>(ui, res::BuiltInResources(), kTitle, choice);
        ui.OnNextDialog([&, script, image](HWND window) {
            auto& dialog = *static_cast<CControlDlg*>(app->m_pMainWnd);
            CControlDlg::UpdateSupplies supplies = CControlDlg::DefaultUpdateSupplies();
            supplies.builtInImage = image;
            dialog.SetUpdateSupplies(std::move(supplies));
            ShowHiddenControls(ui, window);
            const std::vector<std::string> items = ui.ListItems(window, IDC_DEVICE_LIST);
            const auto port = std::find(items.begin(), items.end(), receiver->PortName());
            ASSERT_NE(port, items.end()) << receiver->PortName();
            ASSERT_TRUE(ui.SelectListItem(window, IDC_DEVICE_LIST, static_cast<int>(port - items.begin())));
            script(dialog, window);
            if (!ui.HasEnded(window))
                ui.PressKey(window, DialogKey::Escape);
        });
        app->Run();
    }

    std::vector<SeenBox> BoxesSince(std::size_t firstBox) const {
        const std::vector<SeenBox> all = BoxesSeen(ui);
        return {all.begin() + static_cast<std::ptrdiff_t>(firstBox), all.end()};
    }

    // The backend failed the update's message, saying an xrun overlapped it (data may be lost).
    bool FailedForXrun(const std::vector<SeenBox>& boxes) const {
        return boxes == kXrunFailureBoxes && choice.service->LastErrorText() == midi::jack::kXrunErrorText;
    }

    // Clicks Update. The test server may miss cycles on a loaded machine and drop their events;
    // an update the backend honestly failed for that is run again (kTriesWithXruns in all).
    // Every other outcome, success above all, is the caller's to check against what arrived.
    // `beforeTry` runs before each try (a file dialog's answer); `afterClick` runs in the
    // dialog after a click that did not fail for an xrun.
    UpdateTry UpdateRepeatingAfterXruns(
        const std::function<void()>& beforeTry,
        const std::function<void(HWND window, const UpdateTry&)>& afterClick) {
        UpdateTry update;
        int xrunFailures = 0;
        for (int tries = 1;; ++tries) {
            const std::size_t firstBox = ui.Boxes().size();
            update.firstEvent = receiver->EventCount();
            update.firstByte = receiver->ByteCount();
            bool failedForXrun = false;
            beforeTry();
            Run([&](CControlDlg&, HWND window) {
                ASSERT_TRUE(ui.Click(window, IDC_UPDATE));  // returns once the service is done with it
                failedForXrun = FailedForXrun(BoxesSince(firstBox));
                if (!failedForXrun)
                    afterClick(window, update);
            });
            update.boxes = BoxesSince(firstBox);
            if (!failedForXrun || tries == midi::jack::kTriesWithXruns)
                break;
            ++xrunFailures;
        }
        if (xrunFailures > 0)
            RecordProperty("updates_failed_for_xruns", xrunFailures);
        return update;
    }

    // Runs `script`, which sends `count` short messages, and collects what arrived. Short
    // messages have no completion the backend could fail: a run that lost messages while the
    // server reported xruns (a client missed its cycle and the server dropped its events) is
    // the host's loss and is run again (kTriesWithXruns in all). A loss without an xrun, and
    // anything that arrived wrong, is returned for the caller to fail.
    ShortRun RunShortMessages(std::size_t count,
                              const std::function<void(CControlDlg& dialog, HWND window)>& script) {
        ShortRun run;
        int lossyRuns = 0;
        for (int tries = 1;; ++tries) {
            const std::size_t firstEvent = receiver->EventCount();
            const int xrunsBefore = receiver->XrunCount();
            Run(script);
            const bool allArrived = receiver->WaitForEvents(firstEvent + count, test::Milliseconds(20000));
            run.xruns = receiver->XrunCount() - xrunsBefore;
            run.events.clear();
            for (const test::ReceivedEvent& event : receiver->EventsSince(firstEvent))
                run.events.push_back(event.bytes);
            if (allArrived || run.xruns == 0 || tries == midi::jack::kTriesWithXruns)
                break;
            ++lossyRuns;
        }
        if (lossyRuns > 0)
            RecordProperty("runs_lost_to_xruns", lossyRuns);
        EXPECT_FALSE(receiver->Overflowed());
        return run;
    }

    headless::HeadlessBackend ui;
    std::unique_ptr<test::JackReceiver> receiver;
    midi::ServiceChoice choice;
    std::unique_ptr<CControlApp> app;

  private:
    std::unique_ptr<test::PrivateJackServer> ownServer_;
};

// The counted run's messages: note-on with both data bytes stepping 1..127.
void ExpectCountedSteps(const ShortRun& run, int count) {
    ASSERT_EQ(run.events.size(), static_cast<std::size_t>(count)) << run.xruns << " xruns during the run";
    for (int i = 0; i < count; ++i) {
        const auto step = static_cast<std::uint8_t>(i % 127 + 1);
        ASSERT_EQ(run.events[static_cast<std::size_t>(i)], Short(0x90, step, step)) << "message " << i;
    }
}

TEST_F(UpdatePanelJackTest, AnUpdateFromAFileDeliversTheWholeMessage) {
    const std::vector<std::uint8_t> image = TestImage(0x3D);
    const std::filesystem::path file =
        std::filesystem::path(::testing::TempDir()) / test::UniqueName("zepo-update.BIN");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const UpdateTry update = UpdateRepeatingAfterXruns(
        [&] { ui.OnNextFileDialog([&](const headless::FileDialogRecord&) { return file.string(); }); },
        [&](HWND window, const UpdateTry& at) {
            EXPECT_EQ(ui.TimerPeriod(window, CControlDlg::ID_TIMER_PROGRESS), 100u);
            ASSERT_TRUE(receiver->WaitForBytes(at.firstByte + protocol::kFirmwareMessageSize,
                                               test::Milliseconds(10000)))
                << receiver->ByteCount() - at.firstByte << " bytes, " << receiver->XrunCount() << " xruns; "
                << choice.service->LastErrorText();
            ui.Advance(2000ms);
        });
    std::filesystem::remove(file);
    EXPECT_EQ(update.boxes, (std::vector<SeenBox>{kWarningBox, kCompleteBox}))
        << choice.service->LastErrorText();
    EXPECT_EQ(receiver->BytesSince(update.firstEvent), MessageOf(image));
    EXPECT_FALSE(receiver->Overflowed());
}

// The backend's xrun failure as the user meets it: the service's error box, then the update's;
// no success is shown for data that may have been lost.
class StalledServerJackTest : public UpdatePanelJackTest {
  protected:
    void SetUp() override {
        UseOwnServer({});
        if (HasFatalFailure() || IsSkipped())
            return;
        std::string error;
        staller = test::JackStaller::Open(serverName_, error);
        ASSERT_NE(staller, nullptr) << error;
    }
    void TearDown() override {
        UpdatePanelJackTest::TearDown();
        staller.reset();
    }

    std::unique_ptr<test::JackStaller> staller;
};

TEST_F(StalledServerJackTest, AnXrunDuringTheUpdateFailsItAndSaysSo) {
    const std::vector<std::uint8_t> image = TestImage(0x52);
    // The default pacing takes about 1.6 s: once a tenth has arrived, a cycle is made to stall.
    auto stalling = std::async(std::launch::async, [&] {
        const bool midway = receiver->WaitForBytes(2560, test::Milliseconds(10000));
        if (midway)
            staller->StallNextCycle(test::Milliseconds(40));
        return midway;
    });
    Run([&](CControlDlg&, HWND window) { ASSERT_TRUE(ui.Click(window, IDC_UPDATE)); }, image);
    ASSERT_TRUE(stalling.get());
    ASSERT_TRUE(staller->Stalled());
    ASSERT_GT(receiver->XrunCount(), 0) << "the stall made no xrun; the test proves nothing";
    EXPECT_EQ(BoxesSeen(ui), kXrunFailureBoxes);
    EXPECT_EQ(choice.service->LastErrorText(), midi::jack::kXrunErrorText);
}

// A server that stops answering (SIGSTOP) during the update: the dialog's wait ends at its
// limit with the timeout box and the failure box, and the device holds the message's start.
class StoppedServerJackTest : public UpdatePanelJackTest {
  protected:
    void SetUp() override {
        std::string error;
        server = test::StoppableServer::Start(error);
        ASSERT_NE(server, nullptr) << error;
        serverName_ = server->Name();
        OpenReceiverAndService();
    }
    void TearDown() override {
        UpdatePanelJackTest::TearDown();
        server.reset();
    }

    std::unique_ptr<test::StoppableServer> server;
};

TEST_F(StoppedServerJackTest, AnUpdateEndsAtItsWaitsLimitWithTheTimeoutBox) {
    const std::vector<std::uint8_t> image = TestImage(0x61);
    const auto limit = midi::WaitLimitFor(*choice.service, protocol::kFirmwareMessageSize);
    std::atomic<bool> clickEnded{false};
    // Stopped once a tenth has arrived, and resumed when the click has ended or its limit has
    // passed, whichever comes first: a dialog that waits for the server ends all the same.
    auto stopping = std::async(std::launch::async, [&] {
        if (!receiver->WaitForBytes(2560, test::Milliseconds(10000)))
            return false;
        const test::Milliseconds bound = std::chrono::duration_cast<test::Milliseconds>(limit + 1s);
        server->Pause();
        const bool inTime = test::WaitUntil([&] { return clickEnded.load(); }, bound);
        server->Resume();
        return inTime;
    });
    Run(
        [&](CControlDlg&, HWND window) {
            EXPECT_TRUE(ui.Click(window, IDC_UPDATE));
            clickEnded = true;
        },
        image);
    EXPECT_TRUE(stopping.get()) << "the update outlasted its wait's limit (" << limit.count() << " ns)";
    EXPECT_EQ(
        BoxesSeen(ui),
        (std::vector<SeenBox>{kWarningBox, Ownerless(std::string(midi::kTimedOutText), 0x10), kFailedBox}));
    const std::vector<std::uint8_t> arrived = receiver->AllBytes();  // a receiver of this test's own
    const std::vector<std::uint8_t> message = MessageOf(image);
    EXPECT_GE(arrived.size(), 2560u);
    EXPECT_LT(arrived.size(), message.size());
    EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), message.begin())) << "a prefix of the message";
}

TEST_F(UpdatePanelJackTest, ASynchronousCountedRunOfTenThousandArrivesCompleteAndInOrder) {
    constexpr int kCount = 10000;
    const ShortRun run = RunShortMessages(kCount, [&](CControlDlg& dialog, HWND window) {
        ASSERT_TRUE(ui.TypeText(window, IDC_KEY_TEXT, std::to_string(kCount)));
        ASSERT_TRUE(ui.TypeText(window, IDC_INTERVAL, "10"));
        ASSERT_TRUE(ui.Click(window, IDC_CIRCLE));  // every message is sent inside the click
        EXPECT_EQ(dialog.CircleCounter, 0);
        EXPECT_EQ(dialog.TestOutHandle, 0u);
        EXPECT_TRUE(ui.IsEnabled(window, IDC_CIRCLE));
    });
    ExpectCountedSteps(run, kCount);
    EXPECT_TRUE(ui.Boxes().empty());
}

// With a long period a cycle drains fewer messages than the click sends, so the backend's queue
// fills and ShortMsg has to wait for room: still nothing may be lost.
class SlowServerJackTest : public UpdatePanelJackTest {
  protected:
    void SetUp() override {
        test::PrivateJackServer::Settings settings;
        settings.period = 4096;  // 85 ms: about 2,700 short messages a cycle at most
        UseOwnServer(settings);
    }
};

TEST_F(SlowServerJackTest, ASynchronousRunThatOutrunsTheServerWaitsAndLosesNothing) {
    constexpr int kCount = 10000;
    const ShortRun run = RunShortMessages(kCount, [&](CControlDlg&, HWND window) {
        ASSERT_TRUE(ui.TypeText(window, IDC_KEY_TEXT, std::to_string(kCount)));
        ASSERT_TRUE(ui.TypeText(window, IDC_INTERVAL, "1"));
        ASSERT_TRUE(ui.Click(window, IDC_CIRCLE));
    });
    ExpectCountedSteps(run, kCount);
}

TEST_F(UpdatePanelJackTest, AFreeRunStepsThroughItsCycleAndStopsOnStop) {
    const ShortRun run = RunShortMessages(130, [&](CControlDlg&, HWND window) {
        ASSERT_TRUE(ui.Click(window, IDC_SET_CIRCLE_TIMES));
        ASSERT_TRUE(ui.TypeText(window, res::IDC_PARA1, "7e"));
        ASSERT_TRUE(ui.TypeText(window, IDC_INTERVAL, "20"));
        ASSERT_TRUE(ui.Click(window, IDC_CIRCLE));
        ui.Advance(130 * 20ms);
        ASSERT_TRUE(ui.Click(window, IDC_CIRCLE));
        EXPECT_EQ(ui.Text(window, IDC_KEY_TEXT), "130");
        ui.Advance(1000ms);
    });
    const auto& events = run.events;
    ASSERT_EQ(events.size(), 130u) << run.xruns << " xruns during the run";
    // Para1 7e, 7f, then 80 wraps to 1; Para2 from 1 up to 7f, then 80 wraps to 1.
    EXPECT_EQ(events[0], Short(0x90, 0x7E, 0x01));
    EXPECT_EQ(events[1], Short(0x90, 0x7F, 0x02));
    EXPECT_EQ(events[2], Short(0x90, 0x01, 0x03));
    EXPECT_EQ(events[126], Short(0x90, 0x7D, 0x7F));
    EXPECT_EQ(events[127], Short(0x90, 0x7E, 0x01));
    EXPECT_EQ(events[128], Short(0x90, 0x7F, 0x02));
    EXPECT_EQ(events[129], Short(0x90, 0x01, 0x03));
}

}  // namespace
}  // namespace zepo::ui::testing
