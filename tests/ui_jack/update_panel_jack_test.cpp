// The main dialog's firmware update and test panel on a real JACK server: the dialog over the
// headless backend, the JACK backend behind it, and a JACK client that records what arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/jack/jack_service.h"
#include "res/templates/builtin_resources.h"
#include "tests/jack/jack_test_fixture.h"
#include "tests/support/jack_test_support.h"
#include "tests/ui_panel_update/panel_update_support.h"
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

// The program with its MIDI service on the test's JACK server; the receiver is opened first so
// that the dialog's enumeration at start finds its port.
class UpdatePanelJackTest : public midi::jack::JackServerTest {
  protected:
    void SetUp() override {
        JackServerTest::SetUp();
        receiver = MakeReceiver();
        ASSERT_NE(receiver, nullptr);
        choice.service = MakeService();
        ASSERT_NE(choice.service, nullptr);
        choice.description = "JACK";
        app = std::make_unique<CControlApp>(ui, res::BuiltInResources(), kTitle, choice);
    }

    // Runs the dialog with the receiver's port selected; the update carries `image` built in.
    void Run(const std::function<void(CControlDlg& dialog, HWND window)>& script,
             std::span<const std::uint8_t> image = {}) {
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

    // Every event that arrived, once `count` have (or the wait ran out).
    std::vector<std::vector<std::uint8_t>> EventsOnceThere(std::size_t count) {
        EXPECT_TRUE(receiver->WaitForEvents(count, test::Milliseconds(20000)))
            << receiver->EventCount() << " of " << count;
        std::vector<std::vector<std::uint8_t>> events;
        for (const test::ReceivedEvent& event : receiver->Events())
            events.push_back(event.bytes);
        EXPECT_FALSE(receiver->Overflowed());
        return events;
    }

    headless::HeadlessBackend ui;
    std::unique_ptr<test::JackReceiver> receiver;
    midi::ServiceChoice choice;
    std::unique_ptr<CControlApp> app;
};

TEST_F(UpdatePanelJackTest, AnUpdateFromAFileDeliversTheWholeMessage) {
    const std::vector<std::uint8_t> image = TestImage(0x3D);
    const std::filesystem::path file =
        std::filesystem::path(::testing::TempDir()) / test::UniqueName("zepo-update.BIN");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    ui.OnNextFileDialog([&](const headless::FileDialogRecord&) { return file.string(); });
    Run([&](CControlDlg&, HWND window) {
        ASSERT_TRUE(ui.Click(window, IDC_UPDATE));  // returns once the service is done with it
        EXPECT_EQ(ui.TimerPeriod(window, CControlDlg::ID_TIMER_PROGRESS), 100u);
        ASSERT_TRUE(receiver->WaitForBytes(protocol::kFirmwareMessageSize, test::Milliseconds(10000)));
        ui.Advance(2000ms);
    });
    std::filesystem::remove(file);
    EXPECT_EQ(receiver->AllBytes(), MessageOf(image));
    EXPECT_EQ(BoxesSeen(ui), (std::vector<SeenBox>{kWarningBox, kCompleteBox}));
}

TEST_F(UpdatePanelJackTest, ASynchronousCountedRunOfTenThousandArrivesCompleteAndInOrder) {
    constexpr int kCount = 10000;
    Run([&](CControlDlg& dialog, HWND window) {
        ASSERT_TRUE(ui.TypeText(window, IDC_KEY_TEXT, std::to_string(kCount)));
        ASSERT_TRUE(ui.TypeText(window, IDC_INTERVAL, "10"));
        ASSERT_TRUE(ui.Click(window, IDC_CIRCLE));  // every message is sent inside the click
        EXPECT_EQ(dialog.CircleCounter, 0);
        EXPECT_EQ(dialog.TestOutHandle, 0u);
        EXPECT_TRUE(ui.IsEnabled(window, IDC_CIRCLE));
    });
    const auto events = EventsOnceThere(kCount);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        const auto step = static_cast<std::uint8_t>(i % 127 + 1);
        ASSERT_EQ(events[static_cast<std::size_t>(i)], Short(0x90, step, step)) << "message " << i;
    }
    EXPECT_TRUE(ui.Boxes().empty());
}

// With a long period a cycle drains fewer messages than the click sends, so the backend's queue
// fills and ShortMsg has to wait for room: still nothing may be lost.
class SlowServerJackTest : public UpdatePanelJackTest {
  protected:
    void SetUp() override {
        std::string error;
        test::PrivateJackServer::Settings settings;
        settings.period = 4096;  // 85 ms: about 2,700 short messages a cycle at most
        slowServer_ = test::PrivateJackServer::Start(error, settings);
        ASSERT_NE(slowServer_, nullptr) << error;
        serverName_ = slowServer_->Name();
        receiver = MakeReceiver();
        ASSERT_NE(receiver, nullptr);
        choice.service = MakeService();
        ASSERT_NE(choice.service, nullptr);
        app = std::make_unique<CControlApp>(ui, res::BuiltInResources(), kTitle, choice);
    }
    void TearDown() override {
        app.reset();
        choice.service.reset();
        receiver.reset();
    }

    std::unique_ptr<test::PrivateJackServer> slowServer_;
};

TEST_F(SlowServerJackTest, ASynchronousRunThatOutrunsTheServerWaitsAndLosesNothing) {
    constexpr int kCount = 10000;
    Run([&](CControlDlg&, HWND window) {
        ASSERT_TRUE(ui.TypeText(window, IDC_KEY_TEXT, std::to_string(kCount)));
        ASSERT_TRUE(ui.TypeText(window, IDC_INTERVAL, "1"));
        ASSERT_TRUE(ui.Click(window, IDC_CIRCLE));
    });
    const auto events = EventsOnceThere(kCount);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        const auto step = static_cast<std::uint8_t>(i % 127 + 1);
        ASSERT_EQ(events[static_cast<std::size_t>(i)], Short(0x90, step, step)) << "message " << i;
    }
}

TEST_F(UpdatePanelJackTest, AFreeRunStepsThroughItsCycleAndStopsOnStop) {
    Run([&](CControlDlg&, HWND window) {
        ASSERT_TRUE(ui.Click(window, IDC_SET_CIRCLE_TIMES));
        ASSERT_TRUE(ui.TypeText(window, res::IDC_PARA1, "7e"));
        ASSERT_TRUE(ui.TypeText(window, IDC_INTERVAL, "20"));
        ASSERT_TRUE(ui.Click(window, IDC_CIRCLE));
        ui.Advance(130 * 20ms);
        ASSERT_TRUE(ui.Click(window, IDC_CIRCLE));
        EXPECT_EQ(ui.Text(window, IDC_KEY_TEXT), "130");
        ui.Advance(1000ms);
    });
    const auto events = EventsOnceThere(130);
    ASSERT_EQ(events.size(), 130u);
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
