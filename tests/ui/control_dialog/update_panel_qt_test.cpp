// The firmware update and the test panel on the Qt backend's real widgets and real timers, with
// the in-memory MIDI service: the hidden controls shown as a build that shows them would.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "res/templates/builtin_resources.h"
#include "tests/ui/control_dialog/panel_update_support.h"
#include "tests/ui/control_dialog/qt_program.h"
#include "tests/ui/control_dialog/stepped_clock.h"

namespace zepo::ui::qt {
namespace {

using namespace zepo::ui::qt::testing;
using ui::testing::MessageOf;
using ui::testing::TestImage;
using zepo::ui::testing::SteppedClock;

// The constant exists only for its initialiser, which registers the environment during static
// initialisation, before the tests run. Googletest owns the object from then on, so nothing here
// may delete it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// These texts tell the two boxes of an update apart: each watcher below matches on one of them, so
// a change of wording in the dialog has to be followed here.
constexpr const char* kWarning = "Don't turn off the USB device while updating or it will be damaged!";
constexpr const char* kComplete = "Update Complete!";

// The program over Qt with the update and test controls shown and the test image built in.
class QtPanelProgram : public QtProgram {
  public:
    QtPanelProgram() : QtProgram({"ZEPO KQ"}) {}

    // Hides the base class's Run and wraps the script, so that the test image is in place and the
    // hidden controls are visible before a script's first line. Calling the base Run directly
    // would skip both steps.
    void Run(const std::function<void()>& script) {
        QtProgram::Run([this, script] {
            // Starting from the defaults keeps the other supplies as the program has them; only
            // the image is replaced.
            CControlDlg::UpdateSupplies supplies = CControlDlg::DefaultUpdateSupplies();
            supplies.builtInImage = image;
            Dialog().SetUpdateSupplies(std::move(supplies));
            for (int id : {res::IDC_UPDATE, res::IDC_KEY_TEXT, res::IDC_PRESS_KEY, res::IDC_COMMAND,
                           res::IDC_PARA1, res::IDC_PARA2, res::IDC_INTERVAL, res::IDC_CIRCLE,
                           res::IDC_CLOSE_DEVICE, res::IDC_SET_CIRCLE_TIMES}) {
                // Shown through the backend, as the dialog would do it, so that a script can click
                // these controls with ordinary mouse input.
                backend.ShowWindow(backend.GetDlgItem(Window(), id), SW_SHOW);
            }
            script();
        });
    }

    // Only for ids of line edits: the cast gives null for another kind of widget, and the call on
    // it would crash. The text replaces the field's whole content.
    void Type(int id, const char* text) const { qobject_cast<QLineEdit*>(Control(id))->setText(text); }
    // Filters the memory service's call log and keeps its order, so a comparison checks both the
    // values and the order in which they were sent.
    std::vector<midi::DWORD> ShortMessages() const {
        std::vector<midi::DWORD> values;
        for (const auto& call : memory->Calls())
            if (call.name == "ShortMsg")
                values.push_back(call.value);
        return values;
    }

    // The tests build the expected message from this same member, so what is compared is the image
    // the dialog was given.
    std::vector<std::uint8_t> image = TestImage();
};

TEST(QtUpdatePanel, AnUpdateRunsTwentyTicksOnTheRealTimerThenCompletes) {
    QtPanelProgram program;
    std::vector<int> positions;
    bool completed = false;
    program.Run([&] {
        auto* bar = qobject_cast<QProgressBar*>(program.Control(res::IDC_PROGRESS));
        ASSERT_NE(bar, nullptr);
        // valueChanged is emitted only when the value differs from the one before, so the list
        // holds the distinct positions in order and a repeated position leaves no entry.
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { positions.push_back(value); });
        program.SelectDevice(0);
        ASSERT_TRUE(program.Control(res::IDC_UPDATE)->isEnabled());

        // The watcher has to be in place before the click: the warning box runs its own event loop
        // inside the click, and without someone to press OK the click would not return.
        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kWarning); },
                               [](QMessageBox* box) {
                                   EXPECT_EQ(box->parentWidget(), nullptr);
                                   EXPECT_EQ(box->icon(), QMessageBox::Warning);
                                   box->button(QMessageBox::Ok)->click();
                               });
        Click(program.Control(res::IDC_UPDATE));
        // The click has returned, so the warning is answered and the image has gone out; the
        // progress that follows is run by the timer alone.
        EXPECT_EQ(program.memory->BytesSentTo(0), MessageOf(program.image));
        EXPECT_TRUE(bar->isVisible());
        EXPECT_FALSE(program.Control(res::IDC_PRESS_KEY)->isEnabled());

        // Twenty real timer periods pass before this box opens, hence the longer limit of 10000
        // here and in the wait below.
        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kComplete); },
                               [&](QMessageBox* box) {
                                   EXPECT_EQ(box->windowTitle(), QString("ZEPO Update Info"));
                                   EXPECT_EQ(box->icon(), QMessageBox::Information);
                                   EXPECT_EQ(bar->value(), 200);
                                   EXPECT_TRUE(bar->isVisible());
                                   QTest::qWait(350);  // the timer is stopped: no tick while the box is up
                                   // The entries are 10, 20 and so on up to 200. The reset to 0
                                   // comes only after the box is closed, so it is not among them
                                   // yet.
                                   EXPECT_EQ(positions.size(), 20u);
                                   completed = true;
                                   box->button(QMessageBox::Ok)->click();
                               },
                               10000);
        // The flag alone is not enough, because it is set while the box is still up. The Update
        // button being enabled again shows that the dialog has also run its code after the box,
        // which hides and resets the bar. A failed ASSERT leaves only the script, so the checks
        // after Run still take place.
        ASSERT_TRUE(
            WaitFor([&] { return completed && program.Control(res::IDC_UPDATE)->isEnabled(); }, 10000));
        EXPECT_FALSE(bar->isVisible());
        EXPECT_EQ(bar->value(), 0);
        EXPECT_TRUE(program.Control(res::IDC_PRESS_KEY)->isEnabled());
    });
    // For k from 1 to 20 this gives 10 to 200, and the final 0 is the reset, which makes 21
    // entries.
    std::vector<int> expected;
    for (int k = 1; k <= 20; ++k)
        expected.push_back(10 * k);
    expected.push_back(0);
    EXPECT_EQ(positions, expected);
    // Counted after the program has ended: a device left open or a header left prepared would show
    // as a number above zero.
    EXPECT_EQ(program.memory->OpenHandleCount(), 0);
    EXPECT_EQ(program.memory->PreparedHeaderCount(), 0);
}

// Counts the paint events of one widget.
class PaintCounter final : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on to the widget. True would swallow the paint, and the window
        // would stay undrawn while the counter rose.
        return false;
    }
    int paints = 0;
};

// Input the window system queued while the thread was blocked: posted, not delivered at once.
void PostClick(QWidget* widget) {
    // Posted to the top-level window rather than to the widget, so the click takes the way of real
    // input: Qt finds the widget under the point itself.
    QWindow* window = widget->window()->windowHandle();
    const QPointF local = InWindow(widget, widget->rect().center());
    const QPointF global = window->mapToGlobal(local.toPoint());
    // postEvent takes ownership of the event and deletes it after delivery, so it must come from
    // new and not from the stack.
    QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonPress, local, global,
                                                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    // The buttons argument is the state after the event: the left button is down after the press,
    // and none is after the release.
    QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonRelease, local, global,
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// A click on RF OFF made while the firmware goes out must not send RF OFF right behind the
// firmware: input during a blocking send is thrown away. Meanwhile the window is painted, a
// timer due fires, and the cursor shows busy; afterwards it is the normal one again.
TEST(QtUpdatePanel, InputMadeDuringTheSendIsDiscardedWhileTheWindowKeepsPainting) {
    QtPanelProgram program;
    PaintCounter painted;
    bool busyCursor = false;
    bool timerRan = false;
    int paintsDuringSend = 0;
    // The first callback makes the input and asks for a paint and a timer; the second reads what
    // came of it. Both use objects by reference, so those must outlive the run.
    SteppedClock clock(
        *program.memory,
        [&] {
            PostClick(program.Control(res::IDC_RF_OFF));
            QCoreApplication::postEvent(program.Main()->windowHandle(),
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            program.Main()->installEventFilter(&painted);
            // update() only schedules a paint. The counter rises only if paint events are handled
            // afterwards.
            program.Main()->update();
            QTimer::singleShot(0, [&] { timerRan = true; });
        },
        [&] {
            const QCursor* cursor = QApplication::overrideCursor();
            busyCursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
            // Copied here because the filter stays installed until the click returns, and later
            // paints must not count as paints during the send.
            paintsDuringSend = painted.paints;
        });
    // The send is not complete at once, so the program has to wait for it, which gives the clock's
    // callbacks their turn.
    program.memory->SetCompletion({.afterTicks = 60});
    program.Run([&] {
        // These supplies replace the ones Run installed, so the image has to be given again along
        // with the clock.
        CControlDlg::UpdateSupplies supplies = CControlDlg::DefaultUpdateSupplies();
        supplies.builtInImage = program.image;
        supplies.waitClock = &clock;
        program.Dialog().SetUpdateSupplies(std::move(supplies));
        program.SelectDevice(0);
        // A command replayed after the send would open its success box: answer it, and say so.
        bool commandRan = false;
        // A repeating poll, because the expected outcome is that no such box opens. The timer is
        // declared after the flag it sets and so is destroyed before it.
        QTimer strayBoxes;
        QObject::connect(&strayBoxes, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->isVisible() &&
                    HasText(box, "Command has been sent successfully!")) {
                    commandRan = true;
                    box->button(QMessageBox::Ok)->click();
                }
            }
        });
        strayBoxes.start(5);
        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kWarning); },
                               [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        Click(program.Control(res::IDC_UPDATE));
        program.Main()->removeEventFilter(&painted);
        QTest::qWait(50);  // whatever was queued behind the send has run by now
        EXPECT_FALSE(commandRan) << "the click made during the send was run after it";
        EXPECT_TRUE(busyCursor);
        EXPECT_GT(paintsDuringSend, 0);
        EXPECT_TRUE(timerRan);
        // Null means that each override cursor set during the send was also taken back; one left
        // over would keep the whole application on the busy cursor.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        bool completed = false;
        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kComplete); },
                               [&](QMessageBox* box) {
                                   completed = true;
                                   box->button(QMessageBox::Ok)->click();
                               },
                               10000);
        ASSERT_TRUE(WaitFor([&] { return completed; }, 10000));
        EXPECT_TRUE(program.Main()->isVisible()) << "the Esc pressed during the send ended the program";
    });
    // The device got the firmware and nothing after it.
    EXPECT_EQ(program.memory->BytesSentTo(0), MessageOf(program.image));
}

TEST(QtUpdatePanel, ACountedRunOfFiveAtTwentyMillisecondsArrivesInOrder) {
    QtPanelProgram program;
    program.Run([&] {
        program.SelectDevice(0);
        program.Type(res::IDC_KEY_TEXT, "5");
        program.Type(res::IDC_INTERVAL, "20");
        // Read as hexadecimal and sent as the third byte: in 0x7E0190 the low byte 90 is the
        // status, 01 the first data byte and 7E this value. Both data bytes then rise by one with
        // each message.
        program.Type(res::IDC_PARA1, "7e");
        Click(program.Control(res::IDC_CIRCLE));
        // The button is disabled for the length of the run, which is why its return to enabled
        // below serves as the end of the run.
        EXPECT_FALSE(program.Control(res::IDC_CIRCLE)->isEnabled());
        EXPECT_TRUE(program.ShortMessages().empty()) << "the first message waits one period";
        ASSERT_TRUE(WaitFor([&] { return program.Control(res::IDC_CIRCLE)->isEnabled(); }));
        // The field was set to 5 and reads 1 once the five messages are out.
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
