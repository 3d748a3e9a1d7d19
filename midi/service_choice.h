// Choosing the MIDI output backend at run time by name, with a visible fallback.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "midi/output/output_service.h"
#include "midi/output/pacing.h"

namespace zepo::midi {

// The environment variable that names the backend ("alsa", "jack", "winmm").
inline constexpr const char* kBackendEnvironmentVariable = "ZEPO_MIDI";

struct ServiceChoice {
    // Never null: when no backend can start, a service with no devices whose opens answer
    // MMSYSERR_NODRIVER, and the description says why.
    std::unique_ptr<OutputService> service;
    // For the user: which service is in use and, when it is not the first choice, why
    // ("JACK (ALSA sequencer not available: No such file or directory)").
    std::string description;
    // Every backend that was tried and could not start, with its reason, in order.
    std::vector<std::string> fallbacks;
};

// Each backend folder midi/<name>/ provides, in service.h:
//   namespace zepo::midi::<name> {
//   std::unique_ptr<OutputService> Create(const Pacing& pacing, std::string& reason);
//   }
// returning null, with the reason, when its service cannot be reached.

// A backend the choice can start: its run-time name ("alsa"), the name shown to the user
// ("ALSA"), and its factory (null with the reason when it cannot start).
struct BackendEntry {
    std::string_view name;
    std::string_view displayName;
    std::function<std::unique_ptr<OutputService>(const Pacing& pacing, std::string& reason)> create;
};

// The order in which backends are tried, as indices into `names` (their default order): the
// one named `requested` (matched ignoring case) first, then the others in order. An unknown
// name is noted in `fallbacks` as a backend that could not start.
std::vector<std::size_t> TryingOrder(const std::vector<std::string_view>& names, std::string_view requested,
                                     std::vector<std::string>& fallbacks);

// The choice itself, over `backends` in default order: the one named by `requested` (matched
// ignoring case) first, then the others in order; the first that starts with `pacing` is
// taken. An unknown name counts as a backend that could not start. Never a null service.
ServiceChoice ChooseAmong(const std::vector<BackendEntry>& backends, std::string_view requested,
                          const Pacing& pacing);

// No service at all, for `why` (a setting that cannot be used): no devices, opens refused.
ServiceChoice NoService(std::string why);

// The backends compiled in, in this platform's default order.
std::vector<std::string_view> CompiledBackendNames();

// `requested` empty: the setting in kBackendEnvironmentVariable, else the platform's order.
// A requested backend that cannot start falls back to the default order, and says so. The
// pacing is the front end's, read once at its start.
ServiceChoice ChooseOutputService(const Pacing& pacing, std::string_view requested = {});

}  // namespace zepo::midi
