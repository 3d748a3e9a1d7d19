// The emulator's input on the ALSA sequencer: a client named like the device with one port
// that others may write to and subscribe to.
#pragma once

#include <memory>
#include <string>

#include "tools/zepo-kq-emulator/input_port.h"

namespace zepo::emulator::alsa {

// Null, with the reason, when the sequencer cannot be opened.
std::unique_ptr<InputPort> OpenInputPort(const std::string& clientName, std::string& reason);

}  // namespace zepo::emulator::alsa
