#include "midi/output/transport_service.h"

#include <set>
#include <thread>

#include "midi/output/records.h"
#include "midi/output/short_message.h"

namespace zepo::midi {
namespace {

std::string Quantity(std::chrono::nanoseconds limit) {
    using namespace std::chrono;
    if (limit % seconds(1) == nanoseconds::zero())
        return std::to_string(duration_cast<seconds>(limit).count()) + " s";
    return std::to_string(duration_cast<milliseconds>(limit).count()) + " ms";
}

}  // namespace

std::unique_ptr<OutputService> ServiceOver(
    const Pacing& pacing, std::string& reason,
    const std::function<std::unique_ptr<Transport>(std::string&)>& open) {
    if (std::string invalid = ValidatePacing(pacing); !invalid.empty()) {
        reason = invalid;
        return nullptr;
    }
    std::unique_ptr<Transport> transport = open(reason);
    if (transport == nullptr)
        return nullptr;
    return std::make_unique<TransportService>(std::move(transport), pacing);
}

struct TransportService::OpenHandle {
    std::unique_ptr<Link> link;
    // One queue call at a time on the link, whichever thread calls.
    std::mutex producer;
    // Set by Close under `producer`: a caller that found the handle before it closed and
    // waited for `producer` must not queue on the closed link.
    bool closed = false;
    // Headers prepared on this handle and not unprepared.
    std::mutex headersMutex;
    std::set<const MIDIHDR*> prepared;

    bool IsPrepared(const MIDIHDR* header) {
        std::lock_guard lock(headersMutex);
        return prepared.count(header) != 0;
    }
};

TransportService::TransportService(std::unique_ptr<Transport> transport, const Pacing& pacing,
                                   ServiceLimits limits)
    : transport_(std::move(transport)), pacing_(pacing), limits_(limits) {}

TransportService::~TransportService() {
    std::map<HMIDIOUT, std::shared_ptr<OpenHandle>> open;
    {
        std::lock_guard lock(mutex_);
        open.swap(handles_);
    }
    for (auto& [handle, entry] : open) {
        std::lock_guard producer(entry->producer);
        ForgetLastHandle(handle);
        entry->closed = true;
        entry->link->Reset();
        entry->link->Close();
    }
}

std::string_view TransportService::Name() const {
    return transport_->Name();
}

MMRESULT TransportService::Fail(MMRESULT code, std::string text) {
    std::lock_guard lock(errorMutex_);
    lastError_ = std::move(text);
    return code;
}

MMRESULT TransportService::Fail(const Failure& failure) {
    return Fail(failure.code, failure.text);
}

std::string TransportService::LastErrorText() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

std::shared_ptr<TransportService::OpenHandle> TransportService::FindOpen(HMIDIOUT handle) {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = handles_.find(handle); it != handles_.end())
            return it->second;
    }
    Fail(MMSYSERR_INVALHANDLE, "handle not open");
    return nullptr;
}

// Device ids index this list until the next GetNumDevs, so an id the caller was given keeps
// naming the same destination while others come and go.
void TransportService::ListDestinations() {
    listed_ = true;
    Failure failure;
    destinations_ = transport_->ListDestinations(failure);
    mapper_ = transport_->Mapper();
    if (failure)
        Fail(failure);
}

const Destination* TransportService::Resolve(UINT deviceId) {
    if (!listed_)
        ListDestinations();
    if (deviceId == MIDI_MAPPER) {
        if (mapper_)
            return &*mapper_;
        Fail(MMSYSERR_BADDEVICEID, std::string(transport_->Words().service) + " has no MIDI mapper");
        return nullptr;
    }
    if (deviceId >= destinations_.size()) {
        Fail(MMSYSERR_BADDEVICEID, "no such " + std::string(transport_->Words().destination));
        return nullptr;
    }
    return &destinations_[deviceId];
}

UINT TransportService::GetNumDevs() {
    std::lock_guard lock(mutex_);
    ListDestinations();
    return static_cast<UINT>(destinations_.size());
}

MMRESULT TransportService::GetDevCaps(UINT deviceId, MIDIOUTCAPSA* caps, UINT cbCaps) {
    std::lock_guard lock(mutex_);
    const Destination* destination = Resolve(deviceId);
    if (destination == nullptr)
        return MMSYSERR_BADDEVICEID;
    if (!IsWholeCapsRecord(caps, cbCaps))
        return Fail(MMSYSERR_INVALPARAM, "bad capabilities record");
    if (destination->capsResult != MMSYSERR_NOERROR)
        return Fail(destination->capsResult, "the capabilities of " + destination->name + " cannot be read");
    CopyDeviceName(destination->name, *caps);
    return MMSYSERR_NOERROR;
}

MMRESULT TransportService::Open(HMIDIOUT* handle, UINT deviceId) {
    if (handle == nullptr)
        return Fail(MMSYSERR_INVALPARAM, "no handle to fill");
    *handle = 0;
    std::lock_guard lock(mutex_);
    const Destination* destination = Resolve(deviceId);
    if (destination == nullptr)
        return MMSYSERR_BADDEVICEID;
    Failure failure;
    std::unique_ptr<Link> link = transport_->Open(*destination, pacing_, failure);
    if (link == nullptr)
        return Fail(failure);
    auto open = std::make_shared<OpenHandle>();
    open->link = std::move(link);
    const HMIDIOUT opened = nextHandle_++;
    handles_.emplace(opened, std::move(open));
    *handle = opened;
    return MMSYSERR_NOERROR;
}

// The first try reads no clock: a queue with room costs only the push.
template <typename TryQueue>
MMRESULT TransportService::QueueWaitingForRoom(OpenHandle& open, TryQueue tryQueue) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        if (const Failure lost = open.link->Lost())
            return Fail(lost);
        const QueueResult result = tryQueue();
        if (result.kind == QueueResult::Kind::Taken)
            return MMSYSERR_NOERROR;
        if (result.kind == QueueResult::Kind::Refused)
            return Fail(result.refusal);
        const auto now = std::chrono::steady_clock::now();
        if (!deadline)
            deadline = now + limits_.roomWait + PacedTime(pacing_, open.link->PendingLongBytes());
        if (now >= *deadline)
            return Fail(MIDIERR_NOTREADY, std::string(transport_->Words().queue) + " queue stays full");
        if (!open.link->WaitForRoom(*deadline - now))
            std::this_thread::sleep_for(limits_.lookInterval);
    }
}

void TransportService::LockLastHandle() {
    while (lastHandle_.busy.exchange(true, std::memory_order_acquire)) {
        while (lastHandle_.busy.load(std::memory_order_relaxed))
            std::this_thread::yield();
    }
}

// A stream of short messages to one handle is what a sender does most; each costs here one
// exchange and the push, instead of the service's lock, a map look-up, reference counts and
// the producer lock. The slot is held only for one try, never while waiting for room.
bool TransportService::TryQueueToLastHandle(HMIDIOUT handle, const ShortMessageBytes& wire) {
    if (lastHandle_.busy.exchange(true, std::memory_order_acquire))
        return false;
    bool taken = false;
    if (lastHandle_.open != nullptr && lastHandle_.handle == handle && !lastHandle_.open->link->Lost())
        taken = lastHandle_.open->link->QueueShort(wire).kind == QueueResult::Kind::Taken;
    lastHandle_.busy.store(false, std::memory_order_release);
    return taken;
}

void TransportService::ForgetLastHandle(HMIDIOUT handle) {
    LockLastHandle();
    if (lastHandle_.handle == handle) {
        lastHandle_.handle = 0;
        lastHandle_.open = nullptr;
    }
    lastHandle_.busy.store(false, std::memory_order_release);
}

void TransportService::RememberLastHandle(HMIDIOUT handle, OpenHandle& open) {
    LockLastHandle();
    lastHandle_.handle = handle;
    lastHandle_.open = &open;
    lastHandle_.busy.store(false, std::memory_order_release);
}

MMRESULT TransportService::ShortMsg(HMIDIOUT handle, DWORD message) {
    const ShortMessageBytes wire = EncodeShortMessage(message);
    if (wire.size != 0 && TryQueueToLastHandle(handle, wire))
        return MMSYSERR_NOERROR;
    const std::shared_ptr<OpenHandle> open = FindOpen(handle);
    if (open == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (wire.size == 0)
        return Fail(MMSYSERR_INVALPARAM, "not a well-formed short message");
    std::lock_guard producer(open->producer);
    if (open->closed)
        return Fail(MMSYSERR_INVALHANDLE, "handle not open");
    ForgetLastHandle(handle);
    const MMRESULT queued = QueueWaitingForRoom(*open, [&] { return open->link->QueueShort(wire); });
    if (queued == MMSYSERR_NOERROR)
        RememberLastHandle(handle, *open);
    return queued;
}

MMRESULT TransportService::PrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) {
    const std::shared_ptr<OpenHandle> open = FindOpen(handle);
    if (open == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (const Failure refused = RefuseToPrepare(header, cbHeader))
        return Fail(refused);
    // Preparing a prepared header again changes nothing, as on WinMM.
    std::lock_guard lock(open->headersMutex);
    open->prepared.insert(header);
    header->dwFlags.fetch_or(MHDR_PREPARED, std::memory_order_acq_rel);
    return MMSYSERR_NOERROR;
}

MMRESULT TransportService::LongMsg(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) {
    const std::shared_ptr<OpenHandle> open = FindOpen(handle);
    if (open == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (const Failure refused = RefuseToQueue(header, cbHeader))
        return Fail(refused);
    if (!open->IsPrepared(header))
        return Fail(MIDIERR_UNPREPARED, "header prepared on another handle");
    std::lock_guard producer(open->producer);
    if (open->closed)
        return Fail(MMSYSERR_INVALHANDLE, "handle not open");
    ForgetLastHandle(handle);
    MarkQueued(*header);
    const MMRESULT queued = QueueWaitingForRoom(*open, [&] { return open->link->QueueLong(*header); });
    if (queued != MMSYSERR_NOERROR)
        header->dwFlags.fetch_and(~MHDR_INQUEUE, std::memory_order_acq_rel);
    return queued;
}

MMRESULT TransportService::UnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) {
    const std::shared_ptr<OpenHandle> open = FindOpen(handle);
    if (open == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (const Failure refused = RefuseToUnprepare(header, cbHeader))
        return Fail(refused);
    // The transport may not set the text where it fails a transfer (a real-time callback
    // takes no locks); the caller reads it once it has the header back.
    if (std::string why = open->link->TakeFailureText(*header); !why.empty())
        Fail(header->dwResult.load(std::memory_order_acquire), std::move(why));
    // Unpreparing a header not prepared here succeeds and changes nothing, as on WinMM.
    std::lock_guard lock(open->headersMutex);
    if (open->prepared.erase(header) != 0)
        header->dwFlags.fetch_and(~MHDR_PREPARED, std::memory_order_acq_rel);
    return MMSYSERR_NOERROR;
}

MMRESULT TransportService::Reset(HMIDIOUT handle) {
    const std::shared_ptr<OpenHandle> open = FindOpen(handle);
    if (open == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (const Failure failed = open->link->Reset())
        return Fail(failed);
    return MMSYSERR_NOERROR;
}

// Until everything queued has been handed on; false when something never was (the limit
// passed, or the destination was lost).
bool TransportService::WaitUntilDrained(const Link& link) const {
    const auto deadline = std::chrono::steady_clock::now() + limits_.closeDrain;
    while (!link.Drained() && !link.Lost()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(limits_.lookInterval);
    }
    return link.Drained();
}

MMRESULT TransportService::CloseFailure(const Link& link) {
    const std::string unsent = "closed with short messages unsent: ";
    if (const Failure lost = link.Lost())
        return Fail(lost.code, unsent + lost.text);
    return Fail(MIDIERR_NOTREADY, unsent + std::string(transport_->Words().sender) +
                                      " did not take them within " + Quantity(limits_.closeDrain));
}

MMRESULT TransportService::Close(HMIDIOUT handle) {
    std::shared_ptr<OpenHandle> open;
    {
        std::lock_guard lock(mutex_);
        const auto it = handles_.find(handle);
        if (it == handles_.end())
            return Fail(MMSYSERR_INVALHANDLE, "handle not open");
        if (it->second->link->PendingLongBytes() > 0)
            return Fail(MIDIERR_STILLPLAYING, "long messages still queued");
        open = std::move(it->second);
        handles_.erase(it);
    }
    // Short messages still queued go out before the destination is let go; the close fails
    // when some never did, rather than let them pass for sent.
    std::lock_guard producer(open->producer);
    ForgetLastHandle(handle);
    open->closed = true;
    const MMRESULT result = WaitUntilDrained(*open->link) ? MMSYSERR_NOERROR : CloseFailure(*open->link);
    open->link->Close();
    return result;
}

Budget TransportService::TransferBudget(std::size_t bytes) const {
    return PacedTime(pacing_, bytes) + transport_->Overhead(bytes);
}

}  // namespace zepo::midi
