// The output service over a backend's transport: everything a caller relies on that is not
// the backend's own, written once. Handles count up from kFirstHandle and are never reused;
// device ids index the destinations of the last GetNumDevs (GetDevCaps and Open list them
// first when nothing has been listed yet); a header is prepared on one handle and only
// queued on that one; a full queue makes the sender wait, bounded; Close refuses while a
// long message is queued, and fails when short messages queued before it never went out.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "midi/output/output_service.h"
#include "midi/output/pacing.h"
#include "midi/output/short_message.h"
#include "midi/output/transport.h"

namespace zepo::midi {

// The first handle a service gives out.
inline constexpr HMIDIOUT kFirstHandle = 0x100;

// How long the service waits on a transport.
struct ServiceLimits {
    // For room in a full queue, beyond what the long messages queued before need.
    std::chrono::nanoseconds roomWait = std::chrono::seconds(2);
    // At Close, for what is queued to be handed on.
    std::chrono::nanoseconds closeDrain = std::chrono::seconds(2);
    // Between two looks at a full or draining queue.
    std::chrono::nanoseconds lookInterval = std::chrono::microseconds(200);
};

class TransportService;

// A backend's Create: the service over the transport `open` gives, sending with `pacing`.
// Null, with the reason, when the pacing cannot be used (then no transport is tried) or the
// transport cannot be opened.
std::unique_ptr<OutputService> ServiceOver(
    const Pacing& pacing, std::string& reason,
    const std::function<std::unique_ptr<Transport>(std::string&)>& open);

class TransportService final : public OutputService {
  public:
    TransportService(std::unique_ptr<Transport> transport, const Pacing& pacing, ServiceLimits limits = {});
    // Handles still open are reset and closed: their long messages fail, nothing stays.
    ~TransportService() override;

    TransportService(const TransportService&) = delete;
    TransportService& operator=(const TransportService&) = delete;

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
    struct OpenHandle;
    // The open handle, or null after failing the call with MMSYSERR_INVALHANDLE.
    std::shared_ptr<OpenHandle> FindOpen(HMIDIOUT handle);
    // A short message to the handle the last one went to, queued without a look-up or a
    // lock; false when it has to take the full way (another handle, a full queue, a loss).
    bool TryQueueToLastHandle(HMIDIOUT handle, const ShortMessageBytes& wire);
    // With the handle's producer lock held: whoever queues on it otherwise, or closes it,
    // takes it out of the last-handle slot first, so its queue is fed from one place at a time.
    void ForgetLastHandle(HMIDIOUT handle);
    void RememberLastHandle(HMIDIOUT handle, OpenHandle& open);
    void LockLastHandle();
    template <typename TryQueue>
    MMRESULT QueueWaitingForRoom(OpenHandle& open, TryQueue tryQueue);
    bool WaitUntilDrained(const Link& link) const;
    MMRESULT CloseFailure(const Link& link);

    MMRESULT Fail(MMRESULT code, std::string text);
    MMRESULT Fail(const Failure& failure);
    // Under mutex_.
    void ListDestinations();
    const Destination* Resolve(UINT deviceId);

    const std::unique_ptr<Transport> transport_;
    const Pacing pacing_;
    const ServiceLimits limits_;
    mutable std::mutex mutex_;
    std::vector<Destination> destinations_;
    std::optional<Destination> mapper_;
    bool listed_ = false;
    std::map<HMIDIOUT, std::shared_ptr<OpenHandle>> handles_;
    HMIDIOUT nextHandle_ = kFirstHandle;
    mutable std::mutex errorMutex_;
    std::string lastError_;
    // The last-handle slot: `handle` and `open` are read and written only while `busy` is
    // held. A handle leaves it before its OpenHandle can go, so `open` is always alive.
    struct alignas(64) LastHandle {
        std::atomic<bool> busy{false};
        HMIDIOUT handle = 0;
        OpenHandle* open = nullptr;
    } lastHandle_;
};

}  // namespace zepo::midi
