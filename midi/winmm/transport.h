// The WinMM transport over the system's winmm.dll: destinations are the MIDI output devices
// midiOutGetNumDevs counts (named by midiOutGetDevCapsW), plus the MIDI mapper; a link is a
// handle midiOutOpen gives, whose driver tells us when it is done with a header (CALLBACK_EVENT).
// WinMM's result numbers pass through unchanged, with the system's text for each.
#pragma once

#include <memory>

#include "midi/output/transport.h"

namespace zepo::midi::winmm {

// WinMM is always there: a machine without MIDI devices has a transport with none.
std::unique_ptr<Transport> OpenTransport();

}  // namespace zepo::midi::winmm
