#include "midi/device_list.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "midi/output/records.h"

namespace zepo::midi {

DeviceNameTableSlots DeviceNameTable{};

namespace {

void CopyIntoSlot(std::string_view name, std::array<char, kDeviceNameSlotBytes>& slot) {
    slot.fill('\0');
    std::memcpy(slot.data(), name.data(), name.size());  // the zero after it is the terminator
}

}  // namespace

std::int32_t EnumerateOutputDevices(OutputService& service, DeviceListBox& list,
                                    DeviceNameTableSlots& table) {
    for (auto& slot : table)
        slot.fill('\0');
    const UINT count = service.GetNumDevs();
    // Ids from 200 on have no slot: they are neither listed nor entered.
    const UINT listed = std::min<UINT>(count, kDeviceNameSlots);
    for (UINT id = 0; id < listed; ++id) {
        MIDIOUTCAPSA caps{};
        if (service.GetDevCaps(id, &caps, sizeof caps) != MMSYSERR_NOERROR)
            continue;
        const std::string_view name = DeviceNameIn(caps);
        list.AddString(name);
        CopyIntoSlot(name, table[id]);
    }
    // No service reports two thousand million devices; keep the signed count from wrapping.
    return static_cast<std::int32_t>(std::min<UINT>(count, std::numeric_limits<std::int32_t>::max()));
}

namespace {

// Byte for byte with the terminator: the slot's name ends exactly where the text does.
bool SlotEquals(const std::array<char, kDeviceNameSlotBytes>& slot, std::string_view text) {
    if (text.size() >= slot.size())
        return false;
    return std::memcmp(slot.data(), text.data(), text.size()) == 0 && slot[text.size()] == '\0';
}

}  // namespace

void ResolveSelectedDevice(std::string_view selectedText, const DeviceNameTableSlots& table,
                           std::int32_t deviceCount, std::int32_t& selectedDeviceId) {
    // A text with a zero byte inside compares only up to it, as a zero-terminated string would.
    selectedText = selectedText.substr(0, std::min(selectedText.size(), selectedText.find('\0')));
    const std::int32_t slots = std::clamp<std::int32_t>(deviceCount, 0, kDeviceNameSlots);
    for (std::int32_t id = 0; id < slots; ++id) {
        if (SlotEquals(table[static_cast<std::size_t>(id)], selectedText)) {
            selectedDeviceId = id;
            return;
        }
    }
}

}  // namespace zepo::midi
