// Runs zepoctl's library against the in-memory backend with a virtual clock, scripted
// interrupts and captured streams.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "midi/memory/service.h"
#include "tools/zepoctl/zepoctl.h"

namespace zepo::zepoctl::test {

using namespace std::chrono_literals;

// Virtual time: every sleep moves it on and steps the memory service's transport once.
class VirtualClock final : public midi::WaitClock {
  public:
    explicit VirtualClock(midi::memory::MemoryOutputService& service) : service_(service) {}
    Duration Now() override { return now_; }
    void SleepFor(Duration d) override {
        now_ += d;
        service_.Tick();
    }
    void Advance(Duration d) { now_ += d; }

  private:
    midi::memory::MemoryOutputService& service_;
    Duration now_{1s};
};

// Interrupts on the given looks; every other look sleeps on the virtual clock.
class ScriptedInterrupts final : public Interrupts {
  public:
    explicit ScriptedInterrupts(VirtualClock& clock) : clock_(clock) {}
    void Catch() override { caught = true; }
    void Release() override {
        caught = false;
        ++releases;
    }
    bool SleepUnlessInterrupted(std::chrono::nanoseconds duration) override {
        sleeps.push_back(duration);
        if (std::find(interruptOnLooks.begin(), interruptOnLooks.end(), sleeps.size()) !=
            interruptOnLooks.end())
            return true;
        clock_.Advance(duration);
        return false;
    }

    bool caught = false;
    int releases = 0;
    std::vector<std::chrono::nanoseconds> sleeps;
    std::vector<std::size_t> interruptOnLooks;  // 1-based

  private:
    VirtualClock& clock_;
};

// Hands zepoctl a service that forwards to the test's memory service, which outlives the run
// so the test can look at what happened; short messages can be made to fail after a count.
class ForwardingService final : public midi::OutputService {
  public:
    ForwardingService(midi::OutputService& target, std::optional<std::size_t> failShortAfter,
                      midi::MMRESULT closeFailure = midi::MMSYSERR_NOERROR)
        : target_(target), failShortAfter_(failShortAfter), closeFailure_(closeFailure) {}
    std::string_view Name() const override { return target_.Name(); }
    midi::UINT GetNumDevs() override { return target_.GetNumDevs(); }
    midi::MMRESULT GetDevCaps(midi::UINT id, midi::MIDIOUTCAPSA* caps, midi::UINT size) override {
        return target_.GetDevCaps(id, caps, size);
    }
    midi::MMRESULT Open(midi::HMIDIOUT* handle, midi::UINT id) override { return target_.Open(handle, id); }
    midi::MMRESULT ShortMsg(midi::HMIDIOUT handle, midi::DWORD message) override {
        if (failShortAfter_ && shortCount_++ >= *failShortAfter_)
            return midi::MIDIERR_NOTREADY;
        return target_.ShortMsg(handle, message);
    }
    midi::MMRESULT PrepareHeader(midi::HMIDIOUT h, midi::MIDIHDR* hdr, midi::UINT size) override {
        return target_.PrepareHeader(h, hdr, size);
    }
    midi::MMRESULT LongMsg(midi::HMIDIOUT h, midi::MIDIHDR* hdr, midi::UINT size) override {
        return target_.LongMsg(h, hdr, size);
    }
    midi::MMRESULT UnprepareHeader(midi::HMIDIOUT h, midi::MIDIHDR* hdr, midi::UINT size) override {
        return target_.UnprepareHeader(h, hdr, size);
    }
    midi::MMRESULT Reset(midi::HMIDIOUT h) override { return target_.Reset(h); }
    // A close that fails still closes, as a backend whose queue could not be handed on does.
    midi::MMRESULT Close(midi::HMIDIOUT h) override {
        const midi::MMRESULT closed = target_.Close(h);
        return closed == midi::MMSYSERR_NOERROR ? closeFailure_ : closed;
    }
    midi::Budget TransferBudget(std::size_t bytes) const override { return target_.TransferBudget(bytes); }
    std::string LastErrorText() const override { return target_.LastErrorText(); }

  private:
    midi::OutputService& target_;
    std::optional<std::size_t> failShortAfter_;
    midi::MMRESULT closeFailure_;
    std::size_t shortCount_ = 0;
};

class TestServices final : public ServiceFactory {
  public:
    TestServices(midi::OutputService& target, ScriptedInterrupts& interrupts)
        : target_(target), interrupts_(interrupts) {}

    std::vector<std::string> BackendNames() const override { return {"alsa", "jack"}; }
    midi::ServiceChoice Create(std::string_view backend, const midi::Pacing& pacing) override {
        ++createCount;
        requestedBackend = std::string(backend);
        requestedPacing = pacing;
        caughtBeforeCreate = interrupts_.caught;
        midi::ServiceChoice choice;
        if (unavailable) {
            choice.service = std::make_unique<ForwardingService>(*unavailable, std::nullopt);
            choice.description = "no MIDI service (" + unavailableReason + ")";
            choice.fallbacks = {unavailableReason};
            return choice;
        }
        choice.service = std::make_unique<ForwardingService>(target_, failShortAfter, closeFailure);
        choice.description = "the test's memory service";
        return choice;
    }

    int createCount = 0;
    std::string requestedBackend;
    midi::Pacing requestedPacing;
    bool caughtBeforeCreate = false;
    std::optional<std::size_t> failShortAfter;
    midi::MMRESULT closeFailure = midi::MMSYSERR_NOERROR;  // what Close answers after closing
    midi::OutputService* unavailable = nullptr;            // stands in when set: no service could start
    std::string unavailableReason;

  private:
    midi::OutputService& target_;
    ScriptedInterrupts& interrupts_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Standard output on a full disk: every write is refused.
class RefusingBuffer final : public std::streambuf {
  protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

class Harness {
  public:
    explicit Harness(std::vector<std::string> deviceNames = {"ZEPO KQ MIDI"})
        : memory(std::move(deviceNames)), clock(memory), interrupts(clock), services(memory, interrupts) {}

    RunResult Run(std::vector<std::string_view> args) {
        std::ostringstream out;
        RefusingBuffer refusing;
        std::ostream refusedOut(&refusing);
        std::ostringstream err;
        std::istringstream in(input);
        Io io{outputRefused ? refusedOut : out,
              err,
              in,
              inputIsTerminal,
              errorIsTerminal,
              clock,
              interrupts,
              builtInFirmware,
              environmentPacing};
        RunResult result;
        result.status = RunZepoctl(args, io, services);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    midi::memory::MemoryOutputService memory;
    VirtualClock clock;
    ScriptedInterrupts interrupts;
    TestServices services;
    std::string input;
    bool inputIsTerminal = false;
    bool errorIsTerminal = false;
    bool outputRefused = false;
    std::vector<std::uint8_t> builtInFirmware;
    PacingRequest environmentPacing;
};

// A firmware image of the right size whose bytes are all different in their neighbourhood.
inline std::vector<std::uint8_t> TestImage(std::size_t size = 12696) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>((i * 37 + 11) ^ (i >> 8));
    return image;
}

// A file that is removed when the test ends.
class TempFile {
  public:
    explicit TempFile(const std::vector<std::uint8_t>& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace zepo::zepoctl::test
