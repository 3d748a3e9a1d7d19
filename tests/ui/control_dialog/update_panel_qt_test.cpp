// The firmware update and the test panel on the Qt backend's real widgets and real timers, with
// the in-memory MIDI service: the hidden controls shown as a build that shows them would.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "res/templates/builtin_resources.h"
#include "tests/ui/control_dialog/panel_update_support.h"
#include "tests/ui/control_dialog/qt_program.h"

namespace zepo::ui::qt {
namespace {

using namespace zepo::ui::qt::testing;
using ui::testing::MessageOf;
using ui::testing::TestImage;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr const char* kWarning = "Don't turn off the USB device while updating or it will be damaged!";
constexpr const char* kComplete = "Update Complete!";

// The program over Qt with the update and test controls shown and the test image built in.
class QtPanelProgram : public QtProgram {
  public:
    QtPanelProgram() : QtProgram({"ZEPO KQ"}) {}

    void Run(const std::function<void()>& script) {
        QtProgram::Run([this, script] {
            CControlDlg::UpdateSupplies supplies = CControlDlg::DefaultUpdateSupplies();
            supplies.builtInImage = image;
            Dialog().SetUpdateSupplies(std::move(supplies));
            for (int id : {res::IDC_UPDATE, res::IDC_KEY_TEXT, res::IDC_PRESS_KEY, res::IDC_COMMAND,
                           res::IDC_PARA1, res::IDC_PARA2, res::IDC_INTERVAL, res::IDC_CIRCLE,
                           res::IDC_CLOSE_DEVICE, res::IDC_SET_CIRCLE_TIMES}) {
                backend.ShowWindow(backend.GetDlgItem(Window(), id), SW_SHOW);
            }
            script();
        });
    }

    void Type(int id, const char* text) const { qobject_cast<QLineEdit*>(Control(id))->setText(text); }
    std::vector<midi::DWORD> ShortMessages() const {
        std::vector<midi::DWORD> values;
        for (const auto& call : memory->Calls())
            if (call.name == "ShortMsg")
                values.push_back(call.value);
        return values;
    }

    std::vector<std::uint8_t> image = TestImage();
};

TEST(QtUpdatePanel, AnUpdateRunsTwentyTicksOnTheRealTimerThenCompletes) {
    QtPanelProgram program;
    std::vector<int> positions;
    bool completed = false;
    program.Run([&] {
        auto* bar = qobject_cast<QProgressBar*>(program.Control(res::IDC_PROGRESS));
        ASSERT_NE(bar, nullptr);
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { positions.push_back(value); });
        program.SelectDevice(0);
        ASSERT_TRUE(program.Control(res::IDC_UPDATE)->isEnabled());

        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kWarning); },
                               [](QMessageBox* box) {
                                   EXPECT_EQ(box->parentWidget(), nullptr);
                                   EXPECT_EQ(box->icon(), QMessageBox::Warning);
                                   box->button(QMessageBox::Ok)->click();
                               });
        Click(program.Control(res::IDC_UPDATE));
        EXPECT_EQ(program.memory->BytesSentTo(0), MessageOf(program.image));
        EXPECT_TRUE(bar->isVisible());
        EXPECT_FALSE(program.Control(res::IDC_PRESS_KEY)->isEnabled());

        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kComplete); },
                               [&](QMessageBox* box) {
                                   EXPECT_EQ(box->windowTitle(), QString("ZEPO Update Info"));
                                   EXPECT_EQ(box->icon(), QMessageBox::Information);
                                   EXPECT_EQ(bar->value(), 200);
                                   EXPECT_TRUE(bar->isVisible());
                                   QTest::qWait(350);  // the timer is stopped: no tick while the box is up
                                   EXPECT_EQ(positions.size(), 20u);
                                   completed = true;
                                   box->button(QMessageBox::Ok)->click();
                               },
                               10000);
        ASSERT_TRUE(
            WaitFor([&] { return completed && program.Control(res::IDC_UPDATE)->isEnabled(); }, 10000));
        EXPECT_FALSE(bar->isVisible());
        EXPECT_EQ(bar->value(), 0);
        EXPECT_TRUE(program.Control(res::IDC_PRESS_KEY)->isEnabled());
    });
    std::vector<int> expected;
    for (int k = 1; k <= 20; ++k)
        expected.push_back(10 * k);
    expected.push_back(0);
    EXPECT_EQ(positions, expected);
    EXPECT_EQ(program.memory->OpenHandleCount(), 0);
    EXPECT_EQ(program.memory->PreparedHeaderCount(), 0);
}

TEST(QtUpdatePanel, ACountedRunOfFiveAtTwentyMillisecondsArrivesInOrder) {
    QtPanelProgram program;
    program.Run([&] {
        program.SelectDevice(0);
        program.Type(res::IDC_KEY_TEXT, "5");
        program.Type(res::IDC_INTERVAL, "20");
        program.Type(res::IDC_PARA1, "7e");
        Click(program.Control(res::IDC_CIRCLE));
        EXPECT_FALSE(program.Control(res::IDC_CIRCLE)->isEnabled());
        EXPECT_TRUE(program.ShortMessages().empty()) << "the first message waits one period";
        ASSERT_TRUE(WaitFor([&] { return program.Control(res::IDC_CIRCLE)->isEnabled(); }));
        EXPECT_EQ(qobject_cast<QLineEdit*>(program.Control(res::IDC_KEY_TEXT))->text(), QString("1"));
        QTest::qWait(100);  // nothing after the end
    });
    // Para2 gives data 1, Para1 data 2; 7f + 1 wraps to 1.
    EXPECT_EQ(program.ShortMessages(),
              (std::vector<midi::DWORD>{0x7E0190, 0x7F0290, 0x010390, 0x020490, 0x030590}));
    EXPECT_EQ(program.memory->OpenHandleCount(), 0);
}

}  // namespace
}  // namespace zepo::ui::qt
