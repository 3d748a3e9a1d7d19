// zepo-kq-emulator: the real streams, signals and MIDI services.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "midi/service_choice.h"
#include "platform/platform.h"
#include "tools/zepo-kq-emulator/emulator.h"
#ifdef ZEPO_HAVE_ALSA
#include "tools/zepo-kq-emulator/alsa/input_port.h"
#endif
#ifdef ZEPO_HAVE_JACK
#include "tools/zepo-kq-emulator/jack/input_port.h"
#endif

namespace {

// Ctrl-C and SIGTERM are caught before the MIDI service starts its threads, and looked for
// between two looks at the port.
class StopOnInterrupt final : public zepo::emulator::StopRequest {
  public:
    StopOnInterrupt() { wait_.Catch(); }
    bool Requested() override {
        requested_ = requested_ || wait_.SleepUnlessInterrupted(std::chrono::nanoseconds::zero());
        return requested_;
    }

  private:
    zepo::platform::InterruptWait wait_;
    bool requested_ = false;
};

std::vector<zepo::emulator::InputBackend> CompiledBackends() {
    std::vector<zepo::emulator::InputBackend> backends;
#ifdef ZEPO_HAVE_ALSA
    backends.push_back({"alsa", "ALSA", &zepo::emulator::alsa::OpenInputPort});
#endif
#ifdef ZEPO_HAVE_JACK
    backends.push_back({"jack", "JACK", &zepo::emulator::jack::OpenInputPort});
#endif
    return backends;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    StopOnInterrupt stop;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const char* setting = std::getenv(zepo::midi::kBackendEnvironmentVariable);
    zepo::emulator::Io io{std::cout, std::cerr, stop, setting != nullptr ? setting : ""};
    const int status = zepo::emulator::RunEmulator(args, io, CompiledBackends());
    std::cout.flush();
    return status;
}
