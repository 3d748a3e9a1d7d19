// zepoctl as a library: everything it touches outside itself (streams, terminals, signals,
// the clock, the MIDI service, the built-in firmware) comes in, so tests run the real code.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "midi/output/pacing.h"
#include "midi/send.h"
#include "midi/service_choice.h"

namespace zepo::zepoctl {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitServiceError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimedOut = 3;
// A counted circle run stopped before its count, or an update stopped by a second Ctrl-C
// (the shell's 128 + SIGINT).
inline constexpr int kExitInterrupted = 130;

// Ctrl-C (and SIGTERM) as a request to stop a run instead of the end of the process.
class Interrupts {
  public:
    virtual ~Interrupts() = default;
    // From now on an interrupt is held for SleepUnlessInterrupted. Called before the MIDI
    // service is created, so that threads the service starts hold it too.
    virtual void Catch() = 0;
    // Until the next Catch, an interrupt in the calling thread ends the process, as it does
    // by default: for a question asked before anything was sent. Threads started meanwhile
    // keep holding interrupts.
    virtual void Release() = 0;
    // Sleeps for `duration` (zero: only looks); true, at once, when an interrupt has arrived.
    virtual bool SleepUnlessInterrupted(std::chrono::nanoseconds duration) = 0;
};

// SysEx pacing settings as text (none: not given), as the environment holds them.
struct PacingRequest {
    std::optional<std::string> chunkBytes;      // ZEPO_SYSEX_CHUNK
    std::optional<std::string> bytesPerSecond;  // ZEPO_SYSEX_RATE
};

struct Io {
    std::ostream& out;  // results; for syx the bytes and nothing else
    std::ostream& err;  // errors, warnings, prompts, progress
    std::istream& in;   // the answer to the update's question
    bool inputIsTerminal = false;
    bool errorIsTerminal = false;  // progress is drawn only on a terminal
    midi::WaitClock& clock;        // the bounded wait and the progress figures
    Interrupts& interrupts;
    std::span<const std::uint8_t> builtInFirmware;  // empty: the program carries none
    // Read once at the start; --chunk and --rate take the place of what they name.
    PacingRequest environmentPacing = {};
};

class ServiceFactory {
  public:
    virtual ~ServiceFactory() = default;
    // The names --backend accepts.
    virtual std::vector<std::string> BackendNames() const = 0;
    // `backend` empty: the default choice. Never a null service (see ChooseOutputService).
    virtual midi::ServiceChoice Create(std::string_view backend, const midi::Pacing& pacing) = 0;
};

// Runs one command line (without the program name); returns the exit status.
int RunZepoctl(std::span<const std::string_view> args, Io& io, ServiceFactory& services);

}  // namespace zepo::zepoctl
