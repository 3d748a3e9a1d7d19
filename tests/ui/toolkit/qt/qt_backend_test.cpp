// The Qt backend on real widgets (offscreen platform), driven through QWindow input as a user
// would drive it, with a sink that records the window messages the dialog code would get.
#include "ui/toolkit/qt/qt_backend.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "res/templates/builtin_resources.h"
#include "tests/support/qt_test_support.h"
#include "ui/toolkit/qt/images_qt.h"

namespace zepo::ui::qt {
namespace {

using namespace zepo::ui::qt::testing;
using res::IDC_AUTO_SEARCH;
using res::IDC_DEVICE_LIST;
using res::IDC_OUTPUT_LABEL;
using res::IDC_RF_ON;
using res::IDC_WEB_LINK;

// Registered during static initialisation, before the tests run; googletest owns the object and
// deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Recorded {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Takes the place of the dialog code: it notes what the backend sends and lets a test supply the
// answer through onMessage.
class RecordingSink final : public WindowSink {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Paint messages come whenever the platform wants a repaint, so their number is not
        // predictable and they are not recorded. They still go to onMessage, which the painting
        // test relies on.
        if (message != WM_PAINT) {
            messages.push_back({message, wParam, lParam});
        }
        // The message is recorded before the handler runs. A handler that opens a box stays on the
        // stack while the box's loop delivers more messages, and those are then listed after the
        // one that opened it. With no handler the answer is 0.
        return onMessage ? onMessage(message, wParam, lParam) : 0;
    }
    // Returns copies in order of arrival, so a result stays valid when messages is cleared or
    // grows.
    std::vector<Recorded> Of(UINT message) const {
        std::vector<Recorded> found;
        for (const Recorded& r : messages) {
            if (r.message == message) {
                found.push_back(r);
            }
        }
        return found;
    }
    // The wParam of a command is enough for the tests: the control's id in the low word and the
    // notification code in the high word.
    std::vector<WPARAM> Commands() const {
        std::vector<WPARAM> commands;
        for (const Recorded& r : Of(WM_COMMAND)) {
            commands.push_back(r.wParam);
        }
        return commands;
    }
    std::vector<Recorded> messages;
    std::function<LRESULT(UINT, WPARAM, LPARAM)> onMessage;
};

class QtBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Created without an owner and not yet shown. Tests that need visibility, focus or mouse
        // input call Show first; the others work on the hidden window.
        main_ = backend_.CreateDialogWindow(res::ControlDialogTemplate(), res::BuiltInResources(), 0, sink_);
        ASSERT_NE(main_, 0u);
    }
    QWidget* Main() const { return backend_.WidgetOf(main_); }
    // Goes from the id to the handle to the widget, so the backend's own tables are used on the
    // way. An id shared by several controls, such as -1, does not single one out.
    QWidget* Control(int id) { return backend_.WidgetOf(backend_.GetDlgItem(main_, id)); }
    void Show() {
        backend_.ShowWindow(main_, SW_SHOW);
        // An ASSERT in this helper leaves only the helper; the test that called it goes on with
        // the failure recorded.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Main()));
        // Keys reach the window the user works in.
        Main()->activateWindow();
        ASSERT_TRUE(WaitFor([this] { return QApplication::activeWindow() == Main(); }));
    }

    std::vector<std::string> opened_;
    // The opener is replaced by one that collects the strings, so no browser is started. It writes
    // to opened_, which is declared first and therefore outlives the backend.
    QtBackend backend_{QtBackendOptions{[this](std::string_view file) { opened_.emplace_back(file); }}};
    RecordingSink sink_;
    HWND main_ = 0;
};

// Pixels of a dialog-unit coordinate with the pinned font's base units 8 x 15, rounded half up.
int X(int dialogUnits) {
    // A horizontal unit is a quarter of the base width: 8 / 4 = 2, so there is nothing to round.
    return dialogUnits * 2;
}
int Y(int dialogUnits) {
    // A vertical unit is an eighth of the base height, 15 / 8 pixels. Adding 4 before dividing
    // rounds half up: 7 units give (105 + 4) / 8 = 13, and 11 units give (165 + 4) / 8 = 21. Plain
    // division would give 20 for the second.
    return (dialogUnits * 15 + 4) / 8;
}

TEST_F(QtBackendTest, TheControlsOfTemplate102SitWhereTheirDialogUnitsSayAndShowAsTheTemplateSays) {
    // Shown first, because a child of a hidden window reports itself as not visible whatever its
    // own state is.
    Show();
    const DialogTemplate& tmpl = res::ControlDialogTemplate();
    EXPECT_EQ(Main()->size(), QSize(X(277), Y(257)));  // 554 x 482
    EXPECT_EQ(Main()->windowTitle(), QString("ZEPO-Control"));
    ASSERT_EQ(tmpl.controls.size(), 26u);
    // Direct children only: the list has widgets inside it, such as its viewport, and counting
    // those would shift every later index away from its control.
    const QList<QWidget*> children = Main()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    int placed = 0;
    for (std::size_t i = 0; i < tmpl.controls.size(); ++i) {
        const ControlTemplate& c = tmpl.controls[i];
        SCOPED_TRACE(::testing::Message() << "control #" << i + 1 << " id " << c.id);
        // Several statics share -1: the i-th child widget in creation order is control i.
        QWidget* widget = children.value(static_cast<qsizetype>(i));
        // value() gives null past the end of the list, so a control without a widget fails here
        // and is not read out of range.
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(backend_.GetDlgCtrlID(backend_.HandleOf(widget)), c.id);
        EXPECT_EQ(widget->geometry(), QRect(X(c.x), Y(c.y), X(c.cx), Y(c.cy)));
        // Checked on the widget and again through the backend, so the two views of visibility must
        // agree with the template and with each other.
        EXPECT_EQ(widget->isVisible(), c.Visible());
        EXPECT_EQ(backend_.IsWindowVisible(backend_.HandleOf(widget)), c.Visible());
        ++placed;
    }
    // Confirms that the loop went through the whole template and did not pass for want of
    // controls.
    EXPECT_EQ(placed, 26);
    // Spot checks against figures worked out by hand: 7 * 15 / 8 = 13.125, 11 * 15 / 8 = 20.6.
    EXPECT_EQ(Control(res::IDC_SET_CHANNEL)->geometry(), QRect(16, 13, 102, 21));
    EXPECT_EQ(Control(IDC_DEVICE_LIST)->geometry(), QRect(22, 103, 500, 304));
    EXPECT_EQ(qobject_cast<QPushButton*>(Control(IDC_RF_ON))->text(), QString("RF &ON"));
}

TEST_F(QtBackendTest, TheCommonDialogControlIsAPlaceholderThatShowsNothing) {
    Show();
    QWidget* placeholder = Control(res::IDC_COMMON_DIALOG);
    ASSERT_NE(placeholder, nullptr);
    // Because it covers other controls, it must let the mouse through to them and stay out of the
    // way of the keyboard focus.
    EXPECT_TRUE(placeholder->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(placeholder->focusPolicy(), Qt::NoFocus);
    // It lies over the device list: the list must look the same with and without it.
    const QImage with = Main()->grab().toImage();
    placeholder->hide();
    const QImage without = Main()->grab().toImage();
    EXPECT_EQ(with, without);
    // The placeholder does lie within the window, so the equal pictures above do not come from its
    // being placed out of sight.
    EXPECT_TRUE(Main()->rect().contains(placeholder->geometry()));
}

TEST_F(QtBackendTest, TheListIsSortedWithoutRegardToCaseAndOnlyTheUsersSelectionNotifies) {
    const HWND list = backend_.GetDlgItem(main_, IDC_DEVICE_LIST);
    for (const char* name : {"beta", "Alpha", "alpha 2", "Gamma", "ALPHA"}) {
        backend_.ListAddString(list, name);
    }
    auto* widget = qobject_cast<QListWidget*>(Control(IDC_DEVICE_LIST));
    // Alpha and ALPHA are equal without regard to case, and they stand in the order they were
    // added.
    const std::vector<std::string> expected = {"Alpha", "ALPHA", "alpha 2", "beta", "Gamma"};
    ASSERT_EQ(widget->count(), 5);
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(widget->item(row)->text().toStdString(), expected[static_cast<std::size_t>(row)]);
        EXPECT_EQ(backend_.ListGetText(list, row), expected[static_cast<std::size_t>(row)]);
    }
    Show();
    EXPECT_EQ(backend_.ListSetCurSel(list, 0), 0);
    EXPECT_EQ(widget->currentRow(), 0);
    // Selecting by call tells the dialog nothing, as with a list box of Windows; only the user's
    // own selection sends LBN_SELCHANGE.
    EXPECT_TRUE(sink_.Commands().empty());

    const WPARAM selchange = MAKEWPARAM(IDC_DEVICE_LIST, LBN_SELCHANGE);
    // Item rectangles are in the viewport's coordinates, so the viewport is the widget to click
    // and not the list around it.
    Click(widget->viewport(), widget->visualItemRect(widget->item(3)).center());
    EXPECT_EQ(backend_.ListGetCurSel(list), 3);
    EXPECT_EQ(sink_.Commands(), std::vector<WPARAM>{selchange});
    // A press on the entry already selected is a selection too.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // The wait above is longer than the double-click interval, so this press arrives as a new
    // single click.
    Click(widget->viewport(), widget->visualItemRect(widget->item(3)).center());
    EXPECT_EQ(sink_.Commands(), (std::vector<WPARAM>{selchange, selchange}));
    // The arrow key moves the selection from row 3 to row 4. That is the user's doing as well, so
    // a third command arrives.
    Key(Main(), Qt::Key_Down);
    EXPECT_EQ(backend_.ListGetCurSel(list), 4);
    EXPECT_EQ(sink_.Commands().size(), 3u);
    // Programmatic again: silent, and the widget follows.
    EXPECT_EQ(backend_.ListSetCurSel(list, 1), 1);
    EXPECT_EQ(widget->currentRow(), 1);
    // Index 9 does not exist among five entries: the call reports an error and sends no command.
    EXPECT_EQ(backend_.ListSetCurSel(list, 9), LB_ERR);
    EXPECT_EQ(sink_.Commands().size(), 3u);
}

// A single-selection list box keeps its selection when the empty part below the entries is
// clicked: the highlight always shows the device the commands go to.
TEST_F(QtBackendTest, AClickOnTheListsEmptyPartKeepsTheSelectionAndTakesTheFocus) {
    const HWND list = backend_.GetDlgItem(main_, IDC_DEVICE_LIST);
    for (const char* name : {"first", "second"}) {
        backend_.ListAddString(list, name);
    }
    auto* widget = qobject_cast<QListWidget*>(Control(IDC_DEVICE_LIST));
    Show();
    Click(widget->viewport(), widget->visualItemRect(widget->item(1)).center());
    ASSERT_EQ(backend_.ListGetCurSel(list), 1);
    // The focus is moved away so that the last check can show that the click brings it back. The
    // commands of the set-up click are cleared next for the same reason: what remains must come
    // from the click under test.
    Control(res::IDC_RF_ON)->setFocus();
    sink_.messages.clear();

    const QPoint belowTheEntries(widget->viewport()->width() / 2, widget->viewport()->height() - 5);
    // Makes sure the point really lies below the two entries; with larger rows it could hit one,
    // and the test would then check an ordinary selection.
    ASSERT_FALSE(widget->indexAt(belowTheEntries).isValid());
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    Click(widget->viewport(), belowTheEntries);
    EXPECT_EQ(backend_.ListGetCurSel(list), 1);
    EXPECT_TRUE(widget->item(1)->isSelected());
    // The count is checked besides the item, so a click that had selected something further would
    // be noticed too.
    EXPECT_EQ(widget->selectedItems().size(), 1);
    EXPECT_TRUE(sink_.Commands().empty());
    EXPECT_TRUE(widget->hasFocus());
}

// The focused list shows where the keyboard is, as a list box's dotted focus rectangle does: a
// frame in the highlighted text's colour along the current entry's edge, clear to see on the
// highlight, and not there while another control has the focus.
TEST_F(QtBackendTest, TheFocusedListFramesItsCurrentEntry) {
    const HWND list = backend_.GetDlgItem(main_, IDC_DEVICE_LIST);
    for (const char* name : {"first", "second", "third"}) {
        backend_.ListAddString(list, name);
    }
    auto* widget = qobject_cast<QListWidget*>(Control(IDC_DEVICE_LIST));
    Show();
    backend_.ListSetCurSel(list, 1);
    const QRect entry = widget->visualItemRect(widget->item(1));
    // Taken from the palette and not written as a fixed colour, so the comparison follows the
    // style in use.
    const QColor frame = widget->palette().color(QPalette::HighlightedText);
    // Pixels of the entry's top and bottom rows in the frame's colour.
    auto framePixels = [&] {
        // Only the entry's rectangle is grabbed, so row 0 of the picture is its top edge and row
        // height - 1 its bottom edge. The text between them is not looked at.
        const QImage image = widget->viewport()->grab(entry).toImage();
        int count = 0;
        for (int x = 0; x < image.width(); ++x) {
            for (int y : {0, image.height() - 1}) {
                const QColor pixel = image.pixelColor(x, y);
                // The comparison adds 1 or 0 to the count. The limit allows for blended pixels: 29
                // off in each channel makes 87 and still counts as the frame's colour, 30 off in
                // each makes 90 and does not.
                count += std::abs(pixel.red() - frame.red()) + std::abs(pixel.green() - frame.green()) +
                             std::abs(pixel.blue() - frame.blue()) <
                         90;
            }
        }
        // Dots on every other pixel of two rows make about as many hits as the entry is wide; the
        // check at the end asks for half of that.
        return count;
    };
    Control(res::IDC_RF_ON)->setFocus();
    ASSERT_TRUE(WaitFor([&] { return Control(res::IDC_RF_ON)->hasFocus(); }));
    // The entry is selected all the while, so this also shows that the highlight by itself puts
    // nothing in the frame's colour on the edge rows.
    EXPECT_EQ(framePixels(), 0);
    widget->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&] { return widget->hasFocus(); }));
    // A dotted line: every other pixel of both rows.
    EXPECT_GE(framePixels(), entry.width() / 2);
}

TEST_F(QtBackendTest, TextComesBackByteForByteEvenWhenItIsNotUtf8) {
    const HWND edit = backend_.GetDlgItem(main_, res::IDC_KEY_TEXT);
    // The byte E4 followed by t is not valid UTF-8, so a plain conversion to QString and back
    // would lose it. The escape ends at t only because t is not a hexadecimal digit; with a letter
    // from a to f there, the escape would take that in as well.
    const std::string latin1 = "Ger\xE4t 1";  // a device name from a driver that is not UTF-8
    backend_.SetWindowText(edit, latin1);
    EXPECT_EQ(backend_.GetWindowText(edit), latin1);
    const HWND list = backend_.GetDlgItem(main_, IDC_DEVICE_LIST);
    backend_.ListAddString(list, latin1);
    // A list entry has to give back its original bytes in the same way as an edit control, since
    // the widget shows only a converted text.
    EXPECT_EQ(backend_.ListGetText(list, 0), latin1);
    // Typed text wins over the text set.
    qobject_cast<QLineEdit*>(Control(res::IDC_KEY_TEXT))->setText("90 3C 60");
    EXPECT_EQ(backend_.GetWindowText(edit), "90 3C 60");
}

TEST_F(QtBackendTest, EnterEscAndF1BecomeTheDialogsCommands) {
    Show();
    // With the focus on the list, no push button takes Enter for itself, so Enter has to find the
    // default button.
    backend_.SetInitialFocus(main_);
    ASSERT_EQ(QApplication::focusWidget(), Control(IDC_DEVICE_LIST));
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // No value means that the key must cause no command at all.
        std::optional<WPARAM> command;
    };
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, MAKEWPARAM(IDOK, BN_CLICKED)},  // the hidden default button
        {Qt::Key_Enter, Qt::KeypadModifier, MAKEWPARAM(IDOK, BN_CLICKED)},
        {Qt::Key_Escape, Qt::NoModifier, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
        {Qt::Key_F1, Qt::NoModifier, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0)},
        {Qt::Key_F1, Qt::ShiftModifier, std::nullopt},
        {Qt::Key_F1, Qt::ControlModifier, std::nullopt},
    };
    for (const Case& c : cases) {
        // Cleared for each key, so that the comparison covers the commands of this one key and
        // would also show a second one.
        sink_.messages.clear();
        Key(Main(), c.key, c.modifiers);
        const std::vector<WPARAM> commands = sink_.Commands();
        if (c.command) {
            EXPECT_EQ(commands, std::vector<WPARAM>{*c.command}) << c.key;
        } else {
            EXPECT_TRUE(commands.empty()) << c.key;
        }
    }
    // Enter on a focused push button clicks that button.
    sink_.messages.clear();
    // A focused button goes before the default one: the command carries IDC_RF_ON and not IDOK.
    Control(IDC_RF_ON)->setFocus();
    Key(Main(), Qt::Key_Return);
    EXPECT_EQ(sink_.Commands(), std::vector<WPARAM>{MAKEWPARAM(IDC_RF_ON, BN_CLICKED)});
}

TEST_F(QtBackendTest, TheCloseBoxIsASystemCommandAndLeavesTheWindowToTheDialog) {
    Show();
    Main()->close();
    ASSERT_EQ(sink_.Of(WM_SYSCOMMAND).size(), 1u);
    EXPECT_EQ(sink_.Of(WM_SYSCOMMAND)[0].wParam, SC_CLOSE);
    // The sink answers 0 and does nothing, so the window must still be there. Closing is the
    // dialog's decision, and the backend only passes the request on.
    EXPECT_TRUE(Main()->isVisible());
}

TEST_F(QtBackendTest, TheMouseOverStaticsWithoutNotifyReachesTheDialogInClientCoordinates) {
    Show();
    QWidget* link = Control(IDC_WEB_LINK);
    const QPoint inside(5, 3);
    MoveTo(link, inside);
    ASSERT_FALSE(sink_.Of(WM_MOUSEMOVE).empty());
    // Moving the pointer may cause more than one message, so the last one is taken. Its position
    // is that of the label plus the point inside it, which makes it relative to the dialog and not
    // to the label.
    const Recorded move = sink_.Of(WM_MOUSEMOVE).back();
    EXPECT_EQ(GET_X_LPARAM(move.lParam), link->x() + inside.x());
    EXPECT_EQ(GET_Y_LPARAM(move.lParam), link->y() + inside.y());
    EXPECT_EQ(move.wParam, 0u);

    struct Case {
        Qt::KeyboardModifiers modifiers;
        WPARAM flags;
    };
    for (const Case& c : {Case{Qt::NoModifier, MK_LBUTTON}, Case{Qt::ShiftModifier, MK_LBUTTON | MK_SHIFT},
                          Case{Qt::ControlModifier, MK_LBUTTON | MK_CONTROL}}) {
        sink_.messages.clear();
        // Longer than the double-click interval, since the clicks hit the same spot and would
        // otherwise pair up as double-clicks.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        Click(link, inside, c.modifiers);
        ASSERT_EQ(sink_.Of(WM_LBUTTONDOWN).size(), 1u);
        EXPECT_EQ(sink_.Of(WM_LBUTTONDOWN)[0].wParam, c.flags);
        ASSERT_EQ(sink_.Of(WM_LBUTTONUP).size(), 1u);
        EXPECT_EQ(sink_.Of(WM_LBUTTONUP)[0].wParam, c.flags & ~MK_LBUTTON);  // the button is up
    }

    // The second press of a double-click arrives as WM_LBUTTONDBLCLK.
    sink_.messages.clear();
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseDClick(Main()->windowHandle(), Qt::LeftButton, Qt::NoModifier, InWindow(link, inside));
    std::vector<UINT> presses;
    for (const Recorded& r : sink_.messages) {
        // Moves are left out because how many of them come along is not the point; the order of
        // presses and releases is.
        if (r.message != WM_MOUSEMOVE) {
            presses.push_back(r.message);
        }
    }
    EXPECT_EQ(presses, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
}

TEST_F(QtBackendTest, ControlsThatTakeTheMouseKeepItFromTheDialog) {
    Show();
    for (int id : {IDC_RF_ON, IDC_OUTPUT_LABEL, IDC_DEVICE_LIST}) {
        // Cleared at each turn, so the buttons' own commands are gone by the end and the last
        // check sees only what the list did.
        sink_.messages.clear();
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QWidget* control = Control(id);
        // A list receives its mouse input in its viewport, so that is where the pointer has to go.
        QWidget* target = id == IDC_DEVICE_LIST ? qobject_cast<QListWidget*>(control)->viewport() : control;
        MoveTo(target, target->rect().center());
        Click(target);
        EXPECT_TRUE(sink_.Of(WM_LBUTTONDOWN).empty()) << id;
        EXPECT_TRUE(sink_.Of(WM_MOUSEMOVE).empty()) << id;
    }
    EXPECT_EQ(sink_.Commands(), std::vector<WPARAM>{});  // an empty list: nothing selected
}

TEST_F(QtBackendTest, TheCursorIsResetBeforeEveryMouseMessageAndTheHandlerMayReplaceIt) {
    Show();
    const HCURSOR hand = backend_.LoadCursor(*res::BuiltInResources().FindCursor(res::IDC_LINK_CURSOR));
    const HCURSOR arrow = backend_.LoadStandardCursor(IDC_ARROW);
    ASSERT_NE(hand, 0u);
    QWidget* link = Control(IDC_WEB_LINK);
    const QRect hot = link->geometry();
    sink_.onMessage = [&](UINT message, WPARAM, LPARAM lParam) -> LRESULT {
        if (message == WM_MOUSEMOVE && hot.contains(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))) {
            // SetCursor returns the cursor that was set before. Getting the arrow here, on each
            // move over the link, shows that the backend had reset it before sending the message.
            EXPECT_EQ(backend_.SetCursor(hand), arrow);
        }
        return 0;
    };
    MoveTo(link, QPoint(4, 4));
    EXPECT_EQ(Main()->cursor().shape(), Qt::BitmapCursor);
    // Shape, hot spot and size together show that the cursor was made from the resource's own
    // picture and is not one of Qt's built-in hands.
    EXPECT_EQ(Main()->cursor().hotSpot(), QPoint(12, 1));
    EXPECT_EQ(Main()->cursor().pixmap().size(), QSize(32, 32));
    // Outside the link the handler sets nothing, so the arrow comes from the reset alone. Without
    // the reset the hand would stay.
    MoveTo(Main(), QPoint(hot.left() - 20, hot.top() - 20));
    EXPECT_EQ(Main()->cursor().shape(), Qt::ArrowCursor);
    // Buttons show their own arrow, whatever the dialog's cursor is.
    EXPECT_EQ(Control(IDC_RF_ON)->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(QtBackendTest, WhileAnOwnerlessBoxIsUpTheMainDialogTakesClicksAndItsTimersTick) {
    Show();
    int boxes = 0;
    sink_.onMessage = [&](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        if (message == WM_COMMAND && LOWORD(wParam) == IDC_RF_ON) {
            // Raised before the box opens and lowered after it closes, so the counter is 1 for
            // exactly as long as the handler is inside the box.
            ++boxes;
            backend_.MessageBox(0, "device ID out of range!", "ZEPO Update Info", MB_ICONERROR);
            --boxes;
        }
        return 0;
    };
    bool clickedInside = false, tickedInside = false;
    WhenShown<QMessageBox>([](QMessageBox* box) { return box->text() == "device ID out of range!"; },
                           [&](QMessageBox* box) {
                               EXPECT_EQ(box->windowTitle(), QString("ZEPO Update Info"));
                               EXPECT_EQ(box->icon(), QMessageBox::Critical);
                               EXPECT_EQ(box->windowModality(), Qt::NonModal);
                               EXPECT_TRUE(backend_.IsWindowEnabled(main_));
                               // Set while the box's own loop is running, so a tick can only
                               // arrive if that loop serves the main dialog's timers as well.
                               backend_.SetTimer(main_, 3, 10);
                               tickedInside = WaitFor([&] { return !sink_.Of(WM_TIMER).empty(); });
                               // The command that opened the box is already recorded, so the new
                               // one is measured as an increase by one. The counter shows that the
                               // first handler had not returned when the click was handled.
                               const std::size_t before = sink_.Commands().size();
                               Click(Control(IDC_AUTO_SEARCH));
                               clickedInside = sink_.Commands().size() == before + 1 && boxes == 1;
                               box->button(QMessageBox::Ok)->click();
                           });
    // Returns only after the callback above has pressed OK, because the sink opens the box from
    // within the click.
    Click(Control(IDC_RF_ON));
    EXPECT_TRUE(tickedInside);
    EXPECT_TRUE(clickedInside);
    EXPECT_EQ(sink_.Commands().back(), MAKEWPARAM(IDC_AUTO_SEARCH, BN_CLICKED));
    EXPECT_TRUE(backend_.KillTimer(main_, 3));
    // The timer outlived the box and was removed by the call before, so there is nothing left to
    // remove.
    EXPECT_FALSE(backend_.KillTimer(main_, 3));
}

// Two ownerless boxes, the second opened from the main dialog while the first is up: both stay
// above the main dialog (transient for it, not for a hidden leader window), the second opens
// offset from the first so that they do not look like one, and when the second is dismissed the
// first, still open, gets the keyboard back rather than the main dialog.
TEST_F(QtBackendTest, OwnerlessBoxesCascadeAboveTheDialogAndTheOneStillOpenGetsTheKeyboard) {
    Show();
    int opened = 0;
    sink_.onMessage = [&](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        if (message == WM_COMMAND && LOWORD(wParam) == IDC_RF_ON) {
            // The number rises before the text is made, so the boxes are called box 1 and box 2
            // and each watcher can pick its own.
            backend_.MessageBox(0, "box " + std::to_string(++opened), "ZEPO Update Info", MB_ICONERROR);
        }
        return 0;
    };
    bool firstGotTheKeyboard = false;
    WhenShown<QMessageBox>(
        [](QMessageBox* box) { return box->text() == "box 1"; },
        [&](QMessageBox* first) {
            // Armed from within the first box's callback, before the click that opens the second.
            // The boxes are nested: that click returns only when the second is closed, and the
            // first is closed after it.
            WhenShown<QMessageBox>(
                [](QMessageBox* box) { return box->text() == "box 2"; },
                [&](QMessageBox* second) {
                    EXPECT_EQ(first->windowHandle()->transientParent(), Main()->windowHandle());
                    EXPECT_EQ(second->windowHandle()->transientParent(), Main()->windowHandle());
                    EXPECT_GT(second->x(), first->x());
                    EXPECT_GT(second->y(), first->y());
                    second->button(QMessageBox::Ok)->click();
                });
            Click(Control(IDC_RF_ON));
            // Waited for, since the window system hands over activation with a delay. The first
            // box is dismissed only after this, so the keyboard must have gone to it while it was
            // still open.
            firstGotTheKeyboard = WaitFor([&] { return QApplication::activeWindow() == first; });
            first->button(QMessageBox::Ok)->click();
        });
    Click(Control(IDC_RF_ON));
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(firstGotTheKeyboard);
}

// As Windows sizes a message box: never narrower than its caption, so the title bar shows it
// whole beside the window icon and the close button, whatever the text.
TEST_F(QtBackendTest, AMessageBoxIsAtLeastAsWideAsItsCaption) {
    Show();
    struct Case {
        const char* caption;
        const char* text;
    };
    for (const Case& c : {Case{"ZEPO Update Info", "Update Complete!"},
                          Case{"zepo-control", "Command has been sent successfully!"},
                          Case{"ZEPO Update Info: a caption much longer than the box's own text", "OK"}}) {
        SCOPED_TRACE(c.caption);
        int needed = 0, width = 0;
        WhenShown<QMessageBox>([](QMessageBox*) { return true; },
                               [&](QMessageBox* box) {
                                   QFont title = QApplication::font();
                                   title.setBold(true);
                                   const int button = box->style()->pixelMetric(QStyle::PM_TitleBarHeight);
                                   // An estimate of what the title bar needs: the caption in the
                                   // bold application font plus two squares of the title bar's
                                   // height, one for the icon and one for the close button.
                                   needed =
                                       QFontMetrics(title).horizontalAdvance(box->windowTitle()) + 2 * button;
                                   width = box->width();
                                   box->button(QMessageBox::Ok)->click();
                               });
        backend_.MessageBox(0, c.text, c.caption, MB_ICONINFORMATION);
        // Both numbers start at 0, and 0 >= 0 would pass if the callback had not run; this check
        // rules that out.
        EXPECT_GT(needed, 0);
        EXPECT_GE(width, needed);
    }
}

TEST_F(QtBackendTest, AnOwnedBoxBlocksItsOwnerButNotItsTimers) {
    Show();
    bool blockedInside = false, tickedInside = false;
    int answer = 0;
    WhenShown<QMessageBox>(
        [](QMessageBox* box) { return box->text() == "Command has been sent successfully!"; },
        [&](QMessageBox* box) {
            // Modal for its owner's window only, in contrast to the ownerless box, which is not
            // modal at all.
            EXPECT_EQ(box->windowModality(), Qt::WindowModal);
            EXPECT_FALSE(backend_.IsWindowEnabled(main_));
            backend_.SetTimer(main_, 1, 10);
            // Being disabled stops input and not timers: ticks must go on while the box is up.
            tickedInside = WaitFor([&] { return !sink_.Of(WM_TIMER).empty(); });
            Click(Control(IDC_AUTO_SEARCH));
            Key(Main(), Qt::Key_Escape);
            // The box was opened by a direct call and not by a command, so an empty list means
            // that neither the click nor Esc came through to the dialog.
            blockedInside = sink_.Commands().empty();
            box->button(QMessageBox::Ok)->click();
        });
    answer = backend_.MessageBox(main_, "Command has been sent successfully!", "qt_backend_test", MB_OK);
    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(tickedInside);
    EXPECT_TRUE(blockedInside);
    // The owner must be usable again once the call has returned.
    EXPECT_TRUE(backend_.IsWindowEnabled(main_));
    backend_.KillTimer(main_, 1);
}

TEST_F(QtBackendTest, AMainLoopEndedFromInsideABoxEndsOnceTheBoxIsGone) {
    bool boxStillUpAfterEnd = false;
    sink_.onMessage = [&](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        if (message == WM_TIMER && wParam == 7) {
            // Stopped before the box opens. The box's loop delivers timer messages too, so a timer
            // still running would open another box every 10 ms.
            backend_.KillTimer(main_, 7);
            backend_.MessageBox(0, "error", "ZEPO Update Info", MB_ICONERROR);
        }
        return 0;
    };
    WhenShown<QMessageBox>([](QMessageBox*) { return true; },
                           [&](QMessageBox* box) {
                               // Called while the box's loop still runs on top of the main one.
                               // The main loop can only note its result now; it returns once the
                               // inner loop is finished.
                               backend_.EndModalLoop(main_, IDCANCEL);
                               EXPECT_FALSE(Main()->isVisible());  // the dialog goes at once
                               // Lets events run for a moment, to see that ending the main loop
                               // does not take the box along.
                               QTest::qWait(20);
                               boxStillUpAfterEnd = box->isVisible();
                               box->button(QMessageBox::Ok)->click();
                           });
    backend_.SetTimer(main_, 7, 10);
    // Hands back the code given to EndModalLoop, although that call was made from the nested loop.
    EXPECT_EQ(backend_.RunModalLoop(main_, 0), IDCANCEL);
    EXPECT_TRUE(boxStillUpAfterEnd);
    const std::vector<Recorded> shows = sink_.Of(WM_SHOWWINDOW);
    // Only the showing was reported: hiding the dialog at its end added no second message.
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0].wParam, static_cast<WPARAM>(TRUE));
}

TEST_F(QtBackendTest, AnOwnedDialogBlocksItsOwnerUntilItEnds) {
    // A separate sink keeps the child's messages apart from the owner's. It has to outlive the
    // child window, which is destroyed at the end of the test while the sink still exists.
    RecordingSink childSink;
    const HWND child =
        backend_.CreateDialogWindow(res::SetChannelTemplate(), res::BuiltInResources(), main_, childSink);
    ASSERT_NE(child, 0u);
    Show();
    childSink.onMessage = [&](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
            // Does what a dialog's OK handler would do; without it the loop below would not
            // return.
            backend_.EndModalLoop(child, IDOK);
        }
        return 0;
    };
    bool blocked = false;
    // RunModalLoop blocks, so the steps have to be scheduled before it. They run from its own
    // loop, 50 ms later, when the child is up.
    QTimer::singleShot(50, [&] {
        Click(Control(IDC_RF_ON));
        // The click on the owner's button left no command, and the owner also reports itself as
        // disabled.
        blocked = sink_.Commands().empty() && !backend_.IsWindowEnabled(main_);
        // Enter in the edit goes to the default button, OK.
        backend_.SetFocus(backend_.GetDlgItem(child, res::IDC_CHANNEL));
        Key(backend_.WidgetOf(child), Qt::Key_Return);
    });
    EXPECT_EQ(backend_.RunModalLoop(child, main_), IDOK);
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(backend_.IsWindowEnabled(main_));
    EXPECT_EQ(backend_.WidgetOf(child)->windowModality(), Qt::WindowModal);
    // Ending the loop leaves the window in existence: its widget could still be asked above.
    // Destroying it is a separate step, after which the handle leads to no widget.
    backend_.DestroyWindow(child);
    EXPECT_EQ(backend_.WidgetOf(child), nullptr);
}

TEST_F(QtBackendTest, TheWindowMenuCarriesTheAppendedItemsAsSystemCommands) {
    const HMENU menu = backend_.GetSystemMenu(main_);
    ASSERT_NE(menu, 0u);
    // Added before the window is shown, as the dialog does with its own entries; each of the four
    // ways must then lead to the same menu.
    EXPECT_TRUE(backend_.AppendMenu(menu, MF_SEPARATOR, 0, ""));
    EXPECT_TRUE(backend_.AppendMenu(menu, MF_STRING, 0x0010, "About ZEPO_Update(&A)..."));
    Show();
    struct Way {
        const char* name;
        std::function<void()> open;
    };
    const std::vector<Way> ways = {
        {"Alt+Space", [this] { Key(Main(), Qt::Key_Space, Qt::AltModifier); }},
        {"Shift+F10", [this] { Key(Main(), Qt::Key_F10, Qt::ShiftModifier); }},
        {"the Menu key", [this] { Key(Main(), Qt::Key_Menu); }},
        {"a right click",
         [this] {
             // The point lies on the dialog's bare surface: the window is 482 pixels high and the
             // device list ends at 103 + 304 = 407. The event is sent directly to the dialog's
             // widget.
             QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 460),
                                     Main()->mapToGlobal(QPoint(300, 460)));
             QApplication::sendEvent(Main(), &event);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        sink_.messages.clear();
        // Set up before the menu is opened, because the menu holds up the call that opens it until
        // an entry is chosen or it is closed.
        WhenShown<QMenu>([](QMenu*) { return true; },
                         [](QMenu* shown) {
                             const QList<QAction*> actions = shown->actions();
                             QStringList texts;
                             for (QAction* action : actions) {
                                 texts << action->text();
                             }
                             // The system's entries come first, then the appended ones in order.
                             // The empty text is the separator, and the ampersands are mnemonics
                             // and part of the expected text.
                             EXPECT_EQ(texts, (QStringList{"Mi&nimize", "&Close\tAlt+F4", "",
                                                           "About ZEPO_Update(&A)..."}));
                             // Chosen the way a user chooses it.
                             shown->setActiveAction(actions.back());
                             QTest::keyClick(shown, Qt::Key_Return);
                         });
        // Keys go to the active window; offscreen, a closed menu does not always hand it back.
        Main()->activateWindow();
        ASSERT_TRUE(WaitFor([this] { return QApplication::activeWindow() == Main(); }));
        way.open();
        const std::vector<Recorded> commands = sink_.Of(WM_SYSCOMMAND);
        ASSERT_EQ(commands.size(), 1u);
        // The id given to AppendMenu comes back as the wParam of a system command, which is how
        // the dialog recognises its own entry.
        EXPECT_EQ(commands[0].wParam, 0x0010u);
    }
}

TEST_F(QtBackendTest, MinimiseAndRestoreAreTheSystemsOwnProcessing) {
    Show();
    EXPECT_FALSE(backend_.IsIconic(main_));
    // Handed to the default processing directly, so the sink has no part in it: the backend itself
    // must minimise the window.
    backend_.DefWindowProc(main_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    // Window states change with a delay, so the state is waited for and not read at once.
    EXPECT_TRUE(WaitFor([this] { return backend_.IsIconic(main_); }));
    backend_.DefWindowProc(main_, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(WaitFor([this] { return !backend_.IsIconic(main_); }));
    // Moving belongs to the window manager: nothing changes here.
    const QPoint before = Main()->pos();
    EXPECT_EQ(backend_.DefWindowProc(main_, WM_SYSCOMMAND, SC_MOVE, 0), 0);
    EXPECT_EQ(Main()->pos(), before);
}

TEST_F(QtBackendTest, TheProgressBarStartsEmptyAndFollowsItsMessages) {
    const HWND bar = backend_.GetDlgItem(main_, res::IDC_PROGRESS);
    auto* widget = qobject_cast<QProgressBar*>(Control(res::IDC_PROGRESS));
    EXPECT_EQ(widget->value(), 0);
    // Setting the range returns the old one, low end in the low word and high end in the high
    // word: 0 to 100 until then.
    EXPECT_EQ(backend_.ProgressMessage(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 200)), MAKELPARAM(0, 100));
    EXPECT_EQ(widget->maximum(), 200);
    // A step returns the position before it. The first returns 0, the second 10, and the bar then
    // stands at 20, so the step is 10 without having been set.
    EXPECT_EQ(backend_.ProgressMessage(bar, PBM_STEPIT, 0, 0), 0);
    EXPECT_EQ(backend_.ProgressMessage(bar, PBM_STEPIT, 0, 0), 10);
    EXPECT_EQ(widget->value(), 20);
    // Setting a position also returns the old one, here 20.
    EXPECT_EQ(backend_.ProgressMessage(bar, PBM_SETPOS, 0, 0), 20);
    EXPECT_EQ(widget->value(), 0);
}

TEST_F(QtBackendTest, FontsFromADescriptionFallBackToThePinnedFaceAndReachTheStatic) {
    LOGFONTA description{};
    // A negative height is the height of the characters without the cell's extra space, so -16
    // stands for 16 pixels, which is what the label's font shows below.
    description.lfHeight = -16;
    description.lfUnderline = 1;
    std::snprintf(description.lfFaceName, LF_FACESIZE, "%s", "Trebuchet MS");
    const HFONT font = backend_.CreateFontIndirect(description);
    ASSERT_NE(font, 0u);
    LOGFONTA made{};
    ASSERT_TRUE(backend_.GetFontDescription(font, made));
    // The description gives back the face really used, while the requested height and underline
    // are kept.
    EXPECT_STREQ(made.lfFaceName, "DejaVu Sans");
    EXPECT_EQ(made.lfHeight, -16);
    EXPECT_EQ(made.lfUnderline, 1);
    backend_.SetControlFont(backend_.GetDlgItem(main_, IDC_WEB_LINK), font, true);
    const QFont shown = Control(IDC_WEB_LINK)->font();
    EXPECT_EQ(shown.pixelSize(), 16);
    EXPECT_TRUE(shown.underline());
    // A cell height instead: the character height whose cell fits 20 pixels.
    description.lfHeight = 20;
    const HFONT byCell = backend_.CreateFontIndirect(description);
    // The label gets the new font before the first one is deleted, so the deletion does not
    // concern a font still in use.
    backend_.SetControlFont(backend_.GetDlgItem(main_, IDC_WEB_LINK), byCell, true);
    EXPECT_LE(QFontMetrics(Control(IDC_WEB_LINK)->font()).height(), 20);
    backend_.DeleteFont(font);
    // A deleted handle must no longer give a description; the result is false and not old data.
    EXPECT_FALSE(backend_.GetFontDescription(font, made));
}

TEST_F(QtBackendTest, TheFileDialogIsARealOneWithTheRequestsTitleAndFilter) {
    Show();
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath("UPDATE.BIN");
    QFile file(path);
    // The file only has to exist to be chosen, so it is created and left empty.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const FileDialogRequest request{"Select the update file for ZEPO device", "Binary File(*.BIN)|*.BIN"};
    for (bool accept : {true, false}) {
        WhenShown<QFileDialog>(
            [](QFileDialog*) { return true; },
            [&](QFileDialog* dialog) {
                EXPECT_EQ(dialog->windowTitle(), QString("Select the update file for ZEPO device"));
                // The part before the bar is the description and the part after it the pattern. A
                // lower-case pattern is added so that names written either way are listed.
                EXPECT_EQ(dialog->nameFilters(), QStringList{"Binary File(*.BIN) (*.BIN *.bin)"});
                EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
                if (accept) {
                    dialog->selectFile(path);
                    // accept() is protected in QFileDialog but public in QDialog, hence the cast.
                    // The function is virtual, so the file dialog's own version still runs.
                    static_cast<QDialog*>(dialog)->accept();  // as the Open button does
                } else {
                    dialog->reject();
                }
            });
        const std::optional<std::string> chosen = backend_.GetOpenFileName(main_, request);
        if (accept) {
            EXPECT_EQ(chosen, path.toStdString());
        } else {
            // A cancelled dialog gives no value, which the caller can tell apart from an empty
            // name.
            EXPECT_EQ(chosen, std::nullopt);
        }
    }
}

// The size is what the user checks before an update (an image is 12,696 bytes): the Size column
// shows it to the byte, and whole.
TEST_F(QtBackendTest, TheFileDialogShowsAFilesSizeToTheByteAndWhole) {
    Show();
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QFile file(directory.filePath("UPDATE.BIN"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Filled to the byte, and the number written is checked, so that the size shown later has a
    // known value to be compared with.
    ASSERT_EQ(file.write(QByteArray(12696, '\x5A')), 12696);
    file.close();
    QString shown;
    int needed = 0, column = 0;
    WhenShown<QFileDialog>([](QFileDialog*) { return true; },
                           [&](QFileDialog* dialog) {
                               dialog->setDirectory(directory.path());
                               auto* view = dialog->findChild<QTreeView*>();
                               ASSERT_NE(view, nullptr);
                               ASSERT_TRUE(view->isVisible()) << "the detail view is not the one shown";
                               QModelIndex size;
                               // The directory is read in the background, so the row may come
                               // first and its size later. The search is repeated until the size
                               // column, which is column 1, has a text.
                               EXPECT_TRUE(WaitFor([&] {
                                   const QAbstractItemModel* model = view->model();
                                   const QModelIndex parent = view->rootIndex();
                                   for (int row = 0; row < model->rowCount(parent); ++row) {
                                       if (model->index(row, 0, parent).data().toString() == "UPDATE.BIN") {
                                           size = model->index(row, 1, parent);
                                       }
                                   }
                                   return size.isValid() && !size.data().toString().isEmpty();
                               })) << "the file did not appear";
                               // If the file did not appear the index is invalid, and nothing is
                               // read from it. The dialog is rejected either way, so the blocking
                               // call below returns.
                               if (size.isValid()) {
                                   // Once the view has laid out the rows it shows.
                                   WaitFor([&] { return view->visualRect(size).isValid(); });
                                   shown = size.data().toString();
                                   // The width the cell asks for against the width its column has:
                                   // with a narrower column the text would be cut off.
                                   needed = view->sizeHintForIndex(size).width();
                                   column = view->header()->sectionSize(1);
                               }
                               dialog->reject();
                           });
    backend_.GetOpenFileName(main_, {"Select the update file for ZEPO device", "Binary File(*.BIN)|*.BIN"});
    QString digits = shown;
    // Whatever groups the digits is removed, so the check does not depend on the locale: 12,696
    // bytes becomes 12696.
    digits.remove(QRegularExpression("[^0-9]"));
    EXPECT_EQ(digits, QString("12696")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(" bytes")) << shown.toStdString();
    // Stays 0 if the callback did not get as far as measuring, in which case the comparison below
    // would hold without meaning anything.
    EXPECT_GT(needed, 0);
    EXPECT_GE(column, needed) << shown.toStdString();
}

TEST_F(QtBackendTest, WhatTheDialogPaintsInItsPaintMessageAppearsOnTheWindow) {
    const IconResource& mainIcon = *res::BuiltInResources().FindIcon(res::IDR_MAINFRAME);
    const HICON icon = backend_.LoadIcon(mainIcon);
    ASSERT_NE(icon, 0u);
    sink_.onMessage = [&](UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == WM_PAINT) {
            const HDC dc = backend_.BeginPaint(main_);
            backend_.DrawIcon(dc, 2, 2, icon);
            backend_.EndPaint(main_, dc);
        }
        return 0;
    };
    // grab() has the window painted into a picture, which sends the paint message even though the
    // dialog has not been shown.
    const QImage shown = Main()->grab(QRect(0, 0, 40, 40)).toImage();
    const QImage expected = ToQImage(mainIcon.images[1]);  // the 32 x 32 picture
    ASSERT_EQ(expected.size(), QSize(32, 32));
    // Left of the first button, which the dialog's own children cover.
    for (const QPoint p : {QPoint(8, 8), QPoint(10, 20), QPoint(4, 28)}) {
        // The icon is drawn at (2, 2), so its pixel (8, 8) is found at (10, 10) in the window. All
        // three points stay left of x = 16, where the first button begins.
        EXPECT_EQ(shown.pixelColor(p + QPoint(2, 2)).rgb(), expected.pixelColor(p).rgb())
            << p.x() << "," << p.y();
    }
    // The icon ends at 2 + 32 = 34, so (36, 36) must still have the plain background.
    EXPECT_EQ(shown.pixelColor(36, 36), Main()->palette().color(QPalette::Window));
    // Outside a paint message there is nothing to paint on, and nothing breaks.
    const HDC dc = backend_.BeginPaint(main_);
    backend_.DrawIcon(dc, 2, 2, icon);
    backend_.EndPaint(main_, dc);
}

TEST_F(QtBackendTest, ShellOpenGoesToTheInjectedOpener) {
    backend_.ShellOpen("http://www.example.com");
    // The string arrives unchanged and exactly once.
    EXPECT_EQ(opened_, std::vector<std::string>{"http://www.example.com"});
}

// What the process writes to standard error while `act` runs and up to `deadlineMs` after it,
// until a line has ended: fd 2 goes to a pipe meanwhile.
std::string StandardErrorOf(const std::function<void()>& act, int deadlineMs = 5000) {
    int ends[2];
    if (::pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    // Text still buffered from before would otherwise come out after the switch and be taken for
    // output of act.
    std::fflush(stderr);
    // Keeps the real standard error open under another number, so that it can be put back at the
    // end.
    const int saved = ::dup(2);
    ::dup2(ends[1], 2);
    ::close(ends[1]);
    act();
    std::string written;
    QElapsedTimer clock;
    clock.start();
    // The message may come after act has returned, so the loop waits for a complete line or the
    // deadline. It runs no Qt events meanwhile: what it waits for has to be written without the
    // help of the event loop.
    while (written.find('\n') == std::string::npos && clock.elapsed() < deadlineMs) {
        pollfd readable{ends[0], POLLIN, 0};
        // Waits at most 10 ms at a time, so the deadline is looked at again even if nothing
        // arrives.
        if (::poll(&readable, 1, 10) == 1) {
            char buffer[512];
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            // Zero means that no writer is left and a negative number is an error; neither will
            // bring more text.
            if (got <= 0) {
                break;
            }
            written.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // Flushed while descriptor 2 is still the pipe, so that leftovers do not turn up in the real
    // standard error.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(ends[0]);
    return written;
}

// The dialog keeps its call to the desktop unexamined; why nothing opened goes to standard
// error: no xdg-open at all, and one that ends with 3, as xdg-open does with no browser.
TEST(QtBackendShellOpen, WhyNothingOpenedGoesToStandardError) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // Copied into a string, because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The directory is empty, so the search for xdg-open finds nothing, whatever is installed on
    // the machine.
    setenv("PATH", bin.path().toUtf8().constData(), 1);
    // Made without an opener of its own, so the backend's default way to the desktop is the one
    // tried.
    QtBackend backend;
    const std::string missing = StandardErrorOf([&] { backend.ShellOpen("http://www.example.com"); });
    QFile opener(bin.filePath("xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    // The interpreter is named by its full path, so the script runs although PATH leads only to
    // this directory.
    opener.write("#!/bin/sh\nexit 3\n");
    // Closing writes the buffered text out, and a file still open for writing could not be
    // executed.
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const std::string failed = StandardErrorOf([&] { backend.ShellOpen("http://www.example.com"); });
    // Put back before the checks, so that a failure does not affect the tests that follow.
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_NE(missing.find("cannot open \"http://www.example.com\": xdg-open was not found"),
              std::string::npos)
        << missing;
    EXPECT_NE(failed.find("xdg-open ended with status 3"), std::string::npos) << failed;
    EXPECT_NE(failed.find("web browser"), std::string::npos) << failed;
}

TEST(QtBackendCreate, WithoutADisplaySaysSoInsteadOfAborting) {
    // The optional keeps a variable that was not set apart from one set to an empty string; only
    // those that had a value are set again.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        saved[name] = value == nullptr ? std::nullopt : std::optional<std::string>(value);
        unsetenv(name);
    }
    int argc = 1;
    // A writable array, since argv holds char* and not const char*. The list ends with a null
    // pointer, as for main.
    char name[] = "zepo-control";
    char* argv[] = {name, nullptr};
    std::string reason;
    const std::unique_ptr<Backend> backend = Create(argc, argv, reason);
    // Restored before the checks, since the variables belong to the whole process and later tests
    // need them.
    for (const auto& [variable, value] : saved) {
        if (value) {
            setenv(variable.c_str(), value->c_str(), 1);
        }
    }
    EXPECT_EQ(backend, nullptr);
    // rfind with position 0 looks only at the start of the text, so this asks whether the reason
    // begins with that prefix; the rest is left open.
    EXPECT_EQ(reason.rfind("no display: ", 0), 0u) << reason;
}

}  // namespace
}  // namespace zepo::ui::qt
