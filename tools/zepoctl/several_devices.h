// One long message to several devices at once: a transfer of its own per device, each on its
// own thread, so that a device that is slow or fails holds up none of the others. The calling
// thread does everything else: it draws one progress line per device and takes interrupts;
// the transfers never touch the program's streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "midi/send.h"
#include "tools/zepoctl/port_match.h"
#include "tools/zepoctl/zepoctl.h"

namespace zepo::zepoctl {

struct DeviceTransfer {
    Device device;
    midi::SendOutcome outcome;
    std::uint32_t handedOn = 0;  // bytes the backend last reported handed on
    std::chrono::nanoseconds took{};
    std::string errorLines;  // what the transfer's error boxes said, for stderr
};

struct TransferWatch {
    bool drawProgress = false;  // one line per device on io.err, redrawn in place
    // Called once, on the first interrupt; the transfers go on.
    std::function<void()> onFirstInterrupt;
    // Called once, on the second interrupt; every transfer still under way is stopped at once.
    std::function<void()> onSecondInterrupt;
};

// Sends `message` to every device (the ids must differ) and returns how each transfer went,
// in the order of `devices`. Interrupts must be caught (Io::interrupts) before the service
// was created, so that no thread but the caller's takes them.
std::vector<DeviceTransfer> TransferToEach(midi::OutputService& service, const std::vector<Device>& devices,
                                           std::span<const std::uint8_t> message, Io& io,
                                           const TransferWatch& watch);

}  // namespace zepo::zepoctl
