// The ALSA sequencer MIDI backend: devices are the ports other clients let us write to.
#pragma once

#include <memory>
#include <string>

#include "midi/output/output_service.h"
#include "midi/output/pacing.h"

namespace zepo::midi::alsa {

// The service, sending long messages with `pacing`. Null, with the reason ("ALSA sequencer not
// available: No such file or directory"), when the sequencer cannot be opened or the pacing
// cannot be used.
std::unique_ptr<OutputService> Create(const Pacing& pacing, std::string& reason);

}  // namespace zepo::midi::alsa
