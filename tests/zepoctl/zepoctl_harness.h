// Runs zepoctl's library against the in-memory backend with a virtual clock, scripted
// interrupts and captured streams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "midi/memory/service.h"
#include "tools/zepoctl/zepoctl.h"

namespace zepo::zepoctl::test {

using namespace std::chrono_literals;

// Virtual time: every sleep moves it on and steps the memory service's transport once. Safe
// from several threads (transfers to several devices wait on it at once).
class VirtualClock final : public midi::WaitClock {
  public:
    explicit VirtualClock(midi::memory::MemoryOutputService& service) : service_(service) {}
    Duration Now() override { return Duration(now_.load()); }
    void SleepFor(Duration d) override {
        now_ += d.count();
        service_.Tick();
    }
    void Advance(Duration d) { now_ += d.count(); }

  private:
    midi::memory::MemoryOutputService& service_;
    std::atomic<Duration::rep> now_{Duration(1s).count()};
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
            interruptOnLooks.end()) {
            if (onInterrupt)
                onInterrupt();
            return true;
        }
        clock_.Advance(duration);
        return false;
    }

    bool caught = false;
    int releases = 0;
    std::vector<std::chrono::nanoseconds> sleeps;
    std::vector<std::size_t> interruptOnLooks;  // 1-based
    std::function<void()> onInterrupt;          // runs as an interrupt is delivered

  private:
    VirtualClock& clock_;
};

// Faults of single messages and single devices, which the memory service sets for all.
struct Faults {
    std::optional<std::size_t> failShortAfter;             // short messages after this many fail
    std::optional<std::size_t> failLongAfter;              // long messages after this many are refused
    midi::MMRESULT closeFailure = midi::MMSYSERR_NOERROR;  // what Close answers after closing
    std::set<midi::UINT> refuseOpenOf;                     // devices whose Open answers MMSYSERR_ALLOCATED
    // Devices whose long messages are taken and held: until ReleaseStalled, or a Reset, which
    // abandons them.
    std::set<midi::UINT> stallOf;
};

// Hands zepoctl a service that forwards to the test's memory service, which outlives the run
// so the test can look at what happened, with the faults above.
class ForwardingService final : public midi::OutputService {
  public:
    ForwardingService(midi::OutputService& target, Faults faults)
        : target_(target), faults_(std::move(faults)) {}
    std::string_view Name() const override { return target_.Name(); }
    midi::UINT GetNumDevs() override { return target_.GetNumDevs(); }
    midi::MMRESULT GetDevCaps(midi::UINT id, midi::MIDIOUTCAPSA* caps, midi::UINT size) override {
        return target_.GetDevCaps(id, caps, size);
    }
    midi::MMRESULT Open(midi::HMIDIOUT* handle, midi::UINT id) override {
        if (faults_.refuseOpenOf.count(id) != 0)
            return midi::MMSYSERR_ALLOCATED;
        const midi::MMRESULT opened = target_.Open(handle, id);
        std::lock_guard lock(mutex_);
        if (opened == midi::MMSYSERR_NOERROR && faults_.stallOf.count(id) != 0 && !released_)
            stalled_[*handle] = nullptr;
        return opened;
    }
    midi::MMRESULT ShortMsg(midi::HMIDIOUT handle, midi::DWORD message) override {
        if (faults_.failShortAfter && shortCount_++ >= *faults_.failShortAfter)
            return midi::MIDIERR_NOTREADY;
        return target_.ShortMsg(handle, message);
    }
    midi::MMRESULT PrepareHeader(midi::HMIDIOUT h, midi::MIDIHDR* hdr, midi::UINT size) override {
        return target_.PrepareHeader(h, hdr, size);
    }
    midi::MMRESULT LongMsg(midi::HMIDIOUT h, midi::MIDIHDR* hdr, midi::UINT size) override {
        {
            std::lock_guard lock(mutex_);
            if (faults_.failLongAfter && longCount_++ >= *faults_.failLongAfter)
                return midi::MIDIERR_NOTREADY;
            if (const auto stalled = stalled_.find(h); stalled != stalled_.end()) {
                hdr->dwFlags.fetch_or(midi::MHDR_INQUEUE);
                stalled->second = hdr;
                return midi::MMSYSERR_NOERROR;  // taken, never handed on
            }
        }
        return target_.LongMsg(h, hdr, size);
    }
    midi::MMRESULT UnprepareHeader(midi::HMIDIOUT h, midi::MIDIHDR* hdr, midi::UINT size) override {
        return target_.UnprepareHeader(h, hdr, size);
    }
    // Hands the held long messages on to the memory service, which takes them from there; from
    // now on nothing is held.
    void ReleaseStalled() {
        std::map<midi::HMIDIOUT, midi::MIDIHDR*> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(stalled_);
            released_ = true;
        }
        for (auto& [handle, header] : held) {
            if (header == nullptr)
                continue;
            header->dwFlags.fetch_and(~midi::MHDR_INQUEUE);
            target_.LongMsg(handle, header, midi::kMidiHdrSize);
        }
    }

    midi::MMRESULT Reset(midi::HMIDIOUT h) override {
        {
            std::lock_guard lock(mutex_);
            if (const auto stalled = stalled_.find(h); stalled != stalled_.end()) {
                if (stalled->second != nullptr) {  // abandoned, as a backend's Reset does
                    stalled->second->dwResult = midi::kResetResult;
                    stalled->second->dwFlags.fetch_and(~midi::MHDR_INQUEUE);
                    stalled->second->dwFlags.fetch_or(midi::MHDR_DONE);
                }
                return midi::MMSYSERR_NOERROR;
            }
        }
        return target_.Reset(h);
    }
    // A close that fails still closes, as a backend whose queue could not be handed on does.
    midi::MMRESULT Close(midi::HMIDIOUT h) override {
        const midi::MMRESULT closed = target_.Close(h);
        return closed == midi::MMSYSERR_NOERROR ? faults_.closeFailure : closed;
    }
    midi::Budget TransferBudget(std::size_t bytes) const override { return target_.TransferBudget(bytes); }
    std::string LastErrorText() const override { return target_.LastErrorText(); }

  private:
    midi::OutputService& target_;
    Faults faults_;
    std::size_t shortCount_ = 0;
    std::mutex mutex_;
    std::size_t longCount_ = 0;
    std::map<midi::HMIDIOUT, midi::MIDIHDR*> stalled_;
    bool released_ = false;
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
            choice.service = std::make_unique<ForwardingService>(*unavailable, Faults{});
            choice.description = "no MIDI service (" + unavailableReason + ")";
            choice.fallbacks = {unavailableReason};
            return choice;
        }
        auto service = std::make_unique<ForwardingService>(target_, faults);
        last = service.get();
        choice.service = std::move(service);
        choice.description = "the test's memory service";
        return choice;
    }

    int createCount = 0;
    std::string requestedBackend;
    midi::Pacing requestedPacing;
    bool caughtBeforeCreate = false;
    Faults faults;
    ForwardingService* last = nullptr;           // the service of the latest run, while it lasts
    midi::OutputService* unavailable = nullptr;  // stands in when set: no service could start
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

// No handle open, no header prepared or pending: every path closed what it opened.
inline void ExpectNothingLeftOpen(const midi::memory::MemoryOutputService& memory) {
    EXPECT_EQ(memory.OpenHandleCount(), 0);
    EXPECT_EQ(memory.PreparedHeaderCount(), 0);
    EXPECT_EQ(memory.PendingHeaderCount(), 0);
}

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
