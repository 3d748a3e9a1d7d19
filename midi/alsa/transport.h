// The ALSA sequencer transport: destinations are the ports other clients let us write to, a
// link is a port of ours, subscribed to one at its first message, and its queue is emptied by a
// thread of its own.
#pragma once

#include <memory>
#include <string>

#include "midi/output/transport.h"

namespace zepo::midi::alsa {

// Null, with the reason, when the sequencer cannot be opened.
std::unique_ptr<Transport> OpenTransport(std::string& reason);

}  // namespace zepo::midi::alsa
