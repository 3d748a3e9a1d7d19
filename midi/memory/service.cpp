/*
 * Puts a recording layer over a real output service that sends into a memory transport. A call on
 * a handle builds its Call first, runs on service_, then updates the books of open handles and
 * prepared headers, and is logged last, refused or not. Faults, ticks and byte queries bypass
 * service_ and go to transport_, a plain pointer to the object handed to service_. mutex_ guards
 * the log and the books; apart from Open, it is not held while service_ runs.
 */
#include "midi/memory/service.h"

#include "midi/output/records.h"

namespace zepo::midi::memory {
namespace {

// Unpaced: the memory transport hands on in steps of its own.
Pacing Unpaced() {
    Pacing pacing;
    pacing.bytesPerSecond = 0;
    return pacing;
}

// Whether a Close took the handle away (it does even when short messages stayed unsent).
bool Closed(MMRESULT result) {
    // Other error codes count as closed too, so the books drop the handle for them.
    return result != MMSYSERR_INVALHANDLE && result != MIDIERR_STILLPLAYING;
}

}  // namespace

MemoryOutputService::MemoryOutputService(std::vector<std::string> deviceNames)
    : MemoryOutputService(std::make_unique<MemoryTransport>(std::move(deviceNames))) {}

// The pointer is taken before the move, which leaves the parameter null. Members are initialised
// in declaration order, so transport_ has to be declared before service_.
MemoryOutputService::MemoryOutputService(std::unique_ptr<MemoryTransport> transport)
    : transport_(transport.get()), service_(std::move(transport), Unpaced()) {}

// Like the other fault setters and Tick, this goes straight to the transport and leaves no entry
// in the call log.
void MemoryOutputService::FailCapabilities(UINT deviceId, MMRESULT code) {
    transport_->FailCapabilities(deviceId, code);
}

void MemoryOutputService::RefuseOpen(MMRESULT code) {
    transport_->RefuseOpen(code);
}

void MemoryOutputService::RefuseLongMessages(MMRESULT code) {
    transport_->RefuseLongMessages(code);
}

void MemoryOutputService::SetCompletion(Completion completion) {
    transport_->SetCompletion(completion);
}

void MemoryOutputService::SetBudgetPerByte(Budget perByte) {
    transport_->SetBudgetPerByte(perByte);
}

void MemoryOutputService::Tick() {
    transport_->Tick();
}

std::vector<Call> MemoryOutputService::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> MemoryOutputService::CallNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(calls_.size());
    for (const Call& call : calls_)
        names.push_back(call.name);
    return names;
}

// Looks the handle up in links_, which Close leaves alone, so the bytes can still be read after
// the handle is closed. An unknown handle gives an empty result.
std::vector<std::uint8_t> MemoryOutputService::BytesSent(HMIDIOUT handle) const {
    std::size_t link = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = links_.find(handle);
        if (it == links_.end())
            return {};
        link = it->second;
    }
    return transport_->BytesThrough(link);
}

std::vector<std::uint8_t> MemoryOutputService::BytesSentTo(UINT deviceId) const {
    return transport_->BytesTo(deviceId);
}

int MemoryOutputService::OpenHandleCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

// Headers on open handles plus those whose handle was closed first. With two prepared and one
// unprepared before Close, prepared_ ends empty and orphanedHeaders_ is 1, so the count stays 1.
int MemoryOutputService::PreparedHeaderCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(prepared_.size()) + orphanedHeaders_;
}

int MemoryOutputService::PendingHeaderCount() const {
    return transport_->PendingHeaderCount();
}

int MemoryOutputService::BufferChangesWhileOwned() const {
    return transport_->BufferChangesWhileOwned();
}

int MemoryOutputService::TickCount() const {
    return transport_->TickCount();
}

// Locks mutex_ itself, so a caller must have let go of it. As it runs after the service has
// answered, calls from several threads are logged in the order they reach this point, not the
// order they began.
MMRESULT MemoryOutputService::Record(Call call) {
    std::lock_guard lock(mutex_);
    const MMRESULT result = call.result;
    calls_.push_back(std::move(call));
    return result;
}

// Has to run before the service call: a successful Close removes the entry that the device id
// comes from. For a handle not in open_ the id keeps its default.
Call MemoryOutputService::OnHandle(std::string name, HMIDIOUT handle) const {
    Call call{.name = std::move(name), .handle = handle};
    std::lock_guard lock(mutex_);
    if (const auto it = open_.find(handle); it != open_.end())
        call.deviceId = it->second.deviceId;
    return call;
}

Call MemoryOutputService::OnHeader(std::string name, HMIDIOUT handle, const MIDIHDR* header,
                                   UINT cbHeader) const {
    Call call = OnHandle(std::move(name), handle);
    call.header = header;
    // The header is read only when this check accepts it; otherwise value keeps its default and
    // the call is logged all the same. The length is the one found before the service ran.
    if (IsWholeHeaderRecord(header, cbHeader))
        call.value = header->dwBufferLength;
    return call;
}

std::string_view MemoryOutputService::Name() const {
    return service_.Name();
}

UINT MemoryOutputService::GetNumDevs() {
    const UINT count = service_.GetNumDevs();
    // The count goes into value, as this call has no result code to log.
    Record({.name = "GetNumDevs", .value = count});
    return count;
}

MMRESULT MemoryOutputService::GetDevCaps(UINT deviceId, MIDIOUTCAPSA* caps, UINT cbCaps) {
    const MMRESULT result = service_.GetDevCaps(deviceId, caps, cbCaps);
    return Record({.name = "GetDevCaps", .deviceId = deviceId, .result = result});
}

MMRESULT MemoryOutputService::Open(HMIDIOUT* handle, UINT deviceId) {
    Call call{.name = "Open", .deviceId = deviceId};
    {
        // Held across the open, so the link the transport opened last is this handle's.
        std::lock_guard lock(mutex_);
        call.result = service_.Open(handle, deviceId);
        // Only a successful open reads *handle and enters the books; a refused one is logged with
        // the default handle.
        if (call.result == MMSYSERR_NOERROR) {
            call.handle = *handle;
            // Links are numbered from 0 in the order opened: after the third open LinksOpened() is
            // 3 and this handle's link is 2.
            open_[*handle] = {deviceId, transport_->LinksOpened() - 1};
            // Kept apart from open_, whose entry goes at Close, so that BytesSent still finds the
            // link.
            links_[*handle] = open_[*handle].link;
        }
    }
    return Record(call);
}

MMRESULT MemoryOutputService::ShortMsg(HMIDIOUT handle, DWORD message) {
    Call call = OnHandle("ShortMsg", handle);
    call.value = message;
    call.result = service_.ShortMsg(handle, message);
    return Record(call);
}

MMRESULT MemoryOutputService::PrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) {
    Call call = OnHeader("PrepareHeader", handle, header, cbHeader);
    call.result = service_.PrepareHeader(handle, header, cbHeader);
    // A refused prepare is not counted, so it needs no unprepare to balance it.
    if (call.result == MMSYSERR_NOERROR) {
        std::lock_guard lock(mutex_);
        prepared_.insert({header, handle});
    }
    return Record(call);
}

MMRESULT MemoryOutputService::LongMsg(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) {
    Call call = OnHeader("LongMsg", handle, header, cbHeader);
    call.result = service_.LongMsg(handle, header, cbHeader);
    return Record(call);
}

MMRESULT MemoryOutputService::UnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) {
    Call call = OnHeader("UnprepareHeader", handle, header, cbHeader);
    call.result = service_.UnprepareHeader(handle, header, cbHeader);
    if (call.result == MMSYSERR_NOERROR) {
        std::lock_guard lock(mutex_);
        // The entry is the header together with its handle, so the same header prepared on another
        // handle stays counted.
        prepared_.erase({header, handle});
    }
    return Record(call);
}

MMRESULT MemoryOutputService::Reset(HMIDIOUT handle) {
    Call call = OnHandle("Reset", handle);
    call.result = service_.Reset(handle);
    return Record(call);
}

MMRESULT MemoryOutputService::Close(HMIDIOUT handle) {
    Call call = OnHandle("Close", handle);
    call.result = service_.Close(handle);
    if (Closed(call.result)) {
        std::lock_guard lock(mutex_);
        // Only open_ forgets the handle; links_ keeps it for BytesSent.
        open_.erase(handle);
        // Headers still prepared stay counted: closing does not excuse a missing unprepare.
        for (auto it = prepared_.begin(); it != prepared_.end();) {
            if (it->second == handle) {
                ++orphanedHeaders_;
                // erase returns the next entry, so the loop steps forward only in the other
                // branch; incrementing an erased iterator would be undefined.
                it = prepared_.erase(it);
            } else {
                ++it;
            }
        }
    }
    return Record(call);
}

// This, Name and LastErrorText only pass the answer on and are not logged, so asking them does not
// disturb a test's expected list of calls.
Budget MemoryOutputService::TransferBudget(std::size_t bytes) const {
    return service_.TransferBudget(bytes);
}

std::string MemoryOutputService::LastErrorText() const {
    return service_.LastErrorText();
}

}  // namespace zepo::midi::memory
