// The toolkit core's own rules: list box order, progress answers, timer limits, the integer
// exchange, key translation, the mouse over controls, dialog units and the application title.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/toolkit/backend.h"
#include "ui/toolkit/cdialog.h"
#include "ui/toolkit/control_models.h"
#include "ui/toolkit/cwinapp.h"

namespace zepo::ui {
namespace {

// Drives the toolkit's models and free functions directly, with no backend and no window. The list
// box and progress bar tests are sequences: each answer depends on the calls before it, so their
// lines cannot be reordered. The others are tables or single calls. The key and mouse rules read
// control templates built here, and the key tests wrap theirs in a dialog template through one
// helper.
TEST(ListBoxModel, SortedIgnoringCaseAndEqualNamesKeepTheirOrder) {
    ListBoxModel list(true);
    // AddString answers the index where the entry landed, not the number of entries.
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
    // An index past the two entries is refused, and the refusal also clears the selection, as the
    // next line checks.
    EXPECT_EQ(sorted.SetCurSel(5), LB_ERR);
    EXPECT_EQ(sorted.CurSel(), LB_ERR);
    ListBoxModel unsorted(false);
    unsorted.AddString("z");
    unsorted.AddString("a");
    EXPECT_EQ(unsorted.Items(), (std::vector<std::string>{"z", "a"}));
    // With two entries the last index is 1, so 2 is the first one without a text.
    EXPECT_FALSE(unsorted.Text(2).has_value());
}

TEST(ProgressBarModel, StepItAnswersThePreviousPositionWithTheDefaultStep) {
    ProgressBarModel bar;
    // The answer is the range before the change, minimum in the low word and maximum in the high
    // one: a new bar runs from 0 to 100.
    EXPECT_EQ(bar.Message(PBM_SETRANGE, 0, MAKELPARAM(0, 200)), MAKELPARAM(0, 100));
    std::vector<LRESULT> answers;
    // Twenty steps of 10 answer 0, 10, up to 190, and leave the bar exactly at its end, 200,
    // without starting over.
    for (int tick = 0; tick < 20; ++tick) {
        answers.push_back(bar.Message(PBM_STEPIT, 0, 0));
    }
    EXPECT_EQ(answers.front(), 0);
    EXPECT_EQ(answers[19], 190);
    EXPECT_EQ(bar.Position(), 200);
    EXPECT_EQ(bar.Message(PBM_STEPIT, 0, 0), 200);  // past the end it starts over
    EXPECT_EQ(bar.Position(), 10);
    EXPECT_EQ(bar.Message(PBM_SETPOS, 0, 0), 10);
    // The answer is the old position, 0; the 500 shows only in what is stored.
    EXPECT_EQ(bar.Message(PBM_SETPOS, 500, 0), 0);
    EXPECT_EQ(bar.Position(), 200);  // kept inside the range
    // Setting the step answers the step it replaces, here the default 10.
    EXPECT_EQ(bar.Message(PBM_SETSTEP, 5, 0), 10);
}

TEST(Timers, PeriodsAreLimitedAsSetTimerLimitsThem) {
    EXPECT_EQ(ClampTimerPeriod(0), 10u);
    EXPECT_EQ(ClampTimerPeriod(9), 10u);
    EXPECT_EQ(ClampTimerPeriod(10), 10u);
    EXPECT_EQ(ClampTimerPeriod(1000), 1000u);
    EXPECT_EQ(ClampTimerPeriod(0x7FFFFFFFu), 0x7FFFFFFFu);
    EXPECT_EQ(ClampTimerPeriod(0x80000000u), 0x7FFFFFFFu);
    // Converted to unsigned, -5 is 0xFFFFFFFB, so it meets the upper limit and not the lower one.
    EXPECT_EQ(ClampTimerPeriod(static_cast<UINT>(-5)), 0x7FFFFFFFu);
}

TEST(DataExchange, IntegerReading) {
    // The whole text has to be one decimal number with at most one sign; only blanks around it are
    // ignored. "0x10" is thus refused rather than read as 0, and a value one past the largest int
    // is refused rather than wrapped. The smallest int is written as a subtraction because
    // 2147483648 by itself does not fit an int.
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
    // The blanks around 0 keep a zero inside some other number from passing as the lower bound.
    const std::string prompt = ParseIntRangePrompt(0, 64);
    EXPECT_NE(prompt.find(" 0 "), std::string::npos);
    EXPECT_NE(prompt.find("64"), std::string::npos);
}

// A dialog of `controls`, for the rules that read a template.
DialogTemplate DialogOf(std::span<const ControlTemplate> controls) {
    DialogTemplate tmpl;
    tmpl.id = 1;
    tmpl.cx = 100;
    tmpl.cy = 100;
    // The span only views the caller's array, so that array must stay in scope for as long as the
    // template is used.
    tmpl.controls = controls;
    return tmpl;
}

constexpr DWORD kShown = WS_CHILD | WS_VISIBLE;

TEST(DialogKeys, EnterGoesToTheFocusedPushButtonElseTheDefaultOneElseIdok) {
    const ControlTemplate withDefault[] = {
        {10, ControlClass::ListBox, "", 0, 0, 50, 50, kShown | LBS_NOTIFY | WS_TABSTOP},
        {11, ControlClass::Button, "Push", 0, 60, 20, 10, kShown | WS_TABSTOP},
        {12, ControlClass::Button, "Check", 30, 60, 20, 10, kShown | BS_AUTOCHECKBOX | WS_TABSTOP},
        {20, ControlClass::Button, "Default", 60, 60, 20, 10, WS_CHILD | BS_DEFPUSHBUTTON},  // hidden
    };
    // The first two controls alone, which leaves a dialog without a default push button.
    const ControlTemplate withoutDefault[] = {withDefault[0], withDefault[1]};
    const DialogTemplate dialog = DialogOf(withDefault);
    const DialogTemplate plain = DialogOf(withoutDefault);
    auto enabled = [](int) { return true; };
    struct Case {
        const char* what;
        // A reference, so both templates are declared before the table and outlive it.
        const DialogTemplate& tmpl;
        int focused;
        WORD target;
    };
    const Case cases[] = {
        {"a focused push button takes it", dialog, 11, 11},
        {"a focused list: the default push button, hidden or not", dialog, 10, 20},
        {"a focused check box is no push button", dialog, 12, 20},
        {"nothing focused", dialog, 0, 20},
        {"no default push button: IDOK", plain, 10, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto message = TranslateDialogKey(DialogKey::Enter, c.tmpl, c.focused, enabled);
        // Asserted, because the next lines read through the optional.
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->message, WM_COMMAND);
        // The low word is the control's id and the high word the notification, so the key looks
        // just like a click on that button.
        EXPECT_EQ(message->wParam, MAKEWPARAM(c.target, BN_CLICKED));
    }
    // A disabled target takes nothing, and nothing else takes it instead.
    EXPECT_FALSE(TranslateDialogKey(DialogKey::Enter, dialog, 10, [](int id) { return id != 20; }));
    // Button 20 is enabled here, but the focus has already chosen 11 and the default is not tried.
    EXPECT_FALSE(TranslateDialogKey(DialogKey::Enter, dialog, 11, [](int id) { return id != 11; }));
}

TEST(DialogKeys, EscapeIsIdcancelAndF1TheHelpCommand) {
    // No control has the id IDCANCEL, yet Escape still has to yield that command.
    const ControlTemplate controls[] = {
        {11, ControlClass::Button, "Push", 0, 0, 20, 10, kShown | WS_TABSTOP}};
    const DialogTemplate tmpl = DialogOf(controls);
    auto enabled = [](int) { return true; };
    EXPECT_EQ(TranslateDialogKey(DialogKey::Escape, tmpl, 11, enabled)->wParam,
              MAKEWPARAM(IDCANCEL, BN_CLICKED));
    const auto help = TranslateDialogKey(DialogKey::F1, tmpl, 11, enabled);
    EXPECT_EQ(help->message, WM_COMMAND);
    // Only the command id is checked; the high word is left open.
    EXPECT_EQ(LOWORD(help->wParam), ID_HELP);
}

TEST(Mouse, StaticsWithoutNotifyLetTheMouseThrough) {
    // For a static, SS_NOTIFY decides. The list box, button and edit take the mouse without it.
    const std::pair<ControlTemplate, bool> cases[] = {
        {{-1, ControlClass::Static, "text", 0, 0, 10, 10, kShown | SS_RIGHT | SS_CENTERIMAGE}, false},
        {{-1, ControlClass::Static, "", 0, 0, 10, 10, kShown | SS_ICON}, false},
        {{1, ControlClass::Static, "label", 0, 0, 10, 10, kShown | SS_LEFT | SS_NOTIFY}, true},
        {{2, ControlClass::ListBox, "", 0, 0, 10, 10, kShown | LBS_NOTIFY}, true},
        {{3, ControlClass::Button, "Push", 0, 0, 10, 10, kShown}, true},
        {{4, ControlClass::Edit, "", 0, 0, 10, 10, kShown}, true},
        {{5, ControlClass::ActiveX, "", 0, 0, 10, 10, kShown}, false},  // an inert placeholder
    };
    for (const auto& [control, takesMouse] : cases) {
        // Two of the statics share the id -1, so a failure is named by text and style instead.
        EXPECT_EQ(ControlTakesMouse(control), takesMouse)
            << control.text << " style " << std::hex << control.style;
    }
}

TEST(DialogUnits, MapDialogRectRoundsLikeMulDiv) {
    EXPECT_EQ(MulDiv(7, 3, 2), 11);    // 10.5 rounds up
    EXPECT_EQ(MulDiv(-7, 3, 2), -11);  // and away from zero below it
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    // 193*7/4 = 337.75 gives 338, 232*15/8 = 435, 67*7/4 = 117.25 gives 117 and 8*15/8 = 15. CRect
    // holds edges, hence the sums in the expected value.
    const CRect r = MapDialogRect(DialogBaseUnits{7, 15}, 193, 232, 67, 8);
    EXPECT_EQ(r, (CRect{338, 435, 338 + 117, 435 + 15}));
}

TEST(AppTitle, BaseNameWithoutDirectoryAndExtension) {
    EXPECT_EQ(AppTitleFromPath("/usr/bin/zepo-control"), "zepo-control");
    EXPECT_EQ(AppTitleFromPath("C:\\Tools\\zepo-control.exe"), "zepo-control");
    // Only the last extension goes; earlier dots belong to the name.
    EXPECT_EQ(AppTitleFromPath("zepo.control.exe"), "zepo.control");
    // A leading dot starts the name, not an extension, so the title does not end up empty.
    EXPECT_EQ(AppTitleFromPath(".hidden"), ".hidden");
    // Given no path at all, the function must still find one by other means.
    EXPECT_FALSE(RunningExecutablePath(nullptr).empty());
}

}  // namespace
}  // namespace zepo::ui
