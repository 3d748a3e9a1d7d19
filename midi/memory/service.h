// The output service over the memory transport, as tests use it: the very service every
// backend runs (transport_service.h), with the transport's faults and records at hand and
// every call on the service recorded, so tests drive the real sending code and can check
// that nothing is left open or prepared. Never a shipped default.
//
// It has no mapper: MIDI_MAPPER is refused like any other id past the last device, with
// MMSYSERR_BADDEVICEID. Long messages go unpaced; their budget is what SetBudgetPerByte says.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "midi/memory/transport.h"
#include "midi/output/output_service.h"
#include "midi/output/transport_service.h"

namespace zepo::midi::memory {

// One call on the service, in the order made.
struct Call {
    std::string name;                 // "GetNumDevs", "GetDevCaps", "Open", "ShortMsg", "PrepareHeader",
                                      // "LongMsg", "UnprepareHeader", "Reset", "Close"
    HMIDIOUT handle = 0;              // the handle passed, or for Open the one given out (0 if refused)
    UINT deviceId = 0;                // GetDevCaps and Open, and the calls on a handle open to it
    DWORD value = 0;                  // ShortMsg: the message; header calls: the header's dwBufferLength
    const MIDIHDR* header = nullptr;  // header calls
    MMRESULT result = MMSYSERR_NOERROR;
};

class MemoryOutputService final : public OutputService {
  public:
    explicit MemoryOutputService(std::vector<std::string> deviceNames = {});

    // ---- faults and steps, set by the test (see MemoryTransport) ------------------------
    void FailCapabilities(UINT deviceId, MMRESULT code = MMSYSERR_NODRIVER);
    void RefuseOpen(MMRESULT code);
    void RefuseLongMessages(MMRESULT code);
    void SetCompletion(Completion completion);
    void SetBudgetPerByte(Budget perByte);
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
    struct Opened {
        UINT deviceId = 0;
        std::size_t link = 0;
    };

    explicit MemoryOutputService(std::unique_ptr<MemoryTransport> transport);
    MMRESULT Record(Call call);
    Call OnHandle(std::string name, HMIDIOUT handle) const;
    Call OnHeader(std::string name, HMIDIOUT handle, const MIDIHDR* header, UINT cbHeader) const;

    MemoryTransport* const transport_;  // owned by service_
    TransportService service_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<HMIDIOUT, Opened> open_;
    std::map<HMIDIOUT, std::size_t> links_;                   // every handle ever given out
    std::set<std::pair<const MIDIHDR*, HMIDIOUT>> prepared_;  // header, the handle it is prepared on
    int orphanedHeaders_ = 0;                                 // left prepared when their handle closed
};

}  // namespace zepo::midi::memory
