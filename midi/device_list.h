// The list of output devices and the choice of one by name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "midi/output/output_service.h"

namespace zepo::midi {

inline constexpr int kDeviceNameSlots = 200;
// A slot holds a whole name as the service reports it, and its terminator.
inline constexpr int kDeviceNameSlotBytes = static_cast<int>(kMaxDeviceNameLength) + 1;

// Slot index = device id; each slot a zero-terminated name, all zero at start.
using DeviceNameTableSlots = std::array<std::array<char, kDeviceNameSlotBytes>, kDeviceNameSlots>;

// The one table of the process.
extern DeviceNameTableSlots DeviceNameTable;

// What enumeration needs of the list box: adding a name (the list box sorts).
class DeviceListBox {
  public:
    virtual ~DeviceListBox() = default;
    virtual void AddString(std::string_view name) = 0;
};

// Fills the list box and the table from the service; returns the device count the service
// reported (the dialog's DeviceCount), failed capability queries included.
std::int32_t EnumerateOutputDevices(OutputService& service, DeviceListBox& list, DeviceNameTableSlots& table);

// The first slot equal to `selectedText` (case-sensitive, terminator included) among the first
// `deviceCount` (at most 200) slots sets `selectedDeviceId`; no match leaves it as it was.
void ResolveSelectedDevice(std::string_view selectedText, const DeviceNameTableSlots& table,
                           std::int32_t deviceCount, std::int32_t& selectedDeviceId);

}  // namespace zepo::midi
