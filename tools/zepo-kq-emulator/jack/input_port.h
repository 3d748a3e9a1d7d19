// The emulator's input on a JACK server: a client named like the device with one MIDI input
// port.
#pragma once

#include <memory>
#include <string>

#include "tools/zepo-kq-emulator/input_port.h"

namespace zepo::emulator::jack {

// Null, with the reason, when no server can be reached or the name is taken. Never starts a
// server; the server is libjack's default ($JACK_DEFAULT_SERVER, else "default").
std::unique_ptr<InputPort> OpenInputPort(const std::string& clientName, std::string& reason);

}  // namespace zepo::emulator::jack
