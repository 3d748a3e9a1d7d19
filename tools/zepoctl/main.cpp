// zepoctl: the real streams, terminals, signals, clock, MIDI services and built-in firmware.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "midi/output/pacing.h"
#include "midi/service_choice.h"
#include "res/firmware/firmware_image.h"
#include "tools/zepoctl/zepoctl.h"

namespace {

using zepo::zepoctl::PacingRequest;

std::optional<std::string> Setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Interrupts are blocked in every thread and taken with sigtimedwait, so no handler and no
// global flag are needed and the run loop sees Ctrl-C exactly between two messages.
class SignalInterrupts final : public zepo::zepoctl::Interrupts {
  public:
    SignalInterrupts() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
    }

    void Catch() override { pthread_sigmask(SIG_BLOCK, &signals_, nullptr); }
    void Release() override { pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr); }

    bool SleepUnlessInterrupted(std::chrono::nanoseconds duration) override {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        for (;;) {
            const auto left =
                std::max(deadline - std::chrono::steady_clock::now(), std::chrono::nanoseconds::zero());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            timespec timeout{static_cast<std::time_t>(seconds.count()),
                             static_cast<long>((left - seconds).count())};
            if (sigtimedwait(&signals_, nullptr, &timeout) >= 0)
                return true;
            // EAGAIN: the time is up; EINTR: another signal, so wait out the rest.
            if (errno != EINTR || left == std::chrono::nanoseconds::zero())
                return false;
        }
    }

  private:
    sigset_t signals_;
};

class SystemServices final : public zepo::zepoctl::ServiceFactory {
  public:
    std::vector<std::string> BackendNames() const override {
        std::vector<std::string> names;
        for (std::string_view name : zepo::midi::CompiledBackendNames())
            names.emplace_back(name);
        return names;
    }

    zepo::midi::ServiceChoice Create(std::string_view backend, const zepo::midi::Pacing& pacing) override {
        return zepo::midi::ChooseOutputService(pacing, backend);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    SignalInterrupts interrupts;
    SystemServices services;
    zepo::zepoctl::Io io{std::cout,
                         std::cerr,
                         std::cin,
                         isatty(STDIN_FILENO) == 1,
                         isatty(STDERR_FILENO) == 1,
                         zepo::midi::SystemWaitClock(),
                         interrupts,
                         zepo::res::BuiltInFirmwareImage(),
                         PacingRequest{Setting(zepo::midi::kSysExChunkEnvironmentVariable),
                                       Setting(zepo::midi::kSysExRateEnvironmentVariable)}};
    return zepo::zepoctl::RunZepoctl(args, io, services);
}
