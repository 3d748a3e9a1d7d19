#include "midi/jack/service.h"

#include "midi/jack/transport.h"
#include "midi/output/transport_service.h"

namespace zepo::midi::jack {

std::unique_ptr<OutputService> CreateWithOptions(std::string& reason, const JackOptions& options) {
    if (std::string invalid = ValidatePacing(options.pacing); !invalid.empty()) {
        reason = invalid;
        return nullptr;
    }
    std::unique_ptr<Transport> transport = OpenTransport(options, reason);
    if (transport == nullptr)
        return nullptr;
    return std::make_unique<TransportService>(std::move(transport), options.pacing);
}

std::unique_ptr<OutputService> Create(const Pacing& pacing, std::string& reason) {
    JackOptions options;
    options.pacing = pacing;
    return CreateWithOptions(reason, options);
}

}  // namespace zepo::midi::jack
