// zepoctl: the real streams, terminals, interrupts, clock, MIDI services and built-in firmware.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "midi/output/pacing.h"
#include "midi/service_choice.h"
#include "platform/platform.h"
#include "res/firmware/firmware_image.h"
#include "tools/zepoctl/zepoctl.h"

namespace {

using zepo::zepoctl::PacingRequest;

// Keeps a variable that is not set (nullopt) apart from one that is set to an empty text.
std::optional<std::string> Setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Puts the platform's interrupt wait behind the interface that the commands use, so they never
// name the platform class.
class ConsoleInterrupts final : public zepo::zepoctl::Interrupts {
  public:
    void Catch() override { wait_.Catch(); }
    void Release() override { wait_.Release(); }
    // The callers take true to mean that an interrupt came, and pass a duration of zero to look
    // without waiting.
    bool SleepUnlessInterrupted(std::chrono::nanoseconds duration) override {
        return wait_.SleepUnlessInterrupted(duration);
    }

  private:
    zepo::platform::InterruptWait wait_;
};

class SystemServices final : public zepo::zepoctl::ServiceFactory {
  public:
    std::vector<std::string> BackendNames() const override {
        std::vector<std::string> names;
        for (std::string_view name : zepo::midi::CompiledBackendNames())
            names.emplace_back(name);
        return names;
    }

    // The two arguments change places on the way through: the backend name comes first here and
    // last in ChooseOutputService.
    zepo::midi::ServiceChoice Create(std::string_view backend, const zepo::midi::Pacing& pacing) override {
        return zepo::midi::ChooseOutputService(pacing, backend);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // syx writes raw bytes and send-syx - reads them; no other output cares about line ends, and
    // the update's question takes an answer ending in CR LF as well.
    zepo::platform::UseBinaryMode(stdout);
    zepo::platform::UseBinaryMode(stdin);
    // This has to come before the first use of the standard streams, because its effect after any
    // input or output is left to the implementation.
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> arguments = zepo::platform::CommandLineArguments(argc, argv);
    // These are views into `arguments`, which must therefore stay alive and unchanged for the
    // whole run.
    const std::vector<std::string_view> args(arguments.begin(), arguments.end());
    ConsoleInterrupts interrupts;
    SystemServices services;
    // The commands see the outside world through this object, and settings from the environment
    // are read once, here. `interrupts` is declared before it and lives as long as main does.
    zepo::zepoctl::Io io{std::cout,
                         std::cerr,
                         std::cin,
                         zepo::platform::IsTerminal(stdin),
                         zepo::platform::IsTerminal(stderr),
                         zepo::midi::SystemWaitClock(),
                         interrupts,
                         zepo::res::BuiltInFirmwareImage(),
                         PacingRequest{Setting(zepo::midi::kSysExChunkEnvironmentVariable),
                                       Setting(zepo::midi::kSysExRateEnvironmentVariable)}};
    // The exit status goes to EndProcess rather than through a return from main.
    zepo::platform::EndProcess(zepo::zepoctl::RunZepoctl(args, io, services));
}
