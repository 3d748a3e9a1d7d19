#include "midi/jack/jack_service.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/jack/jack_connection.h"
#include "midi/output/service_helpers.h"
#include "midi/output/short_message.h"

namespace zepo::midi::jack {
namespace {

using namespace std::chrono_literals;

constexpr auto kLookInterval = std::chrono::microseconds(200);
// How long a call waits for room in a full queue beyond what queued long messages need.
constexpr auto kRoomWaitLimit = 2s;
// How long Close waits for what is queued to go out, and Reset for the callback to act.
constexpr auto kCloseDrainLimit = 2s;
constexpr auto kResetLimit = std::chrono::milliseconds(1000);
// The period assumed before any server has told us its own.
constexpr auto kAssumedPeriod = std::chrono::nanoseconds(1024ull * 1'000'000'000 / 48000);

class JackOutputService final : public OutputService {
  public:
    JackOutputService(const JackOptions& options, std::shared_ptr<JackConnection> connection)
        : options_(options), connection_(std::move(connection)) {}

    // Handles still open are abandoned: their long messages are failed, their ports removed.
    ~JackOutputService() override {
        std::map<HMIDIOUT, OpenHandle> open;
        {
            std::lock_guard lock(mutex_);
            open.swap(handles_);
        }
        for (auto& [handle, entry] : open) {
            entry.port->queue.AbandonBetweenCycles(
                HandleQueue::kResetResult,
                std::chrono::duration_cast<std::chrono::milliseconds>(kResetLimit));
            entry.connection->ClosePort(entry.port);
        }
    }

    std::string_view Name() const override { return "jack"; }

    UINT GetNumDevs() override {
        std::lock_guard lock(mutex_);
        RefreshDevices();
        return static_cast<UINT>(devices_.size());
    }

    MMRESULT GetDevCaps(UINT deviceId, MIDIOUTCAPSA* caps, UINT cbCaps) override {
        std::lock_guard lock(mutex_);
        if (!enumerated_)
            RefreshDevices();
        if (const MMRESULT checked = CheckDeviceId(deviceId); checked != MMSYSERR_NOERROR)
            return checked;
        if (!IsWholeCapsRecord(caps, cbCaps))
            return Fail(MMSYSERR_INVALPARAM, "bad capabilities record");
        CopyDeviceName(devices_[deviceId], *caps);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(HMIDIOUT* handle, UINT deviceId) override {
        if (handle == nullptr)
            return Fail(MMSYSERR_INVALPARAM, "no handle to fill");
        std::lock_guard lock(mutex_);
        if (!enumerated_)
            RefreshDevices();
        if (const MMRESULT checked = CheckDeviceId(deviceId); checked != MMSYSERR_NOERROR)
            return checked;
        std::string reason;
        JackConnection* connection = Connection(reason);
        if (connection == nullptr)
            return Fail(MMSYSERR_NODRIVER, reason);
        std::shared_ptr<OutputPort> port = connection->OpenPort(devices_[deviceId], options_.pacing, reason);
        if (port == nullptr)
            return Fail(connection->Dead() ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID, reason);
        const HMIDIOUT opened = nextHandle_++;
        handles_.emplace(opened, OpenHandle{connection_, std::move(port)});
        *handle = opened;
        return MMSYSERR_NOERROR;
    }

    MMRESULT ShortMsg(HMIDIOUT handle, DWORD message) override {
        OpenHandle open;
        if (!Find(handle, open))
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        const ShortMessageBytes wire = EncodeShortMessage(message);
        if (wire.size == 0)
            return Fail(MMSYSERR_INVALPARAM, "not a well-formed short message");
        std::lock_guard producer(open.port->producerMutex);
        return PushWaitingForRoom(open, [&](std::uint32_t frame) {
            return open.port->queue.TryPushShort(wire.bytes, wire.size, frame);
        });
    }

    MMRESULT PrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) override {
        OpenHandle open;
        if (!Find(handle, open))
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        if (const Refusal refused = RefuseToPrepare(header, cbHeader))
            return Fail(refused.code, refused.text);
        header->dwFlags.fetch_or(MHDR_PREPARED, std::memory_order_acq_rel);
        return MMSYSERR_NOERROR;
    }

    MMRESULT LongMsg(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) override {
        OpenHandle open;
        if (!Find(handle, open))
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        if (const Refusal refused = RefuseToQueue(header, cbHeader))
            return Fail(refused.code, refused.text);
        std::lock_guard producer(open.port->producerMutex);
        MarkQueued(*header);
        const MMRESULT queued = PushWaitingForRoom(
            open, [&](std::uint32_t frame) { return open.port->queue.TryPushLong(*header, frame); });
        if (queued != MMSYSERR_NOERROR) {
            header->dwFlags.fetch_and(~MHDR_INQUEUE, std::memory_order_acq_rel);
            return queued;
        }
        // The server may have gone between the check and the push: then nobody else fails it.
        if (open.connection->Dead())
            open.connection->AbandonAfterDeath(*open.port);
        return MMSYSERR_NOERROR;
    }

    MMRESULT UnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) override {
        OpenHandle open;
        if (!Find(handle, open))
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        if (const Refusal refused = RefuseToUnprepare(header, cbHeader))
            return Fail(refused.code, refused.text);
        // The callback cannot set the text itself (no locks there); the owner reads it after
        // taking the header back.
        if (open.port->queue.TakeXrunFailure(*header))
            Fail(HandleQueue::kXrunResult, std::string(kXrunErrorText));
        header->dwFlags.fetch_and(~MHDR_PREPARED, std::memory_order_acq_rel);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Reset(HMIDIOUT handle) override {
        OpenHandle open;
        if (!Find(handle, open))
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        // Between two cycles, without waiting for one: a stalled server cannot hold it up.
        const MMRESULT result = open.connection->Dead() ? kServerGoneResult : HandleQueue::kResetResult;
        if (!open.port->queue.AbandonBetweenCycles(result, kResetLimit)) {
            return Fail(MIDIERR_NOTREADY, "the JACK process callback kept the queue");
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close(HMIDIOUT handle) override {
        OpenHandle open;
        {
            std::lock_guard lock(mutex_);
            const auto it = handles_.find(handle);
            if (it == handles_.end())
                return Fail(MMSYSERR_INVALHANDLE, "handle not open");
            if (it->second.port->queue.PendingLongBytes() > 0) {
                return Fail(MIDIERR_STILLPLAYING, "long messages still queued");
            }
            open = std::move(it->second);
            handles_.erase(it);
        }
        // Short messages still queued go out before the port goes away; the close fails
        // when some never did, rather than let them pass for sent.
        const bool sent = WaitUntilSent(open);
        open.connection->ClosePort(open.port);
        if (sent)
            return MMSYSERR_NOERROR;
        if (open.connection->Dead()) {
            return Fail(MMSYSERR_NODRIVER,
                        "closed with short messages unsent: " + open.connection->DeathReason());
        }
        return Fail(MIDIERR_NOTREADY,
                    "closed with short messages unsent: the JACK process callback did not take "
                    "them within 2 s");
    }

    Budget TransferBudget(std::size_t bytes) const override {
        std::chrono::nanoseconds period = kAssumedPeriod;
        {
            std::lock_guard lock(mutex_);
            if (connection_ != nullptr && !connection_->Dead())
                period = connection_->PeriodDuration();
        }
        // The first chunk waits for the next cycle, the verdict a cycle and the xrun notice
        // time after the last one, and a third cycle for the caller's look and the scheduler.
        return PacedTime(options_.pacing, bytes) + 3 * period + kXrunNoticeTime;
    }

    std::string LastErrorText() const override { return lastError_.Text(); }

  private:
    struct OpenHandle {
        std::shared_ptr<JackConnection> connection;
        std::shared_ptr<OutputPort> port;
    };

    MMRESULT Fail(MMRESULT code, std::string text) { return lastError_.Fail(code, std::move(text)); }

    bool Find(HMIDIOUT handle, OpenHandle& open) {
        std::lock_guard lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end())
            return false;
        open = it->second;
        return true;
    }

    MMRESULT CheckDeviceId(UINT deviceId) {
        if (deviceId == MIDI_MAPPER)
            return Fail(MMSYSERR_BADDEVICEID, "JACK has no MIDI mapper");
        if (deviceId >= devices_.size())
            return Fail(MMSYSERR_BADDEVICEID, "no such JACK MIDI input port");
        return MMSYSERR_NOERROR;
    }

    // The live connection, opening a new client when there is none or the server has gone.
    // A dead client is let go; it is closed off this thread when its last handle closes.
    JackConnection* Connection(std::string& reason) {
        if (connection_ != nullptr && connection_->Dead())
            connection_.reset();
        if (connection_ == nullptr)
            connection_ = JackConnection::Open(options_, reason);
        return connection_.get();
    }

    // Device ids index this list until the next GetNumDevs, so an id the caller was given
    // keeps naming the same port while other clients come and go.
    void RefreshDevices() {
        enumerated_ = true;
        std::string reason;
        JackConnection* connection = Connection(reason);
        if (connection == nullptr) {
            devices_.clear();
            Fail(MMSYSERR_NODRIVER, reason);
            return;
        }
        devices_ = connection->InputPortsOfOthers();
    }

    template <typename TryPush>
    MMRESULT PushWaitingForRoom(const OpenHandle& open, TryPush tryPush) {
        const auto limit = kRoomWaitLimit + PacedTime(options_.pacing, open.port->queue.PendingLongBytes());
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (open.connection->Dead())
                return Fail(MMSYSERR_NODRIVER, open.connection->DeathReason());
            if (tryPush(open.connection->FrameTime()))
                return MMSYSERR_NOERROR;
            if (std::chrono::steady_clock::now() >= deadline)
                return Fail(MIDIERR_NOTREADY, "JACK queue stays full");
            std::this_thread::sleep_for(kLookInterval);
        }
    }

    // Until everything queued has been written and the cycle that wrote it has completed.
    // False when something queued was never handed on (the limit passed or the server went).
    bool WaitUntilSent(const OpenHandle& open) {
        const auto deadline = std::chrono::steady_clock::now() + kCloseDrainLimit;
        while (!open.port->queue.Drained() && !open.connection->Dead()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(kLookInterval);
        }
        if (!open.port->queue.Drained())
            return false;
        open.connection->WaitCycles(1,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(kCloseDrainLimit));
        return true;
    }

    const JackOptions options_;
    mutable std::mutex mutex_;
    std::shared_ptr<JackConnection> connection_;
    std::vector<std::string> devices_;
    bool enumerated_ = false;
    std::map<HMIDIOUT, OpenHandle> handles_;
    HMIDIOUT nextHandle_ = 1;
    LastError lastError_;
};

}  // namespace

std::unique_ptr<OutputService> CreateWithOptions(std::string& reason, const JackOptions& options) {
    if (std::string invalid = ValidatePacing(options.pacing); !invalid.empty()) {
        reason = invalid;
        return nullptr;
    }
    std::shared_ptr<JackConnection> connection = JackConnection::Open(options, reason);
    if (connection == nullptr)
        return nullptr;
    return std::make_unique<JackOutputService>(options, std::move(connection));
}

std::unique_ptr<OutputService> CreateWithPacing(std::string& reason, const Pacing& pacing) {
    JackOptions options;
    options.pacing = pacing;
    return CreateWithOptions(reason, options);
}

std::unique_ptr<OutputService> Create(std::string& reason) {
    Pacing pacing;
    if (!PacingFromEnvironment(pacing, reason))
        return nullptr;
    return CreateWithPacing(reason, pacing);
}

}  // namespace zepo::midi::jack
