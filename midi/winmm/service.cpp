#include "midi/winmm/service.h"

#include "midi/output/transport_service.h"
#include "midi/winmm/handle_queue.h"
#include "midi/winmm/transport.h"

namespace zepo::midi::winmm {

std::unique_ptr<OutputService> Create(const Pacing& pacing, std::string& reason) {
    if (!SendsInChunks(pacing)) {
        // Unpaced whole messages: the budget of the wait is the driver's own time alone.
        Pacing whole = pacing;
        whole.bytesPerSecond = 0;
        return std::make_unique<TransportService>(OpenTransport(), whole);
    }
    if (std::string invalid = ValidatePacing(pacing); !invalid.empty()) {
        reason = invalid;
        return nullptr;
    }
    return std::make_unique<TransportService>(OpenTransport(), pacing);
}

}  // namespace zepo::midi::winmm
