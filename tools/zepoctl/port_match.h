// Which output device --port names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/output/output_service.h"

namespace zepo::zepoctl {

struct Device {
    midi::UINT id = 0;
    std::string name;
};

enum class PortMatch {
    Found,
    NoMatch,    // nothing answers to the text (or no device at all)
    Ambiguous,  // several devices answer; the user must say which
};

struct PortChoice {
    PortMatch match = PortMatch::NoMatch;
    midi::UINT id = 0;
    std::string reason;              // for the user when not Found
    std::vector<Device> candidates;  // the devices to choose from when not Found
};

// The name as `list` prints it, one line per device whatever the name holds: a backslash
// becomes two, a tab \t, a newline \n, any other control character \xNN (hex).
std::string ListedName(std::string_view name);
// What update --all takes: every device whose name holds the device's own name, as
// kZepoNamePattern says it.
inline constexpr std::string_view kZepoNamePattern = "ZEPO KQ, ZEPO_KQ, ZEPO-KQ or ZEPOKQ, in any case";
bool IsZepoDeviceName(std::string_view name);

// `port`: a number is a device id; otherwise the exact name (which must be unique), then a
// case-insensitive part of a name that exactly one device has; a name answers in its listed
// form too. Without `port`, the one device.
PortChoice ChoosePort(const std::vector<Device>& devices, std::optional<std::string_view> port);

}  // namespace zepo::zepoctl
