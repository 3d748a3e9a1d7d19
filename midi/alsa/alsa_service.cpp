/*
 * Serves MIDI output through one ALSA sequencer client. Device ids index a snapshot of the
 * selectable ports, and an opened handle gets its own source port, subscribed to the device, plus
 * a HandleWorker thread that does the sending. ShortMsg and LongMsg check their input and queue
 * it, so sending errors show up later, for a long message in its header. Where both locks are
 * needed, the service's mutex_ is taken before the sequencer's; worker threads take the
 * sequencer's through PortSink and do not touch mutex_.
 */
#include "midi/alsa/alsa_service.h"

#include <alsa/asoundlib.h>

#include <map>
#include <mutex>
#include <vector>

#include "midi/alsa/alsa_events.h"
#include "midi/alsa/handle_worker.h"
#include "midi/output/service_helpers.h"

namespace zepo::midi::alsa {
namespace {

using namespace std::chrono_literals;

// How long Close waits for what is queued to go out.
constexpr auto kCloseDrainLimit = 5s;

// client and port together are the sequencer address. An open handle keeps its own copy, because
// RefreshDevices empties the list this entry came from.
struct Device {
    std::string name;
    int client = 0;
    int port = 0;
};

// Our sequencer client, shared by every handle; ALSA's handle is not safe across threads.
struct Sequencer {
    // Null unless the open succeeded; the destructor closes on that condition.
    snd_seq_t* seq = nullptr;
    std::mutex mutex;
    ~Sequencer() {
        if (seq != nullptr)
            snd_seq_close(seq);
    }
};

// One handle's port: events from it go to its subscriber, the device.
class PortSink final : public EventSink {
  public:
    PortSink(Sequencer& sequencer, int port) : sequencer_(sequencer), port_(port) {}
    // Completes the address the encoders leave out: our port as source, its subscribers as
    // destination, and no queue, so the event is delivered at once instead of by timestamp.
    // Spacing therefore depends entirely on when the worker calls this.
    int Output(snd_seq_event_t& event) override {
        snd_seq_ev_set_source(&event, port_);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        std::lock_guard lock(sequencer_.mutex);
        return snd_seq_event_output_direct(sequencer_.seq, &event);
    }
    // snd_seq_drain_output may answer with a positive count of bytes left; that becomes 0, so the
    // worker sees either 0 or a negative error.
    int Drain() override {
        std::lock_guard lock(sequencer_.mutex);
        const int left = snd_seq_drain_output(sequencer_.seq);
        return left < 0 ? left : 0;
    }

  private:
    Sequencer& sequencer_;
    int port_;
};

// The worker keeps a reference to the sink and starts its thread on construction, so the object
// must stay at one address. That is why the handle table holds it by unique_ptr.
struct OpenHandle {
    OpenHandle(Sequencer& sequencer, int portId, const Device& target, const Pacing& pacing)
        : port(portId), device(target), sink(sequencer, portId), worker(sink, pacing) {}
    int port;
    Device device;
    PortSink sink;
    HandleWorker worker;  // last: stops before the sink goes
};

// Takes the negative code as alsa-lib returns it: -ENOENT gives "what: No such file or directory".
std::string SeqError(const std::string& what, int error) {
    return what + ": " + snd_strerror(error);
}

// alsa-lib prints its own line on stderr for every failure ("ALSA lib seq_hw.c:466: ...
// failed"); our reasons carry snd_strerror's text, so its chatter is dropped. The handler is
// process-wide.
void DropAlsaLibMessage(const char*, int, const char*, int, const char*, ...) {}

class AlsaOutputService final : public OutputService {
  public:
    // ownClient_ is read through sequencer_, so the sequencer must be open already and sequencer_
    // must stay declared before ownClient_.
    AlsaOutputService(std::unique_ptr<Sequencer> sequencer, const Pacing& pacing)
        : sequencer_(std::move(sequencer)), pacing_(pacing), ownClient_(snd_seq_client_id(sequencer_->seq)) {}

    // Unlike Close, this does not wait for queued messages: clearing the table destroys each
    // worker, which completes its waiting long messages with kResetResult and joins its thread.
    ~AlsaOutputService() override {
        std::lock_guard lock(mutex_);
        for (auto& [handle, open] : handles_)
            RemovePort(*open);
        handles_.clear();
    }

    std::string_view Name() const override { return "alsa"; }

    // Rescans on every call, so an id from before may name another device afterwards. Handles
    // already open keep their destination.
    UINT GetNumDevs() override {
        std::lock_guard lock(mutex_);
        RefreshDevices();
        return static_cast<UINT>(devices_.size());
    }

    MMRESULT GetDevCaps(UINT deviceId, MIDIOUTCAPSA* caps, UINT cbCaps) override {
        std::lock_guard lock(mutex_);
        // Lets a caller ask for capabilities without counting devices first. The flag, not an
        // empty list, decides: a scan that found nothing is not repeated here.
        if (!enumerated_)
            RefreshDevices();
        if (const MMRESULT checked = CheckDeviceId(deviceId); checked != MMSYSERR_NOERROR)
            return checked;
        // Checked after the id, so a call with both wrong reports the bad id.
        if (!IsWholeCapsRecord(caps, cbCaps))
            return Fail(MMSYSERR_INVALPARAM, "bad capabilities record");
        CopyDeviceName(devices_[deviceId].name, *caps);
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
        // A reference into the list, valid because mutex_ is held to the end and keeps
        // RefreshDevices out; OpenHandle makes the copy that lasts.
        const Device& device = devices_[deviceId];
        // The first handle's port is "out-1". The number is used up only on success, so a failed
        // open leaves it for the next try.
        const std::string portName = "out-" + std::to_string(nextHandle_);
        std::lock_guard seqLock(sequencer_->mutex);
        // READ with SUBS_READ makes the port a source that can be subscribed to a destination; it
        // cannot be written to.
        const int port = snd_seq_create_simple_port(
            sequencer_->seq, portName.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0)
            return Fail(MMSYSERR_ERROR, SeqError("cannot create a sequencer port", port));
        if (const int error = snd_seq_connect_to(sequencer_->seq, port, device.client, device.port);
            error < 0) {
            // The port exists by now but no handle owns it, so it has to be removed here or it
            // would stay until the client closes.
            snd_seq_delete_simple_port(sequencer_->seq, port);
            return Fail(MMSYSERR_BADDEVICEID, SeqError("cannot connect to " + device.name, error));
        }
        // Numbers count up and those of closed handles are not handed out again short of wrapping
        // round, so a stale handle fails in Find instead of reaching a newer port.
        const HMIDIOUT opened = nextHandle_++;
        handles_.emplace(opened, std::make_unique<OpenHandle>(*sequencer_, port, device, pacing_));
        *handle = opened;
        return MMSYSERR_NOERROR;
    }

    // Success means queued, not sent: the worker has no way to report a later failure of a short
    // message.
    MMRESULT ShortMsg(HMIDIOUT handle, DWORD message) override {
        std::lock_guard lock(mutex_);
        OpenHandle* open = Find(handle);
        if (open == nullptr)
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        const ShortMessageBytes wire = EncodeShortMessage(message);
        if (wire.size == 0)
            return Fail(MMSYSERR_INVALPARAM, "not a well-formed short message");
        open->worker.QueueShort(wire);
        return MMSYSERR_NOERROR;
    }

    MMRESULT PrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) override {
        std::lock_guard lock(mutex_);
        if (Find(handle) == nullptr)
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        if (const Refusal refused = RefuseToPrepare(header, cbHeader))
            return Fail(refused.code, refused.text);
        // An atomic update of one bit, because the header's flags are also changed from worker
        // threads.
        header->dwFlags.fetch_or(MHDR_PREPARED, std::memory_order_acq_rel);
        return MMSYSERR_NOERROR;
    }

    MMRESULT LongMsg(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) override {
        std::lock_guard lock(mutex_);
        OpenHandle* open = Find(handle);
        if (open == nullptr)
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        if (const Refusal refused = RefuseToQueue(header, cbHeader))
            return Fail(refused.code, refused.text);
        // Marked before it is queued: the worker may complete the header at once, and marking it
        // afterwards could undo the done state.
        MarkQueued(*header);
        // The worker keeps a pointer to the header and reads its data while sending, so the caller
        // must leave both in place until the header is done.
        open->worker.QueueLong(*header);
        return MMSYSERR_NOERROR;
    }

    MMRESULT UnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) override {
        std::lock_guard lock(mutex_);
        if (Find(handle) == nullptr)
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        if (const Refusal refused = RefuseToUnprepare(header, cbHeader))
            return Fail(refused.code, refused.text);
        header->dwFlags.fetch_and(~MHDR_PREPARED, std::memory_order_acq_rel);
        return MMSYSERR_NOERROR;
    }

    // Holds mutex_ until the worker has let go of its current item, so other calls that need
    // mutex_ wait too.
    MMRESULT Reset(HMIDIOUT handle) override {
        std::lock_guard lock(mutex_);
        OpenHandle* open = Find(handle);
        if (open == nullptr)
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        open->worker.Reset();
        return MMSYSERR_NOERROR;
    }

    // Works in two steps so that the wait of up to five seconds runs without mutex_ and other
    // handles stay usable.
    MMRESULT Close(HMIDIOUT handle) override {
        std::unique_ptr<OpenHandle> open;
        {
            std::lock_guard lock(mutex_);
            const auto it = handles_.find(handle);
            if (it == handles_.end())
                return Fail(MMSYSERR_INVALHANDLE, "handle not open");
            // Refused before anything changes: the handle stays open and Close can be called
            // again.
            if (it->second->worker.HasPendingLong())
                return Fail(MIDIERR_STILLPLAYING, "long messages still queued");
            // Once out of the table the handle is unknown to other calls, so nothing new can be
            // queued during the wait.
            open = std::move(it->second);
            handles_.erase(it);
        }
        // Short messages still queued go out before the port goes away.
        open->worker.WaitUntilIdle(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseDrainLimit));
        // The port goes even if the limit passed; the worker's destructor then drops the rest. As
        // open is declared before this lock, it is destroyed after the unlock, and the thread is
        // joined with mutex_ free.
        std::lock_guard lock(mutex_);
        RemovePort(*open);
        return MMSYSERR_NOERROR;
    }

    Budget TransferBudget(std::size_t bytes) const override { return PacedTime(pacing_, bytes); }

    std::string LastErrorText() const override { return lastError_.Text(); }

  private:
    MMRESULT Fail(MMRESULT code, std::string text) { return lastError_.Fail(code, std::move(text)); }

    // Call with mutex_ held, and keep it while using the pointer: Close could otherwise take the
    // handle away.
    OpenHandle* Find(HMIDIOUT handle) {
        const auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : it->second.get();
    }

    MMRESULT CheckDeviceId(UINT deviceId) {
        // The mapper id would fail the range check as well; testing it first gives it a text of
        // its own. With three devices, ids 0 to 2 pass and 3 is refused.
        if (deviceId == MIDI_MAPPER)
            return Fail(MMSYSERR_BADDEVICEID, "the ALSA sequencer has no MIDI mapper");
        if (deviceId >= devices_.size())
            return Fail(MMSYSERR_BADDEVICEID, "no such ALSA sequencer port");
        return MMSYSERR_NOERROR;
    }

    // Device ids index this list until the next GetNumDevs.
    void RefreshDevices() {
        // Call with mutex_ held but not the sequencer's mutex, which is taken below and is not
        // recursive; Open therefore refreshes before locking it.
        enumerated_ = true;
        devices_.clear();
        std::lock_guard seqLock(sequencer_->mutex);
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        // Both records live on this function's stack, so they need no free and must not outlive
        // the call.
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // The query looks for the next id above the one set, so -1 starts the walk at client 0.
        // The port is set back to -1 for each client for the same reason.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(sequencer_->seq, client) >= 0) {
            const int clientId = snd_seq_client_info_get_client(client);
            snd_seq_port_info_set_client(port, clientId);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(sequencer_->seq, port) >= 0) {
                if (!IsSelectablePort(snd_seq_port_info_get_capability(port), clientId, ownClient_))
                    continue;
                // The id is the position among accepted ports: if only the second and fourth port
                // found pass the filter, they become devices 0 and 1.
                devices_.push_back(
                    {PortDisplayName(snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port)),
                     clientId, snd_seq_port_info_get_port(port)});
            }
        }
    }

    // The results are ignored on purpose of order: a disconnect that fails, say because the device
    // has gone, does not keep our port from being deleted.
    void RemovePort(OpenHandle& open) {
        std::lock_guard seqLock(sequencer_->mutex);
        snd_seq_disconnect_to(sequencer_->seq, open.port, open.device.client, open.device.port);
        snd_seq_delete_simple_port(sequencer_->seq, open.port);
    }

    std::unique_ptr<Sequencer> sequencer_;
    const Pacing pacing_;
    const int ownClient_;
    std::mutex mutex_;
    std::vector<Device> devices_;
    bool enumerated_ = false;
    // Destroyed before the sequencer: each stops its worker first.
    std::map<HMIDIOUT, std::unique_ptr<OpenHandle>> handles_;
    HMIDIOUT nextHandle_ = 1;
    LastError lastError_;
};

}  // namespace

// Returns null with the cause in reason. Pacing is validated first, so a bad setting is reported
// before ALSA is touched.
std::unique_ptr<OutputService> CreateWithPacing(std::string& reason, const Pacing& pacing) {
    if (std::string invalid = ValidatePacing(pacing); !invalid.empty()) {
        reason = invalid;
        return nullptr;
    }
    // Installed before the open, so a failure there prints nothing either.
    snd_lib_error_set_handler(&DropAlsaLibMessage);
    auto sequencer = std::make_unique<Sequencer>();
    if (const int error = snd_seq_open(&sequencer->seq, "default", SND_SEQ_OPEN_OUTPUT, 0); error < 0) {
        // Keeps ~Sequencer from closing a handle that was not opened.
        sequencer->seq = nullptr;
        reason = SeqError("ALSA sequencer not available", error);
        return nullptr;
    }
    snd_seq_set_client_name(sequencer->seq, "zepo-control");
    return std::make_unique<AlsaOutputService>(std::move(sequencer), pacing);
}

std::unique_ptr<OutputService> Create(std::string& reason) {
    Pacing pacing;
    if (!PacingFromEnvironment(pacing, reason))
        return nullptr;
    return CreateWithPacing(reason, pacing);
}

}  // namespace zepo::midi::alsa
