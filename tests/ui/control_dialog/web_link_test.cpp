// The web link: the strict hit test, the hand cursor, the plain-left-press rule.
#include <gtest/gtest.h>

#include "res/templates/web_address.h"
#include "tests/ui/control_dialog/program.h"

namespace zepo::ui {
namespace {

using namespace res;
using headless::HeadlessBackend;
using testing::Program;

// The label's address carries no scheme; this is the complete string expected to reach the shell.
const std::string kUrl = "http://" + std::string(kWebAddress);

// One point near an edge of the link's rectangle, given relative to a corner so that it holds
// wherever the label lies.
struct HitCase {
    const char* name;
    int dx;  // from LinkRect.left (or, with fromRight, from LinkRect.right)
    // From LinkRect.top, or from LinkRect.bottom with fromRight: the flag picks the opposite
    // corner, not just the other side.
    int dy;
    bool fromRight;
    bool onLink;
};

// The edges themselves do not count as the link. Offset (1, 1) from the top left is on it, while
// (0, 4) and (4, 0) are not; the right and bottom edges are excluded in the same way.
TEST(WebLink, StrictHitTestAtTheEdges) {
    const HitCase cases[] = {
        {"left column", 0, 4, false, false},
        {"top row", 4, 0, false, false},
        {"just inside the top left", 1, 1, false, true},
        {"right-1, bottom-1", -1, -1, true, true},
        {"right column", 0, -1, true, false},
        {"bottom row", -1, 0, true, false},
    };
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new program for each case, so that the count of shell opens below comes from one
        // press.
        Program program;
        HeadlessBackend& ui = program.ui;
        UINT cursorAfterMove = 0;
        UINT cursorAfterPress = 0;
        program.Run([&](CControlDlg& dialog, HWND window) {
            const CRect r = dialog.LinkRect;
            const CPoint p =
                c.fromRight ? CPoint{r.right + c.dx, r.bottom + c.dy} : CPoint{r.left + c.dx, r.top + c.dy};
            // Move and press are checked apart, because each must choose the cursor by itself;
            // only the press may open the address.
            ASSERT_TRUE(ui.MouseMove(window, p));
            cursorAfterMove = ui.CurrentCursor();
            ASSERT_TRUE(ui.MouseDown(window, p, MK_LBUTTON));
            cursorAfterPress = ui.CurrentCursor();
        });
        const UINT expected = c.onLink ? IDC_LINK_CURSOR : IDC_ARROW;
        EXPECT_EQ(cursorAfterMove, expected);
        EXPECT_EQ(cursorAfterPress, expected);
        EXPECT_EQ(ui.ShellOpens().size(), c.onLink ? 1u : 0u);
    }
}

TEST(WebLink, LinkRectCoversTheWholeLabel) {
    Program program;
    program.Run([&](CControlDlg& dialog, HWND) {
        // The expectation is the label's full rectangle in dialog units, converted to pixels, and
        // not the extent of its text.
        const CRect expected = MapDialogRect(headless::kBaseUnits, 193, 232, 67, 8);
        EXPECT_EQ(dialog.LinkRect, expected);
    });
}

struct FlagsCase {
    UINT flags;
    bool opens;
};

// The flags must equal MK_LBUTTON exactly. Testing for the bit alone would also accept MK_LBUTTON
// | MK_SHIFT, which must open nothing.
TEST(WebLink, OnlyAPlainLeftPressOpens) {
    const FlagsCase cases[] = {{MK_LBUTTON, true},
                               {MK_LBUTTON | MK_SHIFT, false},
                               {MK_LBUTTON | MK_RBUTTON, false},
                               {MK_LBUTTON | MK_CONTROL, false}};
    for (const FlagsCase& c : cases) {
        SCOPED_TRACE(c.flags);
        Program program;
        HeadlessBackend& ui = program.ui;
        UINT cursor = 0;
        program.Run([&](CControlDlg& dialog, HWND window) {
            // Left of the right-aligned text, but inside the rectangle.
            ui.MouseDown(window, CPoint{dialog.LinkRect.left + 2, dialog.LinkRect.top + 2}, c.flags);
            cursor = ui.CurrentCursor();
        });
        // The hand is expected for all four cases: the cursor depends on the position, not on the
        // keys or buttons held.
        EXPECT_EQ(cursor, IDC_LINK_CURSOR);
        if (c.opens) {
            EXPECT_EQ(ui.ShellOpens(), (std::vector<std::string>{kUrl}));
        } else {
            EXPECT_TRUE(ui.ShellOpens().empty());
        }
    }
}

TEST(WebLink, DoubleClickOpensOnce) {
    Program program;
    program.Run([&](CControlDlg& dialog, HWND window) {
        // The second press of a double-click must not count as another plain press, or the address
        // would open twice.
        program.ui.DoubleClick(window, CPoint{dialog.LinkRect.left + 5, dialog.LinkRect.top + 5});
    });
    EXPECT_EQ(program.ui.ShellOpens(), (std::vector<std::string>{kUrl}));
}

TEST(WebLink, ReleaseShowsTheHandAndOpensNothing) {
    Program program;
    UINT cursor = 0;
    program.Run([&](CControlDlg& dialog, HWND window) {
        // A release with no press before it: the position alone brings up the hand.
        program.ui.MouseUp(window, CPoint{dialog.LinkRect.left + 5, dialog.LinkRect.top + 5});
        cursor = program.ui.CurrentCursor();
    });
    EXPECT_EQ(cursor, IDC_LINK_CURSOR);
    EXPECT_TRUE(program.ui.ShellOpens().empty());
}

TEST(WebLink, MovingOutGivesTheDialogsCursorBack) {
    Program program;
    std::vector<UINT> cursors;
    program.Run([&](CControlDlg& dialog, HWND window) {
        const CRect r = dialog.LinkRect;
        program.ui.MouseMove(window, CPoint{r.left + 3, r.top + 3});
        cursors.push_back(program.ui.CurrentCursor());
        // Three pixels left of the rectangle, with nothing in between but the move: leaving has to
        // restore the arrow without a further event.
        program.ui.MouseMove(window, CPoint{r.left - 3, r.top + 3});
        cursors.push_back(program.ui.CurrentCursor());
    });
    EXPECT_EQ(cursors, (std::vector<UINT>{IDC_LINK_CURSOR, IDC_ARROW}));
}

TEST(WebLink, MouseOverAButtonNeverReachesTheDialog) {
    Program program;
    // Starts as true, so that a script that did not run would fail the check below.
    bool delivered = true;
    program.Run([&](CControlDlg&, HWND window) {
        const CRect button = program.ui.ControlClientRect(window, IDC_RF_ON);
        delivered = program.ui.MouseDown(window, CPoint{button.left + 1, button.top + 1});
    });
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(program.ui.ShellOpens().empty());
}

}  // namespace
}  // namespace zepo::ui
