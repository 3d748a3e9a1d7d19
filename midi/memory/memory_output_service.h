// An output service that lives in memory: the devices are whatever the test says, faults come
// on demand, and every call and every byte is recorded, so tests drive the real sending code
// and can check that nothing is left open or prepared. Never a shipped default.
//
// It checks its arguments the way WinMM does (bad handle, unprepared header, a header still
// playing at unprepare or close, device id out of range). It has no mapper: MIDI_MAPPER is
// refused like any other id past the last device, with MMSYSERR_BADDEVICEID.
//
// Pacing: a long message is handed on in steps of the service's own transport, and a test
// advances that transport with Tick() (typically from the SleepFor of an injected wait clock,
// so "done after N looks" is "done after N sleeps"). By default a header is done within
// LongMsg itself, like a driver that finishes the buffer at once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "midi/output/output_service.h"

namespace zepo::midi::memory {

// When a long message's header becomes done, and how its transfer ends.
struct Completion {
    // Transport steps (Tick calls) until the header is done; 0: done within LongMsg.
    unsigned afterTicks = 0;
    // Never done on its own: only Reset ends the transfer.
    bool never = false;
    // The header's dwResult when it is done: 0 hands every byte on; any other value ends the
    // transfer after the first half of the bytes, like a server that vanished midway.
    MMRESULT result = MMSYSERR_NOERROR;
};

// The result abandoned headers carry after Reset.
inline constexpr MMRESULT kResetResult = MMSYSERR_ERROR;

// The first handle this service gives out; handles count up from it and are never reused.
inline constexpr HMIDIOUT kFirstHandle = 0x100;

// One call on the service, in the order made.
struct Call {
    std::string name;                 // "GetNumDevs", "GetDevCaps", "Open", "ShortMsg", "PrepareHeader",
                                      // "LongMsg", "UnprepareHeader", "Reset", "Close"
    HMIDIOUT handle = 0;              // the handle passed, or for Open the one given out (0 if refused)
    UINT deviceId = 0;                // GetDevCaps and Open
    DWORD value = 0;                  // ShortMsg: the message; header calls: the header's dwBufferLength
    const MIDIHDR* header = nullptr;  // header calls
    MMRESULT result = MMSYSERR_NOERROR;
};

class MemoryOutputService final : public OutputService {
  public:
    explicit MemoryOutputService(std::vector<std::string> deviceNames = {});

    // ---- faults and pacing, set by the test -------------------------------------------
    // GetDevCaps for `deviceId` answers `code` and leaves the record untouched.
    void FailCapabilities(UINT deviceId, MMRESULT code = MMSYSERR_NODRIVER);
    // Every later Open answers `code` (0 accepts again).
    void RefuseOpen(MMRESULT code);
    // Every later LongMsg answers `code` and takes nothing (0 accepts again).
    void RefuseLongMessages(MMRESULT code);
    // How later long messages complete.
    void SetCompletion(Completion completion);
    // What TransferBudget states per byte.
    void SetBudgetPerByte(Budget perByte);
    // One step of the transport: every pending header hands on an equal share of its bytes,
    // and those whose steps have run out become done. Safe from any thread.
    void Tick();

    // ---- what happened ----------------------------------------------------------------
    std::vector<Call> Calls() const;
    std::vector<std::string> CallNames() const;
    // The bytes handed on through `handle` / to device `deviceId`, in order.
    std::vector<std::uint8_t> BytesSent(HMIDIOUT handle) const;
    std::vector<std::uint8_t> BytesSentTo(UINT deviceId) const;
    int OpenHandleCount() const;
    // Headers prepared and not unprepared, including those whose handle was closed under them.
    int PreparedHeaderCount() const;
    int PendingHeaderCount() const;
    // Long messages whose buffer changed while it belonged to the service.
    int BufferChangesWhileOwned() const;
    int TickCount() const;

    // ---- OutputService ----------------------------------------------------------------
    std::string_view Name() const override;
    UINT GetNumDevs() override;
    MMRESULT GetDevCaps(UINT deviceId, MIDIOUTCAPSA* caps, UINT cbCaps) override;
    MMRESULT Open(HMIDIOUT* handle, UINT deviceId) override;
    MMRESULT ShortMsg(HMIDIOUT handle, DWORD message) override;
    MMRESULT PrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) override;
    MMRESULT LongMsg(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) override;
    MMRESULT UnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) override;
    MMRESULT Reset(HMIDIOUT handle) override;
    MMRESULT Close(HMIDIOUT handle) override;
    Budget TransferBudget(std::size_t bytes) const override;
    std::string LastErrorText() const override;

  private:
    struct Pending {
        std::vector<std::uint8_t> snapshot;  // the buffer as LongMsg found it
        unsigned ticksLeft = 0;
        unsigned ticksTotal = 0;
        bool never = false;
        MMRESULT result = MMSYSERR_NOERROR;
    };
    struct OpenDevice {
        UINT deviceId = 0;
        std::map<MIDIHDR*, Pending> pending;
    };

    MMRESULT Record(Call call);
    MMRESULT Refuse(Call call, MMRESULT code, std::string reason);
    OpenDevice* Find(HMIDIOUT handle);
    void HandOn(HMIDIOUT handle, OpenDevice& device, MIDIHDR& header, DWORD upTo);
    void Finish(MIDIHDR& header, const Pending& pending, MMRESULT result);
    void AdvanceLocked();

    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::map<UINT, MMRESULT> capsFailures_;
    MMRESULT openResult_ = MMSYSERR_NOERROR;
    MMRESULT longResult_ = MMSYSERR_NOERROR;
    Completion completion_;
    Budget budgetPerByte_{0};

    HMIDIOUT nextHandle_ = kFirstHandle;
    std::map<HMIDIOUT, OpenDevice> open_;
    std::map<const MIDIHDR*, HMIDIOUT> prepared_;  // header -> the open handle it was prepared on
    int orphanedHeaders_ = 0;                      // left prepared when their handle was closed
    std::vector<Call> calls_;
    std::map<HMIDIOUT, std::vector<std::uint8_t>> bytesByHandle_;
    std::map<UINT, std::vector<std::uint8_t>> bytesByDevice_;
    int bufferChanges_ = 0;
    int ticks_ = 0;
    std::string lastError_;
};

}  // namespace zepo::midi::memory
