// What every built-in template must be for the window system to show it whole and for the
// dialogs to reach their controls: every control inside its dialog, every addressed control
// with an id of its own.
#include "res/templates/builtin_resources.h"

#include <gtest/gtest.h>

#include <set>

namespace zepo::res {
namespace {

TEST(BuiltInTemplates, EveryControlLiesInsideItsDialog) {
    for (const DialogTemplate& dialog : BuiltInResources().dialogs) {
        SCOPED_TRACE(dialog.id);
        for (const ControlTemplate& c : dialog.controls) {
            SCOPED_TRACE(::testing::Message() << "control " << c.id << " \"" << c.text << "\"");
            EXPECT_GE(c.x, 0);
            EXPECT_GE(c.y, 0);
            EXPECT_LE(c.x + c.cx, dialog.cx);
            EXPECT_LE(c.y + c.cy, dialog.cy);
        }
    }
}

// GetDlgItem finds the first control with an id: a second one with the same id could never be
// reached. Statics nobody addresses share -1.
TEST(BuiltInTemplates, EveryAddressedControlHasAnIdOfItsOwn) {
    for (const DialogTemplate& dialog : BuiltInResources().dialogs) {
        SCOPED_TRACE(dialog.id);
        std::set<int> seen;
        for (const ControlTemplate& c : dialog.controls) {
            if (c.id != IDC_STATIC) {
                EXPECT_TRUE(seen.insert(c.id).second) << "id " << c.id << " twice";
            }
        }
    }
}

TEST(BuiltInTemplates, EveryDialogTheProgramOpensIsThereWithItsIconAndCursor) {
    const ResourceSet& set = BuiltInResources();
    for (UINT id : {IDD_ABOUTBOX, IDD_CONTROL_DIALOG, IDD_SET_CHANNEL}) {
        EXPECT_NE(set.FindDialog(id), nullptr) << id;
    }
    ASSERT_NE(set.FindIcon(IDR_MAINFRAME), nullptr);
    EXPECT_FALSE(set.FindIcon(IDR_MAINFRAME)->images.empty());
    ASSERT_NE(set.FindCursor(IDC_LINK_CURSOR), nullptr);
    EXPECT_FALSE(set.FindCursor(IDC_LINK_CURSOR)->image.IsEmpty());
    // Every icon static shows an icon the set has.
    for (const DialogTemplate& dialog : set.dialogs) {
        for (const ControlTemplate& c : dialog.controls) {
            if (c.kind == ControlClass::Static && (c.style & SS_TYPEMASK) == SS_ICON) {
                EXPECT_NE(set.FindIcon(c.iconResource), nullptr) << dialog.id;
            }
        }
    }
}

}  // namespace
}  // namespace zepo::res
