// zepo-kq-emulator as a library: the command line, the run and its output. The MIDI services,
// the streams and the stop request come in, so tests run the real code.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zepo-kq-emulator/input_port.h"

namespace zepo::emulator {

inline constexpr int kExitSuccess = 0;
// No MIDI service could be opened, it went away, or an image could not be saved.
inline constexpr int kExitServiceError = 1;
inline constexpr int kExitUsage = 2;
// --expect-image: the image did not arrive, or something else did.
inline constexpr int kExitUnexpectedImage = 3;

inline constexpr std::string_view kDefaultName = "ZEPO KQ emulator";

// A service the emulator can listen on: its run-time name ("jack"), the name shown ("JACK"),
// and how to open the port (null, with the reason, when it cannot).
struct InputBackend {
    std::string_view name;
    std::string_view displayName;
    std::function<std::unique_ptr<InputPort>(const std::string& clientName, std::string& reason)> open;
};

// Ctrl-C and its kin, as a request to stop listening.
class StopRequest {
  public:
    virtual ~StopRequest() = default;
    // True once a stop has been asked for; never waits.
    virtual bool Requested() = 0;
};

struct Io {
    std::ostream& out;  // one record a line
    std::ostream& err;  // usage errors and why no service could be opened
    StopRequest& stop;
    std::string backendSetting;  // the environment's choice of service ($ZEPO_MIDI), may be empty
};

// Runs one command line (without the program name) over `backends`, in default order;
// returns the exit status.
int RunEmulator(std::span<const std::string_view> args, Io& io, const std::vector<InputBackend>& backends);

}  // namespace zepo::emulator
