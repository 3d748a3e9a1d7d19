// The JACK transport: destinations are the MIDI input ports of the other JACK clients, a link
// is an output port of ours connected to one, and its queue is emptied by the process callback.
#pragma once

#include <memory>
#include <string>

#include "midi/jack/service.h"
#include "midi/output/transport.h"

namespace zepo::midi::jack {

// Null, with the reason, when no JACK server can be reached. Never starts a server.
std::unique_ptr<Transport> OpenTransport(const JackOptions& options, std::string& reason);

}  // namespace zepo::midi::jack
