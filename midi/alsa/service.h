// The ALSA sequencer MIDI backend: devices are the ports other clients let us write to.
#pragma once

#include <memory>
#include <string>

#include "midi/output/output_service.h"
#include "midi/output/pacing.h"

namespace zepo::midi::alsa {

// Null, with the reason ("ALSA sequencer not available: No such file or directory"), when
// the sequencer cannot be opened or the pacing settings in the environment (ZEPO_SYSEX_CHUNK,
// ZEPO_SYSEX_RATE) are not valid.
std::unique_ptr<OutputService> Create(std::string& reason);

// The same with pacing given by the caller (the command-line tool's options).
std::unique_ptr<OutputService> CreateWithPacing(std::string& reason, const Pacing& pacing);

}  // namespace zepo::midi::alsa
