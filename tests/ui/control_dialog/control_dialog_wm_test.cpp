// The program on a real X display managed by a real window manager (scripts/with-xvfb and
// scripts/with-window-manager): what only a window manager gives a window, read back from the
// window manager itself (the actions it allows on each window), and clicks and keys made through
// the X server (xdotool), so that the window manager sees them as it sees a user's.
//
// With ZEPO_SCREENSHOTS=DIR each test also leaves pictures of the whole screen in DIR.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "res/templates/builtin_resources.h"
#include "tests/ui/control_dialog/panel_update_support.h"
#include "tests/ui/control_dialog/qt_program.h"

namespace zepo::ui::qt {
namespace {

using namespace zepo::ui::qt::testing;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr const char* kSuccess = "Command has been sent successfully!";
constexpr const char* kOutOfRange = "device ID out of range!";

bool Titled(const QWidget* window, const char* title) {
    return window->windowTitle() == QString::fromUtf8(title);
}

// Runs a helper program to its end; false when it failed or did not end within 10 s.
bool RunTool(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        ADD_FAILURE() << program.toStdString() << " did not end";
        return false;
    }
    if (output != nullptr) {
        *output = QString::fromUtf8(process.readAllStandardOutput());
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The actions the window manager allows on `window` (_NET_WM_ALLOWED_ACTIONS), without the
// _NET_WM_ACTION_ prefix; empty until it has managed the window.
QStringList AllowedActions(const QWidget* window) {
    QString output;
    if (!RunTool("xprop", {"-id", QString::number(window->winId()), "_NET_WM_ALLOWED_ACTIONS"}, &output)) {
        return {};
    }
    const qsizetype equals = output.indexOf(u'=');
    if (equals < 0) {
        return {};
    }
    QStringList actions;
    for (QString action : output.mid(equals + 1).split(u',', Qt::SkipEmptyParts)) {
        action = action.trimmed();
        actions << action.remove(QStringLiteral("_NET_WM_ACTION_"));
    }
    return actions;
}

// Checks what the window manager lets the user do with `window`: close and move it, minimise it
// only when `minimise`, never maximise or resize it (every window here is of a fixed size).
void ExpectButtons(const QWidget* window, bool minimise) {
    SCOPED_TRACE(window->windowTitle().toStdString());
    QStringList actions;
    ASSERT_TRUE(WaitFor([&] { return !(actions = AllowedActions(window)).isEmpty(); }))
        << "the window manager did not manage the window";
    EXPECT_TRUE(actions.contains("CLOSE")) << actions.join(' ').toStdString();
    EXPECT_EQ(actions.contains("MINIMIZE"), minimise) << actions.join(' ').toStdString();
    EXPECT_FALSE(actions.contains("MAXIMIZE_HORZ") || actions.contains("MAXIMIZE_VERT"))
        << actions.join(' ').toStdString();
    EXPECT_FALSE(actions.contains("RESIZE")) << actions.join(' ').toStdString();
}

// A click and a key through the X server, as a user makes them.
void RealClick(const QWidget* widget, QPoint local) {
    const QPoint global = widget->mapToGlobal(local);
    ASSERT_TRUE(RunTool("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y())}));
    QTest::qWait(100);  // the pointer's arrival before the press, as a hand makes it
    ASSERT_TRUE(RunTool("xdotool", {"click", "1"}));
}
// The window that has the keyboard, as the X server says.
WId XFocus() {
    QString output;
    return RunTool("xdotool", {"getwindowfocus"}, &output) ? output.trimmed().toULongLong() : 0;
}
void RealKey(const char* key) {
    ASSERT_TRUE(RunTool("xdotool", {"key", key}));
}

void DismissAnySuccessBox() {
    WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kSuccess); },
                           [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
}

// The whole screen as a picture in ZEPO_SCREENSHOTS, once the window manager has drawn.
void Screenshot(const char* name) {
    const char* directory = std::getenv("ZEPO_SCREENSHOTS");
    if (directory == nullptr) {
        return;
    }
    QTest::qWait(400);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(screen.save(QDir(directory).filePath(QString::fromUtf8(name) + ".png")));
}

TEST(WindowManager, EachWindowHasTheButtonsOfItsKind) {
    QtProgram program({"ZEPO KQ"});
    bool successSeen = false, setChannelSeen = false, aboutSeen = false, errorSeen = false;
    program.Run([&] {
        Screenshot("start");
        ExpectButtons(program.Main(), true);
        // An ownerless box: no device chosen yet.
        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kOutOfRange); },
                               [&](QMessageBox* box) {
                                   errorSeen = true;
                                   ExpectButtons(box, false);
                                   box->button(QMessageBox::Ok)->click();
                               });
        Click(program.Control(res::IDC_RF_ON));
        program.SelectDevice(0);
        // An owned box.
        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kSuccess); },
                               [&](QMessageBox* box) {
                                   successSeen = true;
                                   Screenshot("success-box");
                                   ExpectButtons(box, false);
                                   box->button(QMessageBox::Ok)->click();
                               });
        Click(program.Control(res::IDC_RF_ON));
        // The owned dialogs.
        WhenShown<QWidget>([](QWidget* window) { return Titled(window, "Set Channel"); },
                           [&](QWidget* dialog) {
                               setChannelSeen = true;
                               Screenshot("set-channel");
                               ExpectButtons(dialog, false);
                               DismissAnySuccessBox();
                               Key(dialog, Qt::Key_Escape);
                           });
        Click(program.Control(res::IDC_SET_CHANNEL));
        WhenShown<QMenu>([](QMenu*) { return true; },
                         [](QMenu* menu) {
                             menu->setActiveAction(menu->actions().back());
                             QTest::keyClick(menu, Qt::Key_Return);
                         });
        WhenShown<QWidget>([](QWidget* window) { return Titled(window, "About ZEPO_KQ_UPDATE"); },
                           [&](QWidget* about) {
                               aboutSeen = true;
                               Screenshot("about");
                               ExpectButtons(about, false);
                               Key(about, Qt::Key_Return);
                           });
        // The window menu's key is the active window's: once the window manager has handed the
        // keyboard back from the closed dialog.
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == program.Main(); }));
        Key(program.Main(), Qt::Key_F10, Qt::ShiftModifier);
    });
    EXPECT_TRUE(errorSeen);
    EXPECT_TRUE(successSeen);
    EXPECT_TRUE(setChannelSeen);
    EXPECT_TRUE(aboutSeen);
}

// With `owned` up, a real click on the main dialog's list, away from `owned`; true when `owned`
// has the keyboard afterwards. The window manager gives the clicked main dialog the keyboard
// first, which Qt reports; Windows activates the owned window instead. Then `key`, as the user
// presses it, must answer `owned` (`fallback` ends it otherwise, so the run goes on).
bool ClickOwnerThenAnswer(const QtProgram& program, QWidget* owned, const char* key,
                          const std::function<void()>& fallback) {
    EXPECT_TRUE(WaitFor([owned] { return XFocus() == owned->winId(); }))
        << "the window never had the keyboard";
    std::vector<QWindow*> focused;
    const QMetaObject::Connection watch =
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged,
                         [&focused](QWindow* window) { focused.push_back(window); });
    RealClick(program.List()->viewport(), QPoint(20, 200));
    EXPECT_TRUE(WaitFor([&] {
        return std::find(focused.begin(), focused.end(), program.Main()->windowHandle()) != focused.end();
    })) << "the click did not reach the main dialog";
    QObject::disconnect(watch);
    const bool hasKeyboard = WaitFor([owned] { return XFocus() == owned->winId(); });
    RealKey(key);
    EXPECT_TRUE(WaitFor([owned] { return !owned->isVisible(); })) << key << " did not answer the window";
    if (owned->isVisible()) {
        fallback();
    }
    return hasKeyboard;
}

TEST(WindowManager, AClickOnTheOwnerOfAnOpenBoxGivesTheBoxTheKeyboard) {
    QtProgram program({"ZEPO KQ"});
    bool boxSeen = false, boxHadTheKeyboard = false;
    program.Run([&] {
        program.SelectDevice(0);
        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kSuccess); },
                               [&](QMessageBox* box) {
                                   boxSeen = true;
                                   boxHadTheKeyboard = ClickOwnerThenAnswer(program, box, "Return", [box] {
                                       box->button(QMessageBox::Ok)->click();
                                   });
                               });
        Click(program.Control(res::IDC_RF_ON));
    });
    EXPECT_TRUE(boxSeen);
    EXPECT_TRUE(boxHadTheKeyboard);
}

// The same for the owned dialogs: Set Channel (Esc dismisses it, and the frame with 0x16 goes
// out, with its success box) and About (Enter is its OK).
TEST(WindowManager, AClickOnTheOwnerOfAnOpenDialogGivesTheDialogTheKeyboard) {
    QtProgram program({"ZEPO KQ"});
    bool setChannelHadTheKeyboard = false, aboutHadTheKeyboard = false;
    program.Run([&] {
        program.SelectDevice(0);
        WhenShown<QWidget>([](QWidget* window) { return Titled(window, "Set Channel"); },
                           [&](QWidget* dialog) {
                               setChannelHadTheKeyboard = ClickOwnerThenAnswer(
                                   program, dialog, "Escape", [dialog] { Key(dialog, Qt::Key_Escape); });
                               // The frame goes out once the dialog's loop has ended, after this.
                               DismissAnySuccessBox();
                           });
        Click(program.Control(res::IDC_SET_CHANNEL));
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == program.Main(); }));
        WhenShown<QMenu>([](QMenu*) { return true; },
                         [](QMenu* menu) {
                             menu->setActiveAction(menu->actions().back());
                             QTest::keyClick(menu, Qt::Key_Return);
                         });
        WhenShown<QWidget>([](QWidget* window) { return Titled(window, "About ZEPO_KQ_UPDATE"); },
                           [&](QWidget* about) {
                               aboutHadTheKeyboard = ClickOwnerThenAnswer(
                                   program, about, "Return", [about] { Key(about, Qt::Key_Return); });
                           });
        Key(program.Main(), Qt::Key_F10, Qt::ShiftModifier);
    });
    EXPECT_TRUE(setChannelHadTheKeyboard);
    EXPECT_TRUE(aboutHadTheKeyboard);
    EXPECT_EQ(program.memory->BytesSentTo(0),
              (std::vector<std::uint8_t>{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x16, 0xF7}));
}

TEST(WindowManager, TwoOwnerlessBoxesCascade) {
    QtProgram program({"ZEPO KQ"});
    int seen = 0;
    program.Run([&] {
        WhenShown<QMessageBox>(
            [](QMessageBox* box) { return HasText(box, kOutOfRange); },
            [&](QMessageBox* first) {
                ++seen;
                WhenShown<QMessageBox>(
                    [first](QMessageBox* box) { return box != first && HasText(box, kOutOfRange); },
                    [&](QMessageBox* second) {
                        ++seen;
                        ASSERT_TRUE(WaitFor([second] { return QApplication::activeWindow() == second; }));
                        Screenshot("two-error-boxes");
                        EXPECT_GT(second->frameGeometry().x(), first->frameGeometry().x());
                        EXPECT_GT(second->frameGeometry().y(), first->frameGeometry().y());
                        second->button(QMessageBox::Ok)->click();
                    });
                Click(program.Control(res::IDC_RF_OFF));
                first->button(QMessageBox::Ok)->click();
            });
        Click(program.Control(res::IDC_RF_ON));
    });
    EXPECT_EQ(seen, 2);
}

// The update's boxes are ownerless: each one has the keyboard once the window manager has
// shown it, so the user's Enter answers it, and the progress runs on the dialog between them.
TEST(WindowManager, TheUpdatesBoxesTakeTheKeyboardAndTheProgressRunsBetweenThem) {
    QtProgram program({"ZEPO KQ"});
    const std::vector<std::uint8_t> image = ui::testing::TestImage();
    bool warned = false, completed = false;
    int positionSeen = 0;
    program.Run([&] {
        CControlDlg::UpdateSupplies supplies = CControlDlg::DefaultUpdateSupplies();
        supplies.builtInImage = image;
        program.Dialog().SetUpdateSupplies(std::move(supplies));
        // The Update button shown, as a build that shows it would.
        program.backend.ShowWindow(program.backend.GetDlgItem(program.Window(), res::IDC_UPDATE), SW_SHOW);
        auto* bar = qobject_cast<QProgressBar*>(program.Control(res::IDC_PROGRESS));
        ASSERT_NE(bar, nullptr);
        program.SelectDevice(0);
        const auto answerWithEnter = [](QMessageBox* box) {
            EXPECT_TRUE(WaitFor([box] { return XFocus() == box->winId(); }))
                << box->text().toStdString() << ": the box does not have the keyboard";
            RealKey("Return");
            EXPECT_TRUE(WaitFor([box] { return !box->isVisible(); }));
            if (box->isVisible()) {
                box->button(QMessageBox::Ok)->click();  // so the run goes on
            }
        };
        WhenShown<QMessageBox>([](QMessageBox* box) { return box->text().startsWith("Don't turn off"); },
                               [&](QMessageBox* box) {
                                   warned = true;
                                   answerWithEnter(box);
                               });
        Click(program.Control(res::IDC_UPDATE));
        EXPECT_EQ(program.memory->BytesSentTo(0), ui::testing::MessageOf(image));
        EXPECT_TRUE(WaitFor([bar] { return bar->isVisible() && bar->value() >= 100; }));
        positionSeen = bar->value();
        Screenshot("update-progress");
        WhenShown<QMessageBox>([](QMessageBox* box) { return box->text() == "Update Complete!"; },
                               [&](QMessageBox* box) {
                                   completed = true;
                                   answerWithEnter(box);
                               });
        EXPECT_TRUE(WaitFor([&] { return completed && !bar->isVisible(); }, 10000));
    });
    EXPECT_TRUE(warned);
    EXPECT_TRUE(completed);
    EXPECT_GE(positionSeen, 100);
}

}  // namespace
}  // namespace zepo::ui::qt
