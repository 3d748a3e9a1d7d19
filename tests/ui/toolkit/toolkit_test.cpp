// The toolkit core's own rules: list box order, progress answers, timer limits, the integer
// exchange, key translation, dialog units, the application title and the desktop opener.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "res/templates/builtin_resources.h"
#include "ui/toolkit/backend.h"
#include "ui/toolkit/cdialog.h"
#include "ui/toolkit/control_models.h"
#include "ui/toolkit/cwinapp.h"
#include "ui/toolkit/shell_open.h"

namespace zepo::ui {
namespace {

TEST(ListBoxModel, SortedIgnoringCaseAndEqualNamesKeepTheirOrder) {
    ListBoxModel list(true);
    EXPECT_EQ(list.AddString("beta"), 0);
    EXPECT_EQ(list.AddString("Alpha"), 0);
    EXPECT_EQ(list.AddString("alpha"), 1);  // after the equal one already there
    EXPECT_EQ(list.AddString("Gamma"), 3);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"Alpha", "alpha", "beta", "Gamma"}));
}

TEST(ListBoxModel, UnsortedAppendsAndSelectionFollowsInsertions) {
    ListBoxModel sorted(true);
    sorted.AddString("m");
    EXPECT_EQ(sorted.SetCurSel(0), 0);
    sorted.AddString("a");  // goes before the selected entry
    EXPECT_EQ(sorted.CurSel(), 1);
    EXPECT_EQ(sorted.SetCurSel(5), LB_ERR);
    EXPECT_EQ(sorted.CurSel(), LB_ERR);
    ListBoxModel unsorted(false);
    unsorted.AddString("z");
    unsorted.AddString("a");
    EXPECT_EQ(unsorted.Items(), (std::vector<std::string>{"z", "a"}));
    EXPECT_FALSE(unsorted.Text(2).has_value());
}

TEST(ProgressBarModel, StepItAnswersThePreviousPositionWithTheDefaultStep) {
    ProgressBarModel bar;
    EXPECT_EQ(bar.Message(PBM_SETRANGE, 0, MAKELPARAM(0, 200)), MAKELPARAM(0, 100));
    std::vector<LRESULT> answers;
    for (int tick = 0; tick < 20; ++tick) {
        answers.push_back(bar.Message(PBM_STEPIT, 0, 0));
    }
    EXPECT_EQ(answers.front(), 0);
    EXPECT_EQ(answers[19], 190);
    EXPECT_EQ(bar.Position(), 200);
    EXPECT_EQ(bar.Message(PBM_STEPIT, 0, 0), 200);  // past the end it starts over
    EXPECT_EQ(bar.Position(), 10);
    EXPECT_EQ(bar.Message(PBM_SETPOS, 0, 0), 10);
    EXPECT_EQ(bar.Message(PBM_SETPOS, 500, 0), 0);
    EXPECT_EQ(bar.Position(), 200);  // kept inside the range
    EXPECT_EQ(bar.Message(PBM_SETSTEP, 5, 0), 10);
}

TEST(Timers, PeriodsAreLimitedAsSetTimerLimitsThem) {
    EXPECT_EQ(ClampTimerPeriod(0), 10u);
    EXPECT_EQ(ClampTimerPeriod(9), 10u);
    EXPECT_EQ(ClampTimerPeriod(10), 10u);
    EXPECT_EQ(ClampTimerPeriod(1000), 1000u);
    EXPECT_EQ(ClampTimerPeriod(0x7FFFFFFFu), 0x7FFFFFFFu);
    EXPECT_EQ(ClampTimerPeriod(0x80000000u), 0x7FFFFFFFu);
    EXPECT_EQ(ClampTimerPeriod(static_cast<UINT>(-5)), 0x7FFFFFFFu);
}

TEST(DataExchange, IntegerReading) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"32", 32},
        {" \t-1 ", -1},
        {"+64", 64},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"abc", std::nullopt},
        {"0x10", std::nullopt},
        {"3.5", std::nullopt},
        {"1 2", std::nullopt},
        {"+-1", std::nullopt},
        {"-", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", -2147483647 - 1},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseDialogInt(text), expected) << '"' << text << '"';
    }
}

TEST(DataExchange, RangePromptNamesBothBounds) {
    const std::string prompt = ParseIntRangePrompt(0, 64);
    EXPECT_NE(prompt.find(" 0 "), std::string::npos);
    EXPECT_NE(prompt.find("64"), std::string::npos);
}

TEST(DialogKeys, EnterEscapeAndF1) {
    const DialogTemplate& tmpl = res::ControlDialogTemplate();
    auto enabled = [](int) { return true; };
    const auto enter = TranslateDialogKey(DialogKey::Enter, tmpl, res::IDC_DEVICE_LIST, enabled);
    ASSERT_TRUE(enter);
    EXPECT_EQ(enter->wParam, MAKEWPARAM(IDOK, BN_CLICKED));  // the hidden default button
    const auto onButton = TranslateDialogKey(DialogKey::Enter, tmpl, res::IDC_RF_ON, enabled);
    EXPECT_EQ(LOWORD(onButton->wParam), res::IDC_RF_ON);  // a focused push button takes it
    const auto onCheckBox = TranslateDialogKey(DialogKey::Enter, tmpl, res::IDC_SET_CIRCLE_TIMES, enabled);
    EXPECT_EQ(LOWORD(onCheckBox->wParam), IDOK);
    EXPECT_FALSE(TranslateDialogKey(DialogKey::Enter, tmpl, 0, [](int id) { return id != IDOK; }));
    EXPECT_EQ(TranslateDialogKey(DialogKey::Escape, tmpl, 0, enabled)->wParam,
              MAKEWPARAM(IDCANCEL, BN_CLICKED));
    const auto help = TranslateDialogKey(DialogKey::F1, tmpl, 0, enabled);
    EXPECT_EQ(help->message, WM_COMMAND);
    EXPECT_EQ(LOWORD(help->wParam), ID_HELP);
}

TEST(Mouse, StaticsWithoutNotifyLetTheMouseThrough) {
    const DialogTemplate& tmpl = res::ControlDialogTemplate();
    EXPECT_FALSE(ControlTakesMouse(*tmpl.FindControl(res::IDC_WEB_LINK)));
    EXPECT_FALSE(ControlTakesMouse(*tmpl.FindControl(res::IDC_STATIC)));
    EXPECT_TRUE(ControlTakesMouse(*tmpl.FindControl(res::IDC_OUTPUT_LABEL)));  // SS_NOTIFY
    EXPECT_TRUE(ControlTakesMouse(*tmpl.FindControl(res::IDC_DEVICE_LIST)));
    EXPECT_TRUE(ControlTakesMouse(*tmpl.FindControl(res::IDC_RF_ON)));
}

TEST(DialogUnits, MapDialogRectRoundsLikeMulDiv) {
    EXPECT_EQ(MulDiv(7, 3, 2), 11);    // 10.5 rounds up
    EXPECT_EQ(MulDiv(-7, 3, 2), -11);  // and away from zero below it
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    const CRect r = MapDialogRect(DialogBaseUnits{7, 15}, 193, 232, 67, 8);
    EXPECT_EQ(r, (CRect{338, 435, 338 + 117, 435 + 15}));
}

TEST(AppTitle, BaseNameWithoutDirectoryAndExtension) {
    EXPECT_EQ(AppTitleFromPath("/usr/bin/zepo-control"), "zepo-control");
    EXPECT_EQ(AppTitleFromPath("C:\\Tools\\zepo-control.exe"), "zepo-control");
    EXPECT_EQ(AppTitleFromPath("zepo.control.exe"), "zepo.control");
    EXPECT_EQ(AppTitleFromPath(".hidden"), ".hidden");
    EXPECT_FALSE(RunningExecutablePath(nullptr).empty());
}

TEST(Templates, EveryTemplateAsTheResourcesGiveIt) {
    const DialogTemplate& main = res::ControlDialogTemplate();
    EXPECT_EQ(main.controls.size(), 26u);
    EXPECT_EQ(main.cx, 277);
    EXPECT_EQ(main.cy, 257);
    int visible = 0;
    for (const ControlTemplate& c : main.controls) {
        EXPECT_NE(c.style & WS_CHILD, 0u);
        visible += c.Visible() ? 1 : 0;
    }
    EXPECT_EQ(visible, 12);  // the list, 1003, five buttons, the prompt, 1001, two copyright lines, the link
    EXPECT_EQ(main.controls[3].text, "Click on devices below to select");
    EXPECT_EQ(main.FindControl(res::IDC_STATIC), &main.controls[3]);
    EXPECT_EQ(main.FindControl(res::IDC_WEB_LINK)->text, res::kWebAddress);
    EXPECT_EQ(res::SetChannelTemplate().controls.size(), 3u);
    const auto menu = res::ControlMenu();
    ASSERT_EQ(menu.items.size(), 6u);
    EXPECT_EQ(menu.items[0].id, 65535u);
    EXPECT_EQ(menu.items[1].text, "(&S) Set Channel");
    EXPECT_EQ(res::BuiltInResources().LoadString(res::IDS_ABOUTBOX), "About ZEPO_Update(&A)...");
    EXPECT_FALSE(res::BuiltInResources().LoadString(999).has_value());
}

// ---- the desktop opener --------------------------------------------------------------

class DesktopOpener : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("zepo-opener-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A stand-in opener that writes its argument count and arguments, one a line.
    std::string FakeOpener() {
        const auto path = dir_ / "fake-open";
        std::ofstream(path) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                                   (dir_ / "args.tmp").string() + "\"\nmv \"" + (dir_ / "args.tmp").string() +
                                   "\" \"" + (dir_ / "args").string() + "\"\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    std::string WaitForArgs() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(dir_ / "args");
            if (in) {
                return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "(the opener never ran)";
    }

    std::filesystem::path dir_;
};

TEST_F(DesktopOpener, PassesTheUrlAsOneArgumentWithNoShell) {
    const std::string url = "http://www.example.com/; touch " + (dir_ / "pwned").string() + " $(id)";
    ASSERT_TRUE(OpenWithDesktop(url, FakeOpener().c_str()));
    EXPECT_EQ(WaitForArgs(), "1\n" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
}

TEST_F(DesktopOpener, AMissingOpenerIsNoCrash) {
    EXPECT_FALSE(OpenWithDesktop("http://www.example.com", (dir_ / "no-such-opener").c_str()));
    int error = 0;
    EXPECT_EQ(StartProgram({"zepo-no-such-program-anywhere"}, error), -1);
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace zepo::ui
