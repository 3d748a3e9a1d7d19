// The backends compiled into this build, in the platform's default order.
#include "midi/service_choice.h"

#include <cstdlib>

#ifdef ZEPO_HAVE_ALSA
#include "midi/alsa/service.h"
#endif
#ifdef ZEPO_HAVE_JACK
#include "midi/jack/service.h"
#endif
#ifdef ZEPO_HAVE_WINMM
#include "midi/winmm/service.h"
#endif

namespace zepo::midi {
namespace {

// The order of the push_backs is the default order: with ALSA and JACK both built in, ALSA is
// tried first.
std::vector<BackendEntry> CompiledBackends() {
    std::vector<BackendEntry> backends;
#ifdef ZEPO_HAVE_WINMM
    backends.push_back({"winmm", "WinMM", &winmm::Create});
#endif
#ifdef ZEPO_HAVE_ALSA
    backends.push_back({"alsa", "ALSA", &alsa::Create});
#endif
#ifdef ZEPO_HAVE_JACK
    backends.push_back({"jack", "JACK", &jack::Create});
#endif
    return backends;
}

}  // namespace

std::vector<std::string_view> CompiledBackendNames() {
    std::vector<std::string_view> names;
    // The entries die after the loop, but their names view string literals, so the returned views
    // stay valid.
    for (const BackendEntry& entry : CompiledBackends())
        names.push_back(entry.name);
    return names;
}

ServiceChoice ChooseOutputService(const Pacing& pacing, std::string_view requested) {
    std::string fromEnvironment;
    if (requested.empty()) {
        if (const char* value = std::getenv(kBackendEnvironmentVariable); value != nullptr)
            fromEnvironment = value;
        requested = fromEnvironment;
    }
    return ChooseAmong(CompiledBackends(), requested, pacing);
}

}  // namespace zepo::midi
