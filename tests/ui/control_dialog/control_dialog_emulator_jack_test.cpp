// The dialog on a real JACK server with the emulator as the device: every command of the table
// arrives with its meaning, and the firmware update decodes back to the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "midi/jack/service.h"
#include "protocol/command_frame.h"
#include "res/templates/builtin_resources.h"
#include "tests/midi/jack/fixture.h"
#include "tests/support/emulator_process.h"
#include "tests/ui/control_dialog/panel_update_support.h"
#include "ui/app/control_app.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/toolkit/headless/headless_backend.h"

namespace zepo::ui::testing {
namespace {

using namespace std::chrono_literals;
using test::EmulatorProcess;

constexpr const char* kSentBox = "Command has been sent successfully!";

// What the device makes of each parameter a command of the table sends, written out here.
std::string MeaningOf(std::uint8_t parameter) {
    static const std::map<std::uint8_t, std::string> kFunctions{{0x50, "Auto Search"},
                                                                {0x5F, "Auto Change"},
                                                                {0x60, "RF OFF"},
                                                                {0x6F, "RF ON"},
                                                                {0x7F, "command 7F"}};
    if (parameter <= 0x40)
        return "Set Channel " + std::to_string(parameter);
    const auto it = kFunctions.find(parameter);
    return it == kFunctions.end() ? "not in the table" : it->second;
}

class EmulatorDialogJackTest : public midi::jack::JackServerTest {
  protected:
    void SetUp() override {
        JackServerTest::SetUp();
        if (HasFatalFailure())
            return;
        choice_.service = MakeService();
        ASSERT_NE(choice_.service, nullptr);
        choice_.description = "JACK";
    }

    std::unique_ptr<EmulatorProcess> StartEmulator(std::vector<std::string> extraArgs = {}) {
        std::string error;
        auto emulator = EmulatorProcess::Start(serverName_, error, std::move(extraArgs));
        EXPECT_NE(emulator, nullptr) << error;
        return emulator;
    }

    // Runs the dialog with the emulator's port selected; `script` acts as the user.
    void RunDialog(const EmulatorProcess& emulator, std::span<const std::uint8_t> image,
                   const std::function<void(HWND window)>& script) {
        CControlApp app(ui_, res::BuiltInResources(), kTitle, choice_);
        ui_.OnNextDialog([&](HWND window) {
            auto& dialog = *static_cast<CControlDlg*>(app.m_pMainWnd);
            CControlDlg::UpdateSupplies supplies = CControlDlg::DefaultUpdateSupplies();
            supplies.builtInImage = image;
            dialog.SetUpdateSupplies(std::move(supplies));
            ShowHiddenControls(ui_, window);
            const std::vector<std::string> items = ui_.ListItems(window, res::IDC_DEVICE_LIST);
            const auto port = std::find(items.begin(), items.end(), emulator.PortName());
            ASSERT_NE(port, items.end()) << emulator.PortName();
            ASSERT_TRUE(
                ui_.SelectListItem(window, res::IDC_DEVICE_LIST, static_cast<int>(port - items.begin())));
            script(window);
            if (!ui_.HasEnded(window))
                ui_.PressKey(window, DialogKey::Escape);
        });
        app.Run();
    }

    bool FailedForXrun(std::size_t firstBox) const {
        return ui_.Boxes().size() > firstBox && ui_.Boxes().back().text != kSentBox &&
               choice_.service->LastErrorText() == midi::jack::kXrunErrorText;
    }

    headless::HeadlessBackend ui_;
    midi::ServiceChoice choice_;
};

TEST_F(EmulatorDialogJackTest, EveryCommandOfTheTableArrivesWithItsMeaning) {
    auto emulator = StartEmulator();
    ASSERT_NE(emulator, nullptr);
    RunDialog(*emulator, {}, [&](HWND window) {
        for (const protocol::CommandRow& row : protocol::CommandTable()) {
            SCOPED_TRACE(row.commandId);
            const bool fromDialog = row.source == protocol::ParameterSource::SetChannelDialog;
            // The button confirms a channel; the menu command's dialog is dismissed (its default).
            const bool confirm = row.commandId == res::IDC_SET_CHANNEL;
            const std::uint8_t parameter = !fromDialog ? row.parameter : confirm ? 33 : row.parameter;
            for (int tries = 1;; ++tries) {
                const std::size_t firstRecord = emulator->RecordCount();
                const std::size_t firstBox = ui_.Boxes().size();
                if (fromDialog) {
                    ui_.OnNextDialog([&](HWND setChannel) {
                        if (confirm) {
                            ui_.TypeText(setChannel, res::IDC_CHANNEL, "33");
                            ui_.Click(setChannel, IDOK);
                        } else {
                            ui_.PressKey(setChannel, DialogKey::Escape);
                        }
                    });
                }
                ui_.SendCommand(window, row.commandId);
                if (FailedForXrun(firstBox) && tries < midi::jack::kTriesWithXruns)
                    continue;
                ASSERT_EQ(ui_.Boxes().size(), firstBox + 1);
                ASSERT_EQ(ui_.Boxes().back().text, kSentBox) << choice_.service->LastErrorText();
                // Reported sent: the device has it.
                const auto command = emulator->WaitFor("command", 2000ms, firstRecord);
                ASSERT_TRUE(command) << emulator->Transcript();
                EXPECT_EQ(command->Field("name"), MeaningOf(parameter));
                EXPECT_EQ(command->Number("parameter"), parameter);
                break;
            }
        }
    });
    EXPECT_EQ(emulator->Stop(), 0);
    ASSERT_TRUE(emulator->Summary());
    EXPECT_EQ(emulator->Summary()->Number("broken"), 0) << emulator->Transcript();
    EXPECT_EQ(emulator->Summary()->Number("other"), 0) << emulator->Transcript();
}

TEST_F(EmulatorDialogJackTest, TheDialogsUpdateDecodesBackToTheImage) {
    const std::vector<std::uint8_t> image = TestImage(0x5A);
    const std::filesystem::path expected =
        std::filesystem::path(::testing::TempDir()) / test::UniqueName("expected");
    const std::filesystem::path saved =
        std::filesystem::path(::testing::TempDir()) / test::UniqueName("saved");
    std::ofstream(expected, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    for (int tries = 1;; ++tries) {
        auto emulator = StartEmulator({"--expect-image", expected.string(), "--save-image", saved.string()});
        ASSERT_NE(emulator, nullptr);
        const std::size_t firstBox = ui_.Boxes().size();
        RunDialog(*emulator, image, [&](HWND window) {
            ASSERT_TRUE(ui_.Click(window, res::IDC_UPDATE));  // returns once the service is done with it
            ui_.Advance(2000ms);
        });
        const std::vector<SeenBox> all = BoxesSeen(ui_);
        const std::vector<SeenBox> boxes(all.begin() + static_cast<std::ptrdiff_t>(firstBox), all.end());
        // What the dialog shows when the backend failed the message for an xrun.
        const std::vector<SeenBox> xrunFailure{
            kWarningBox, Ownerless("unspecified error!", 0x10),
            Ownerless(kFailedBox.text + "\n" + std::string(midi::jack::kXrunErrorText), 0x10)};
        const bool xrun =
            boxes == xrunFailure && choice_.service->LastErrorText() == midi::jack::kXrunErrorText;
        if (xrun && tries < midi::jack::kTriesWithXruns)
            continue;
        ASSERT_EQ(boxes, (std::vector<SeenBox>{kWarningBox, kCompleteBox}))
            << choice_.service->LastErrorText();
        const auto firmware = emulator->WaitFor("firmware", 2000ms);
        ASSERT_TRUE(firmware) << emulator->Transcript();
        EXPECT_EQ(firmware->Field("expected"), "matches");
        EXPECT_EQ(emulator->Stop(), 0) << emulator->Transcript();
        std::ifstream file(saved, std::ios::binary);
        EXPECT_EQ(
            std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
            image);
        break;
    }
    std::filesystem::remove(expected);
    std::filesystem::remove(saved);
}

}  // namespace
}  // namespace zepo::ui::testing
