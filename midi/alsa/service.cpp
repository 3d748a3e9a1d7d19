#include "midi/alsa/service.h"

#include "midi/alsa/transport.h"
#include "midi/output/transport_service.h"

namespace zepo::midi::alsa {

std::unique_ptr<OutputService> Create(const Pacing& pacing, std::string& reason) {
    if (std::string invalid = ValidatePacing(pacing); !invalid.empty()) {
        reason = invalid;
        return nullptr;
    }
    std::unique_ptr<Transport> transport = OpenTransport(reason);
    if (transport == nullptr)
        return nullptr;
    return std::make_unique<TransportService>(std::move(transport), pacing);
}

}  // namespace zepo::midi::alsa
