// The WinMM MIDI backend: the output devices of Windows' multimedia library.
#pragma once

#include <memory>
#include <string>

#include "midi/output/output_service.h"
#include "midi/output/pacing.h"

namespace zepo::midi::winmm {

// The service. Long messages go as one header each (WinMM drivers pace themselves) unless the
// chunk size or the rate in `pacing` was chosen by the user. Null, with the reason, only when
// that pacing cannot be used.
std::unique_ptr<OutputService> Create(const Pacing& pacing, std::string& reason);

}  // namespace zepo::midi::winmm
