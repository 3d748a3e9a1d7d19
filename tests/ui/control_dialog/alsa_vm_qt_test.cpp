// The program's own objects on real Qt widgets (offscreen) with the MIDI service the program
// itself chooses, no ZEPO_MIDI set: inside scripts/with-alsa-vm that is the ALSA sequencer, and
// RF ON clicked for a VirMIDI port reaches that port's raw side before the success box.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <memory>

#include "midi/service_choice.h"
#include "protocol/command_frame.h"
#include "res/templates/builtin_resources.h"
#include "tests/midi/alsa/sequencer_fixture.h"
#include "tests/support/qt_test_support.h"
#include "ui/app/control_app.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/toolkit/qt/qt_backend.h"

namespace zepo::ui::qt {
namespace {

using namespace zepo::ui::qt::testing;
using midi::alsa::test::Bytes;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using QtDialogOnAlsa = midi::alsa::test::AlsaSequencer;

TEST_F(QtDialogOnAlsa, RfOnClickedForAVirMidiPortReachesItsRawSide) {
    ::unsetenv(midi::kBackendEnvironmentVariable);
    auto receiver = OpenReceiver(3);
    ASSERT_NE(receiver, nullptr);
    const midi::ServiceChoice choice = midi::ChooseOutputService(midi::Pacing{});
    ASSERT_EQ(choice.service->Name(), "alsa") << choice.description;
    QtBackend backend(QtBackendOptions{[](std::string_view) {}});
    CControlApp app(backend, res::BuiltInResources(), "zepo-control", choice);
    const protocol::CommandFrame frame = protocol::BuildCommandFrame(protocol::kRfOn.parameter);
    const Bytes rfOn(frame.begin(), frame.end());
    bool boxSeen = false;
    QTimer::singleShot(0, [&] {
        HWND window = app.m_pMainWnd->GetSafeHwnd();
        QWidget* main = backend.WidgetOf(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        auto* list =
            qobject_cast<QListWidget*>(backend.WidgetOf(backend.GetDlgItem(window, res::IDC_DEVICE_LIST)));
        const QList<QListWidgetItem*> found =
            list->findItems(QString::fromStdString(midi::alsa::test::VirMidiName(3)), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        Click(list->viewport(), list->visualItemRect(found.front()).center());
        WhenShown<QMessageBox>(
            [](QMessageBox* box) { return box->text() == "Command has been sent successfully!"; },
            [&](QMessageBox* box) {
                boxSeen = true;
                // The frame is at the device before the box says so.
                EXPECT_TRUE(receiver->WaitForBytes(rfOn.size(), midi::alsa::test::kArrivalLimit));
                box->button(QMessageBox::Ok)->click();
            });
        Click(backend.WidgetOf(backend.GetDlgItem(window, res::IDC_RF_ON)));
        if (main->isVisible())
            Key(main, Qt::Key_Escape);
    });
    app.Run();
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(receiver->Received(), rfOn);
}

}  // namespace
}  // namespace zepo::ui::qt
