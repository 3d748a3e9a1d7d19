// The real program objects (CControlApp, CControlDlg) on the Qt backend with real widgets and
// the in-memory MIDI service: what a user sees and does in the main window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "res/templates/builtin_resources.h"
#include "tests/ui/control_dialog/qt_program.h"
#include "ui/about_dialog/about_dialog.h"

namespace zepo::ui::qt {
namespace {

using namespace zepo::ui::qt::testing;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

const std::vector<std::uint8_t> kRfOnFrame = {0xF0, 0x00, 0x20, 0x63, 0x00, 0x07,
                                              0x02, 0x02, 0x10, 0x6F, 0xF7};
constexpr const char* kSuccess = "Command has been sent successfully!";
constexpr const char* kOutOfRange = "device ID out of range!";

TEST(QtControlDialog, StartsWithTheSortedDeviceListAndTheTemplatesVisibleControls) {
    QtProgram program({"zepo KQ", "Alpha", "beta", "ALPHA"});
    program.Run([&] {
        QListWidget* list = program.List();
        ASSERT_EQ(list->count(), 4);
        QStringList shown;
        for (int row = 0; row < list->count(); ++row) {
            shown << list->item(row)->text();
        }
        EXPECT_EQ(shown, (QStringList{"Alpha", "ALPHA", "beta", "zepo KQ"}));
        EXPECT_EQ(list->currentRow(), 0);  // highlighted, not selected by the user
        EXPECT_EQ(program.Dialog().SelectedDeviceId, -1);
        EXPECT_EQ(QApplication::focusWidget(), list);
        for (const ControlTemplate& c : res::ControlDialogTemplate().controls) {
            if (c.id != res::IDC_STATIC) {
                EXPECT_EQ(program.Control(c.id)->isVisible(), c.Visible()) << c.id;
            }
        }
        EXPECT_FALSE(program.Control(res::IDC_UPDATE)->isEnabled());
        EXPECT_EQ(program.Main()->windowTitle(), QString("ZEPO-Control"));
        EXPECT_FALSE(program.Main()->windowIcon().isNull());
        // Ownerless boxes, windows of their own, carry the main dialog's icon too.
        EXPECT_EQ(QApplication::windowIcon().cacheKey(), program.Main()->windowIcon().cacheKey());
        // The web label is underlined in its own font; the text is the bare host name.
        auto* link = qobject_cast<QLabel*>(program.Control(res::IDC_WEB_LINK));
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->text().toStdString(), std::string(res::kWebAddress));
    });
}

TEST(QtControlDialog, RfOnSendsTheFrameAndShowsTheOwnedSuccessBox) {
    QtProgram program({"ZEPO KQ"});
    bool boxSeen = false;
    program.Run([&] {
        program.SelectDevice(0);
        ASSERT_EQ(program.Dialog().SelectedDeviceId, 0);
        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kSuccess); },
                               [&](QMessageBox* box) {
                                   boxSeen = true;
                                   EXPECT_EQ(box->windowTitle(), QString("zepo-control"));
                                   EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
                                   EXPECT_EQ(box->parentWidget(), program.Main());
                                   EXPECT_EQ(box->windowModality(), Qt::WindowModal);
                                   // The frame is out and the device closed before the box.
                                   EXPECT_EQ(program.memory->BytesSentTo(0), kRfOnFrame);
                                   EXPECT_EQ(program.memory->OpenHandleCount(), 0);
                                   // The owner takes no click meanwhile.
                                   Click(program.Control(res::IDC_RF_OFF));
                                   box->button(QMessageBox::Ok)->click();
                               });
        Click(program.Control(res::IDC_RF_ON));
    });
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(program.memory->BytesSentTo(0), kRfOnFrame);  // RF OFF was not clicked through
}

TEST(QtControlDialog, WhileAnOwnerlessErrorBoxIsUpTheMainDialogStillTakesClicks) {
    QtProgram program({"ZEPO KQ"});
    bool errorSeen = false, successSeen = false;
    program.Run([&] {
        WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kOutOfRange); },
                               [&](QMessageBox* error) {
                                   errorSeen = true;
                                   EXPECT_EQ(error->windowTitle(), QString("ZEPO Update Info"));
                                   EXPECT_EQ(error->icon(), QMessageBox::Critical);
                                   EXPECT_EQ(error->parentWidget(), nullptr);
                                   // From inside the error box's loop: select, then send.
                                   program.SelectDevice(0);
                                   EXPECT_EQ(program.Dialog().SelectedDeviceId, 0);
                                   WhenShown<QMessageBox>(
                                       [](QMessageBox* box) { return HasText(box, kSuccess); },
                                       [&](QMessageBox* success) {
                                           successSeen = true;
                                           success->button(QMessageBox::Ok)->click();
                                       });
                                   Click(program.Control(res::IDC_RF_ON));
                                   EXPECT_TRUE(error->isVisible());
                                   error->button(QMessageBox::Ok)->click();
                               });
        Click(program.Control(res::IDC_RF_ON));  // no device selected yet
    });
    EXPECT_TRUE(errorSeen);
    EXPECT_TRUE(successSeen);
    EXPECT_EQ(program.memory->BytesSentTo(0), kRfOnFrame);
}

TEST(QtControlDialog, TheCursorOverTheLinkIsTheHandAndAPlainClickOpensTheAddress) {
    QtProgram program({"ZEPO KQ"});
    program.Run([&] {
        QWidget* link = program.Control(res::IDC_WEB_LINK);
        const CRect hot = program.Dialog().LinkRect;
        ASSERT_EQ(hot.left, link->x());
        ASSERT_EQ(hot.Width(), link->width());
        MoveTo(program.Main(), QPoint(hot.left + 1, hot.top + 1));
        const QCursor cursor = program.Main()->cursor();
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
        EXPECT_EQ(cursor.hotSpot(), QPoint(12, 1));
        EXPECT_EQ(cursor.pixmap().size(), QSize(32, 32));
        // On the rectangle's own left column: not on the link.
        MoveTo(program.Main(), QPoint(hot.left, hot.top + 2));
        EXPECT_EQ(program.Main()->cursor().shape(), Qt::ArrowCursor);

        QTest::qWait(QApplication::doubleClickInterval() + 50);
        Click(program.Main(), QPoint(hot.left + 2, hot.top + 2), Qt::ShiftModifier);
        EXPECT_TRUE(program.opened.empty());
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        // Left of the right-aligned text, still inside the label.
        Click(program.Main(), QPoint(hot.left + 2, hot.top + 2));
        EXPECT_EQ(program.opened, std::vector<std::string>{"http://" + std::string(res::kWebAddress)});
    });
}

bool Titled(QWidget* window, const char* title) {
    return window->windowTitle() == QString::fromUtf8(title);
}

std::vector<std::uint8_t> ChannelFrame(std::uint8_t parameter) {
    return {0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, parameter, 0xF7};
}

void DismissSuccessBox(bool& seen) {
    WhenShown<QMessageBox>([](QMessageBox* box) { return HasText(box, kSuccess); },
                           [&seen](QMessageBox* box) {
                               seen = true;
                               box->button(QMessageBox::Ok)->click();
                           });
}

TEST(QtControlDialog, SetChannelAsksInAModalChildDialogAndSendsWhatWasConfirmed) {
    struct Case {
        const char* typed;  // nullptr: Esc instead of OK
        std::uint8_t parameter;
    };
    for (const Case& c : {Case{"12", 0x0C}, Case{nullptr, 0x16}}) {
        SCOPED_TRACE(c.typed == nullptr ? "Esc" : c.typed);
        QtProgram program({"ZEPO KQ"});
        bool dialogSeen = false, successSeen = false;
        program.Run([&] {
            program.SelectDevice(0);
            WhenShown<QWidget>(
                [](QWidget* window) { return Titled(window, "Set Channel"); },
                [&](QWidget* dialog) {
                    dialogSeen = true;
                    EXPECT_EQ(dialog->parentWidget(), program.Main());
                    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
                    auto* edit = dialog->findChild<QLineEdit*>();
                    ASSERT_NE(edit, nullptr);
                    EXPECT_EQ(edit->text(), QString("32"));
                    ASSERT_TRUE(WaitFor([dialog] { return QApplication::activeWindow() == dialog; }));
                    EXPECT_EQ(QApplication::focusWidget(), edit);
                    DismissSuccessBox(successSeen);
                    if (c.typed != nullptr) {
                        edit->selectAll();
                        QTest::keyClicks(edit, c.typed);
                        Key(dialog, Qt::Key_Return);  // the default button, OK
                    } else {
                        Key(dialog, Qt::Key_Escape);
                    }
                });
            Click(program.Control(res::IDC_SET_CHANNEL));
        });
        EXPECT_TRUE(dialogSeen);
        EXPECT_TRUE(successSeen);
        EXPECT_EQ(program.memory->BytesSentTo(0), ChannelFrame(c.parameter));
    }
}

TEST(QtControlDialog, AWrongChannelGetsThePromptAndTheDialogStaysOpen) {
    QtProgram program({"ZEPO KQ"});
    bool promptSeen = false, successSeen = false;
    program.Run([&] {
        program.SelectDevice(0);
        WhenShown<QWidget>(
            [](QWidget* window) { return Titled(window, "Set Channel"); },
            [&](QWidget* dialog) {
                ASSERT_TRUE(WaitFor([dialog] { return QApplication::activeWindow() == dialog; }));
                auto* edit = dialog->findChild<QLineEdit*>();
                WhenShown<QMessageBox>([](QMessageBox* box) { return box->text().contains("64"); },
                                       [&](QMessageBox* prompt) {
                                           promptSeen = true;
                                           EXPECT_EQ(prompt->icon(), QMessageBox::Warning);
                                           prompt->button(QMessageBox::Ok)->click();
                                       });
                edit->selectAll();
                QTest::keyClicks(edit, "65");
                Key(dialog, Qt::Key_Return);
                // Back in the dialog, nothing sent; then a good value.
                EXPECT_TRUE(dialog->isVisible());
                EXPECT_TRUE(program.memory->BytesSentTo(0).empty());
                EXPECT_EQ(edit->selectedText(), QString("65"));
                DismissSuccessBox(successSeen);
                QTest::keyClicks(edit, "64");
                Key(dialog, Qt::Key_Return);
            });
        Click(program.Control(res::IDC_SET_CHANNEL));
    });
    EXPECT_TRUE(promptSeen);
    EXPECT_TRUE(successSeen);
    EXPECT_EQ(program.memory->BytesSentTo(0), ChannelFrame(0x40));
}

TEST(QtControlDialog, TheWindowMenuOpensTheAboutBox) {
    QtProgram program({"ZEPO KQ"});
    bool aboutSeen = false;
    program.Run([&] {
        WhenShown<QMenu>([](QMenu*) { return true; },
                         [](QMenu* menu) {
                             const QList<QAction*> actions = menu->actions();
                             ASSERT_FALSE(actions.isEmpty());
                             EXPECT_EQ(actions.back()->text(), QString("About ZEPO_Update(&A)..."));
                             menu->setActiveAction(actions.back());
                             QTest::keyClick(menu, Qt::Key_Return);
                         });
        WhenShown<QWidget>(
            [](QWidget* window) { return Titled(window, "About ZEPO_KQ_UPDATE"); },
            [&](QWidget* about) {
                aboutSeen = true;
                EXPECT_EQ(about->windowModality(), Qt::WindowModal);
                EXPECT_FALSE(program.backend.IsWindowEnabled(program.app->m_pMainWnd->GetSafeHwnd()));
                // The template's first control is the icon static: icon 128 at the icon size.
                const QList<QLabel*> labels = about->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
                ASSERT_FALSE(labels.isEmpty());
                EXPECT_EQ(labels.front()->pixmap().size(), QSize(32, 32));
                // The MIDI line is in the text column, under the version, and its longest
                // sentence wraps within the box.
                const HWND line =
                    program.backend.GetDlgItem(program.backend.HandleOf(about), res::IDC_ABOUT_MIDI_SERVICE);
                auto* lineLabel = qobject_cast<QLabel*>(program.backend.WidgetOf(line));
                ASSERT_NE(lineLabel, nullptr);
                ASSERT_GE(labels.size(), 2);
                EXPECT_EQ(lineLabel->x(), labels[1]->x());
                program.backend.SetWindowText(
                    line, CAboutDlg::MidiServiceText(midi::NoService("ALSA sequencer not available")));
                EXPECT_TRUE(lineLabel->wordWrap());
                EXPECT_LE(lineLabel->geometry().right(), about->width());
                EXPECT_LE(lineLabel->heightForWidth(lineLabel->width()), lineLabel->height());
                Key(about, Qt::Key_Return);
            });
        Key(program.Main(), Qt::Key_Space, Qt::AltModifier);
    });
    EXPECT_TRUE(aboutSeen);
}

TEST(QtControlDialog, EscEndsTheProgram) {
    QtProgram program({"ZEPO KQ"});
    bool ended = false;
    program.Run([&] {
        Key(program.Main(), Qt::Key_Escape);
        ended = true;
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(program.app->LastDialogResult(), IDCANCEL);
    EXPECT_EQ(program.app->m_pMainWnd, nullptr);
}

}  // namespace
}  // namespace zepo::ui::qt
