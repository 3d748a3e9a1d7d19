// Lookups in a resource set answer as the platform's do: the first entry with an id in table
// order, and for strings the difference between a missing one and an empty one.
#include "res/resource_types.h"

#include <gtest/gtest.h>

namespace zepo::res {
namespace {

TEST(ResourceSet, TheFirstEntryWithAnIdIsFoundAndAMissingOneIsNone) {
    constexpr ControlTemplate controls[] = {
        {1, ControlClass::Button, "first one"},
        {-1, ControlClass::Static, "first static"},
        {-1, ControlClass::Static, "second static"},
        {1, ControlClass::Button, "second one"},
    };
    DialogTemplate dialog;
    dialog.id = 7;
    dialog.controls = controls;
    EXPECT_EQ(dialog.FindControl(-1)->text, "first static");
    EXPECT_EQ(dialog.FindControl(1)->text, "first one");
    EXPECT_EQ(dialog.FindControl(2), nullptr);

    const DialogTemplate dialogs[] = {dialog};
    const ResourceSet set{dialogs, {}, {}};
    EXPECT_EQ(set.FindDialog(7), &dialogs[0]);
    EXPECT_EQ(set.FindDialog(8), nullptr);
    EXPECT_EQ(set.FindIcon(7), nullptr);  // ids are per kind
    EXPECT_EQ(set.FindCursor(7), nullptr);
}

TEST(ResourceSet, AMissingStringIsNoneAndAnEmptyOneIsEmpty) {
    constexpr StringResource strings[] = {{101, ""}, {102, "text"}, {102, "shadowed"}};
    const ResourceSet set{{}, {}, strings};
    EXPECT_EQ(set.LoadString(101), std::optional<std::string_view>(""));
    EXPECT_EQ(set.LoadString(102), std::optional<std::string_view>("text"));
    EXPECT_EQ(set.LoadString(103), std::nullopt);
}

}  // namespace
}  // namespace zepo::res
