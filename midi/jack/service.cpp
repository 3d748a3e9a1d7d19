/*
 * Builds the JACK output service: Create puts its pacing into otherwise default options, and
 * CreateWithOptions gives ServiceOver that pacing and a callback that opens the transport.
 */
#include "midi/jack/service.h"

#include "midi/jack/transport.h"
#include "midi/output/transport_service.h"

namespace zepo::midi::jack {

std::unique_ptr<OutputService> CreateWithOptions(std::string& reason, const JackOptions& options) {
    return ServiceOver(options.pacing, reason,
                       [&options](std::string& why) { return OpenTransport(options, why); });
}

std::unique_ptr<OutputService> Create(const Pacing& pacing, std::string& reason) {
    JackOptions options;
    options.pacing = pacing;
    return CreateWithOptions(reason, options);
}

}  // namespace zepo::midi::jack
