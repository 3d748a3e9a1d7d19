/*
 * Runs the enumeration of MIDI outputs against an in-memory service and a recording list box, then
 * turns list texts back into device ids. Building an Enumerated does the whole enumeration, so a
 * test starts with the list, the table and the count filled and goes on to pick entries. A table
 * slot's index is the device id while the list is sorted, so the name text is the one link between
 * a list position and an id. The picks share `selected`, which keeps its last value when a text
 * matches nothing.
 */
#include "midi/device_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "midi/memory/service.h"
#include "tests/midi/test_doubles.h"

namespace zepo::midi {
namespace {

using memory::MemoryOutputService;
using test::RecordingListBox;
using Names = std::vector<std::string>;

std::string SlotText(const DeviceNameTableSlots& table, int id) {
    return table[static_cast<std::size_t>(id)].data();
}

// Looks at the whole slot, not just up to the terminator: a slot holding a zero byte and then old
// characters reads as an empty string yet fails here.
bool SlotIsZero(const DeviceNameTableSlots& table, int id) {
    for (const char c : table[static_cast<std::size_t>(id)]) {
        if (c != '\0')
            return false;
    }
    return true;
}

// A dialog's worth of state: the service, the list box, the table and the two members.
struct Enumerated {
    std::unique_ptr<MemoryOutputService> service;
    RecordingListBox list;
    std::unique_ptr<DeviceNameTableSlots> table = std::make_unique<DeviceNameTableSlots>();
    std::int32_t deviceCount = 0;
    // -1 is no device's id, so a pick that still returns it has matched nothing so far.
    std::int32_t selected = -1;

    explicit Enumerated(Names names, std::vector<UINT> failing = {})
        : service(std::make_unique<MemoryOutputService>(std::move(names))) {
        // The failures must be set before the enumeration below, which is when the capabilities
        // are queried.
        for (const UINT id : failing)
            service->FailCapabilities(id);
        deviceCount = EnumerateOutputDevices(*service, list, *table);
    }
    std::int32_t Pick(std::size_t index) {
        ResolveSelectedDevice(list.Entries().at(index), *table, deviceCount, selected);
        return selected;
    }
    std::int32_t PickText(std::string_view text) {
        ResolveSelectedDevice(text, *table, deviceCount, selected);
        return selected;
    }
};

TEST(DeviceNameTable, IsAllZeroAtStart) {
    for (int id = 0; id < kDeviceNameSlots; ++id)
        EXPECT_TRUE(SlotIsZero(DeviceNameTable, id)) << id;
}

TEST(EnumerateOutputDevices, ListsSortedAndMapsTheEntryBackToItsDeviceId) {
    Enumerated dialog({"B", "A", "c"});
    EXPECT_EQ(dialog.deviceCount, 3);
    EXPECT_EQ(dialog.list.Entries(), (Names{"A", "B", "c"}));
    EXPECT_EQ(SlotText(*dialog.table, 0), "B");
    EXPECT_EQ(SlotText(*dialog.table, 1), "A");
    EXPECT_EQ(dialog.Pick(0), 1);
    EXPECT_EQ(dialog.Pick(1), 0);
    EXPECT_EQ(dialog.Pick(2), 2);
    EXPECT_EQ(dialog.Pick(2), 2);  // the same entry again changes nothing
    EXPECT_EQ(dialog.service->OpenHandleCount(), 0);
}

TEST(EnumerateOutputDevices, ListsBothOfTwoEqualNamesAndEitherPicksTheLowerId) {
    Enumerated dialog({"other", "Same", "Same"});
    // In byte order 'S' would come before 'o'; the list's order ignores case.
    EXPECT_EQ(dialog.list.Entries(), (Names{"other", "Same", "Same"}));
    EXPECT_EQ(dialog.Pick(1), 1);
    // Both entries hold the same text and slot 1 is met before slot 2, so device 2 cannot be
    // reached from the list.
    EXPECT_EQ(dialog.Pick(2), 1);
}

TEST(EnumerateOutputDevices, SkipsADeviceWhoseCapabilitiesQueryFailsAndKeepsSlotEqualToId) {
    Enumerated dialog({"zero", "one", "two"}, {1});
    EXPECT_EQ(dialog.deviceCount, 3);  // the failed device still counts
    EXPECT_EQ(dialog.list.Entries(), (Names{"two", "zero"}));
    // The gap is kept: closing it would move "two" to slot 1, and the pick below would give 1
    // instead of 2.
    EXPECT_TRUE(SlotIsZero(*dialog.table, 1));
    EXPECT_EQ(dialog.Pick(0), 2);
    EXPECT_EQ(dialog.Pick(1), 0);
    EXPECT_EQ(dialog.PickText("one"), 0);  // the skipped name matches nothing: unchanged
}

TEST(ResolveSelectedDevice, MatchesAnEmptyNameToTheLowestEmptySlotWithinTheCount) {
    Enumerated failedFirst({"X", "Y", ""}, {1});
    EXPECT_EQ(failedFirst.list.Entries(), (Names{"", "X"}));
    EXPECT_EQ(failedFirst.Pick(0), 1);  // the failed device's slot, not the empty-named device's

    Enumerated named({"X", ""});
    EXPECT_EQ(named.Pick(0), 1);

    Enumerated noEmptySlot({"X"});
    EXPECT_EQ(noEmptySlot.PickText(""), -1);  // slots from the count on are not looked at
}

TEST(ResolveSelectedDevice, ComparesWholeNamesCaseSensitively) {
    Enumerated dialog({"Port", "port", "Port 2"});
    EXPECT_EQ(dialog.PickText("port"), 1);
    EXPECT_EQ(dialog.PickText("Port"), 0);
    EXPECT_EQ(dialog.PickText("Port 2"), 2);
    dialog.selected = 2;
    EXPECT_EQ(dialog.PickText("Por"), 2);  // a prefix is not the name
    EXPECT_EQ(dialog.PickText("PORT"), 2);
    EXPECT_EQ(dialog.PickText("Port 2 "), 2);
}

TEST(ResolveSelectedDevice, LooksAtNoSlotForACountOfZeroOrLess) {
    Enumerated dialog({"X"});
    for (const std::int32_t count : {0, -1, -200}) {
        // A match would give 0, the slot of "X", so 5 shows that nothing was written.
        std::int32_t selected = 5;
        ResolveSelectedDevice("X", *dialog.table, count, selected);
        EXPECT_EQ(selected, 5) << count;
    }
}

TEST(EnumerateOutputDevices, KeepsNamesAsLongAsAServiceGivesWhole) {
    const std::string longest(kMaxDeviceNameLength, 'n');
    // Has the same length as `longest` and differs in its last character alone. A table that cut
    // that character would hold two equal names, and picking this one would give 0, not 1.
    const std::string shorter = longest.substr(1) + "m";
    Enumerated dialog({longest, shorter});
    EXPECT_EQ(dialog.list.Entries(), (Names{shorter, longest}));
    EXPECT_EQ(SlotText(*dialog.table, 0), longest);
    EXPECT_EQ(dialog.Pick(1), 0);
    EXPECT_EQ(dialog.Pick(0), 1);
    EXPECT_EQ(dialog.PickText(longest + "n"), 1);  // longer than any name fits no slot
}

TEST(EnumerateOutputDevices, NeitherListsNorEntersIdsFrom200On) {
    Names names;
    for (int id = 0; id < 205; ++id)
        names.push_back("dev " + std::to_string(id));
    Enumerated dialog(names);
    EXPECT_EQ(dialog.deviceCount, 205);  // as the service reported it
    EXPECT_EQ(dialog.list.Entries().size(), 200u);
    EXPECT_EQ(SlotText(*dialog.table, 199), "dev 199");
    for (const memory::Call& call : dialog.service->Calls()) {
        if (call.name == "GetDevCaps") {
            EXPECT_LT(call.deviceId, 200u);
        }
    }
    // The count handed over is still 205, more than the ids entered, so the search has to end with
    // the table and not with the count.
    EXPECT_EQ(dialog.PickText("dev 199"), 199);
    EXPECT_EQ(dialog.PickText("dev 204"), 199);  // not in the table: unchanged
}

TEST(EnumerateOutputDevices, EmptiesSlotsLeftFromBefore) {
    Enumerated dialog({"zero", "one"}, {1});
    // Slot 1 belongs to a device whose query fails and slot 7 lies past the count of 2, so writing
    // new names over old ones would clear neither.
    std::snprintf((*dialog.table)[1].data(), kDeviceNameSlotBytes, "stale");
    std::snprintf((*dialog.table)[7].data(), kDeviceNameSlotBytes, "stale");
    RecordingListBox list;
    EnumerateOutputDevices(*dialog.service, list, *dialog.table);
    EXPECT_TRUE(SlotIsZero(*dialog.table, 1));
    EXPECT_TRUE(SlotIsZero(*dialog.table, 7));
}

TEST(EnumerateOutputDevices, LeavesTheListEmptyWithNoDevices) {
    Enumerated dialog({});
    EXPECT_EQ(dialog.deviceCount, 0);
    EXPECT_TRUE(dialog.list.Entries().empty());
    EXPECT_EQ(dialog.PickText(""), -1);
    EXPECT_EQ(dialog.service->CallNames(), (Names{"GetNumDevs"}));
}

}  // namespace
}  // namespace zepo::midi
