/*
 * Makes the ALSA output service by passing ServiceOver the function that opens the sequencer.
 */
#include "midi/alsa/service.h"

#include "midi/alsa/transport.h"
#include "midi/output/transport_service.h"

namespace zepo::midi::alsa {

std::unique_ptr<OutputService> Create(const Pacing& pacing, std::string& reason) {
    return ServiceOver(pacing, reason, &OpenTransport);
}

}  // namespace zepo::midi::alsa
