// Pure helpers of the Qt backend: MulDiv, base units, dialog-unit geometry, pinned fonts and the
// display check.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <map>
#include <string>

#include "ui/toolkit/qt/dialog_units.h"
#include "ui/toolkit/qt/display.h"
#include "ui/toolkit/qt/fonts.h"
#include "ui/toolkit/qt/widgets.h"

namespace zepo::ui::qt {
namespace {

// Checks the Qt backend's arithmetic and lookups by value, and its start-up failure by the way a
// process ends. The rounding, dialog-unit, mouse-flag and display tests work on plain values and
// need no application object. The font tests share one QApplication, which their fixture makes
// before the first of them and deletes after the last. The death test changes the environment and
// starts Qt for itself, so it runs in a child process where neither the variables nor the exit can
// touch the other tests.
struct MulDivCase {
    int number, numerator, denominator, expected;
};

TEST(MulDiv, RoundsHalfAwayFromZeroAndRefusesWhatDoesNotFit) {
    const MulDivCase cases[] = {
        {257, 15, 8, 482},  // 481.875
        {7, 15, 8, 13},     // 13.125
        {12, 15, 8, 23},    // 22.5 rounds up
        {-12, 15, 8, -23},  // and away from zero when negative
        {12, -15, 8, -23},      {-12, 15, -8, 23}, {0, 15, 8, 0}, {5, 1, 0, -1},  // no denominator
        {0x7FFFFFFF, 4, 1, -1},                                                   // result outside int
        {10, 96, 72, 13},                                                         // 10 pt at 96 dpi
        {9, 96, 72, 12},
    };
    for (const MulDivCase& c : cases) {
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
    }
}

TEST(DialogToPixels, ScalesEachCoordinateOnItsOwn) {
    const BaseUnits base{8, 15};
    // x, width by 8/4; y, height by 15/8, each rounded: 55*15/8 = 103.125, 162*15/8 = 303.75.
    EXPECT_EQ(DialogToPixels(QRect(11, 55, 250, 162), base), QRect(22, 103, 500, 304));
    // 7*15/8 = 13.125 and 11*15/8 = 20.625: the separate rounding is visible here.
    EXPECT_EQ(DialogToPixels(QRect(8, 7, 51, 11), base), QRect(16, 13, 102, 21));
    // A size scales like a rectangle's width and height: 277*8/4 = 554, and 257*15/8 = 481.875
    // gives 482.
    EXPECT_EQ(DialogToPixels(QSize(277, 257), base), QSize(554, 482));
    // The width shows that sizes are scaled themselves, not taken from scaled edges: 3*6/4 = 4.5
    // gives 5, while the right edge 4*6/4 = 6 less the left edge 2 would give 4.
    EXPECT_EQ(DialogToPixels(QRect(1, 1, 3, 3), BaseUnits{6, 13}), QRect(2, 2, 5, 5));
}

class QtFonts : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // QApplication keeps a reference to argc and uses argv for its whole life, so these have
        // to be static rather than locals of this call.
        static int argc = 1;
        static char name[] = "qt_helpers_test";
        static char* argv[] = {name, nullptr};
        // A process may hold only one application object. If one exists already, app_ stays null
        // and the teardown deletes nothing.
        if (QApplication::instance() == nullptr) {
            app_ = new QApplication(argc, argv);
        }
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static QApplication* app_;
};
QApplication* QtFonts::app_ = nullptr;

TEST_F(QtFonts, MissingFacesFallBackToThePinnedOne) {
    // Asserted first, because every expectation below compares with this family and would mean
    // little if it were not installed.
    ASSERT_TRUE(QFontDatabase::hasFamily(kPinnedFamily)) << "fonts-dejavu-core is missing";
    EXPECT_EQ(PinnedFamily("Trebuchet MS"), kPinnedFamily);
    EXPECT_EQ(PinnedFamily("No Such Face Anywhere"), kPinnedFamily);
    EXPECT_EQ(PinnedFamily(""), kPinnedFamily);
    EXPECT_EQ(PinnedFamily(kPinnedFamily), kPinnedFamily);
}

TEST_F(QtFonts, TheMainDialogFontGivesBaseUnitsEightByFifteen) {
    const QFont font = DialogFont("Trebuchet MS", 10);
    // QFontInfo tells which font Qt really matched; QFont::family() would only repeat the name
    // that was asked for.
    EXPECT_EQ(QFontInfo(font).family(), kPinnedFamily);
    // 10 points at 96 dpi are 10*96/72 = 13.33, so 13 pixels.
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_EQ(BaseUnitsOf(font), (BaseUnits{8, 15}));
}

TEST(MouseKeyFlags, AreTheMouseMessagesFlagsFromQtsButtonsAndModifiers) {
    struct Case {
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        UINT flags;
    };
    // The flags are bits that add up: left 1, right 2, Shift 4, Control 8, middle 0x10. Left with
    // Shift is therefore 1 + 4 = 5.
    const Case cases[] = {
        {Qt::LeftButton, Qt::NoModifier, 0x0001},
        {Qt::LeftButton, Qt::ShiftModifier, 0x0005},
        {Qt::LeftButton | Qt::RightButton, Qt::NoModifier, 0x0003},
        {Qt::LeftButton, Qt::ControlModifier, 0x0009},
        {Qt::MiddleButton, Qt::NoModifier, 0x0010},
        {Qt::NoButton, Qt::AltModifier, 0x0000},  // Alt has no flag
        {Qt::NoButton, Qt::NoModifier, 0x0000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MouseKeyFlags(c.buttons, c.modifiers), c.flags) << c.flags;
    }
}

TEST(NoDisplayReason, OnlyWhenNothingNamesAPlatformOrDisplay) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool displayMissing;
    };
    const Case cases[] = {
        {{}, true},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, true},
        {{{"HOME", "/root"}}, true},
        {{{"DISPLAY", ":0"}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, false},
    };
    for (const Case& c : cases) {
        // The lookup is handed in, so the cases need not touch the process environment. Like
        // getenv, it answers null for an absent name and an empty string for one set to nothing;
        // both count as not named.
        const std::string reason = NoDisplayReason([&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(!reason.empty(), c.displayMissing) << reason;
        if (c.displayMissing) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test.
            EXPECT_EQ(reason.rfind("no display: ", 0), 0u) << reason;
        }
    }
}

}  // namespace
}  // namespace zepo::ui::qt

namespace zepo::ui::qt {
namespace {

void StartQtOnAnUnreachableDisplay() {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", ":9999", 1);
    // Leaves DISPLAY as the only display named, so the failure has to be about that one.
    unsetenv("WAYLAND_DISPLAY");
    static int argc = 1;
    static char name[] = "zepo-control";
    static char* argv[] = {name, nullptr};
    // The application is static so that it is not destroyed on leaving the lambda; argc and argv
    // are static too and need no capture.
    WithPlatformFailureAsExit([] { static QApplication app(argc, argv); });
    // Reached only if Qt did start. Status 0 then differs from the expected 1 and the test fails.
    std::exit(0);
}

// A display that is named but cannot be reached: Qt's platform plugin gives up with a fatal
// message, which must end the program with status 1 and say so, never abort.
TEST(PlatformFailureDeathTest, AnUnreachableDisplayEndsWithStatusOneAndSaysSo) {
    // In this style the child runs the test binary afresh, so it inherits no threads or
    // application object from the font tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartQtOnAnUnreachableDisplay(), ::testing::ExitedWithCode(1),
                "no display: DISPLAY=:9999 cannot be opened");
}

}  // namespace
}  // namespace zepo::ui::qt
