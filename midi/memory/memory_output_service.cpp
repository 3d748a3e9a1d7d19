/*
 * Simulates MIDI output devices in memory and logs what callers do with them. Open gives out a
 * handle, and most later calls look their device up by it; a long message has to be prepared on
 * that handle before LongMsg takes it. LongMsg either completes the message on the spot or leaves
 * it pending, and then Tick moves its bytes into the logs step by step until it is done, or Reset
 * abandons it. Public methods take the one mutex, while the private helpers expect it to be held
 * already, since it is not recursive. Refused calls are logged as well as successful ones.
 */
#include "midi/memory/memory_output_service.h"

#include "midi/output/service_helpers.h"
#include "midi/output/short_message.h"

namespace zepo::midi::memory {
namespace {

// Copies the whole dwBufferLength range, not just the part handed on. A null buffer is fine here
// because PrepareHeader lets one through only with length 0, which gives an empty vector.
std::vector<std::uint8_t> CopyOf(const MIDIHDR& header) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(header.lpData);
    return {data, data + header.dwBufferLength};
}

// The bytes a header has handed on once `done` of `total` steps are behind it; a failing
// transfer stops at half its bytes.
DWORD HandedOnAfter(DWORD length, unsigned done, unsigned total, MMRESULT result) {
    // A failing transfer of 10 bytes has a reach of 5, and one of 7 bytes a reach of 3, because
    // the division rounds down.
    const DWORD reach = result == MMSYSERR_NOERROR ? length : length / 2;
    // The last step returns the full reach, so rounding in earlier steps never loses bytes. It
    // also keeps a total of 0 away from the division below.
    if (total == 0 || done >= total)
        return reach;
    // The product is taken in 64 bits because length times steps can exceed 32. For 10 bytes over
    // 4 steps the results are 2, 5, 7 and finally 10: running totals, not the size of each step.
    return static_cast<DWORD>(static_cast<std::uint64_t>(reach) * done / total);
}

}  // namespace

MemoryOutputService::MemoryOutputService(std::vector<std::string> deviceNames)
    : names_(std::move(deviceNames)) {}

void MemoryOutputService::FailCapabilities(UINT deviceId, MMRESULT code) {
    std::lock_guard lock(mutex_);
    capsFailures_[deviceId] = code;
}

// The code stays in force until it is set again; handles that are already open keep working.
void MemoryOutputService::RefuseOpen(MMRESULT code) {
    std::lock_guard lock(mutex_);
    openResult_ = code;
}

void MemoryOutputService::RefuseLongMessages(MMRESULT code) {
    std::lock_guard lock(mutex_);
    longResult_ = code;
}

// LongMsg copies these settings into each message it accepts, so a change here leaves messages
// already pending on their old schedule.
void MemoryOutputService::SetCompletion(Completion completion) {
    std::lock_guard lock(mutex_);
    completion_ = completion;
}

void MemoryOutputService::SetBudgetPerByte(Budget perByte) {
    std::lock_guard lock(mutex_);
    budgetPerByte_ = perByte;
}

// The step is counted even when nothing is pending, so TickCount tells how often the transport was
// driven, not how much it moved.
void MemoryOutputService::Tick() {
    std::lock_guard lock(mutex_);
    ++ticks_;
    AdvanceLocked();
}

// Moves each pending message on every open handle one step. The caller holds mutex_. Finished
// entries are erased during the walk, so the iterator advances either through erase or by hand,
// never both.
void MemoryOutputService::AdvanceLocked() {
    for (auto& [handle, device] : open_) {
        for (auto it = device.pending.begin(); it != device.pending.end();) {
            MIDIHDR& header = *it->first;
            Pending& pending = it->second;
            // Skipped before the countdown: such a message may have been queued with 0 ticks, and
            // decrementing that unsigned value would wrap around.
            if (pending.never) {
                ++it;
                continue;
            }
            // At least 1 here, because LongMsg completes a message with 0 ticks itself and does
            // not queue it.
            --pending.ticksLeft;
            const unsigned done = pending.ticksTotal - pending.ticksLeft;
            HandOn(handle, device, header,
                   HandedOnAfter(header.dwBufferLength, done, pending.ticksTotal, pending.result));
            // The last bytes were handed on just above, so a caller that sees MHDR_DONE finds them
            // already in the logs and in dwOffset.
            if (pending.ticksLeft == 0) {
                Finish(header, pending, pending.result);
                it = device.pending.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Appends the bytes between the header's dwOffset and `upTo` to both logs, then moves dwOffset up.
// `upTo` is an absolute position in the buffer, so repeating a call with the same value adds
// nothing.
void MemoryOutputService::HandOn(HMIDIOUT handle, OpenDevice& device, MIDIHDR& header, DWORD upTo) {
    const DWORD from = header.dwOffset.load(std::memory_order_relaxed);
    // A step can bring no new byte: 2 bytes over 4 ticks give the totals 0, 1, 1, 2.
    if (upTo <= from)
        return;
    const auto* data = reinterpret_cast<const std::uint8_t*>(header.lpData);
    auto& byHandle = bytesByHandle_[handle];
    auto& byDevice = bytesByDevice_[device.deviceId];
    byHandle.insert(byHandle.end(), data + from, data + upTo);
    byDevice.insert(byDevice.end(), data + from, data + upTo);
    header.dwOffset.store(upTo, std::memory_order_release);
}

// Ends a transfer for LongMsg, AdvanceLocked and Reset alike. It leaves the pending entry in
// place; removing it is up to the caller, which may still be iterating over the map.
void MemoryOutputService::Finish(MIDIHDR& header, const Pending& pending, MMRESULT result) {
    // The buffer is compared once, at the end, so a message counts at most once however many bytes
    // changed, and a change that was undone before this point is not noticed.
    if (CopyOf(header) != pending.snapshot)
        ++bufferChanges_;
    // Must come before the store that sets MHDR_DONE: a polling thread may read the result as soon
    // as it sees that flag.
    header.dwResult.store(result, std::memory_order_relaxed);
    DWORD flags = header.dwFlags.load(std::memory_order_relaxed);
    flags = (flags & ~MHDR_INQUEUE) | MHDR_DONE;
    // Release: whoever sees MHDR_DONE also sees dwOffset and dwResult.
    header.dwFlags.store(flags, std::memory_order_release);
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

// Still answers after the handle is closed, since Close keeps the byte logs and handles are not
// reused. An unknown handle gives an empty vector.
std::vector<std::uint8_t> MemoryOutputService::BytesSent(HMIDIOUT handle) const {
    std::lock_guard lock(mutex_);
    const auto it = bytesByHandle_.find(handle);
    return it == bytesByHandle_.end() ? std::vector<std::uint8_t>{} : it->second;
}

// Collects the bytes of every handle opened on the device, in the order they were handed on.
std::vector<std::uint8_t> MemoryOutputService::BytesSentTo(UINT deviceId) const {
    std::lock_guard lock(mutex_);
    const auto it = bytesByDevice_.find(deviceId);
    return it == bytesByDevice_.end() ? std::vector<std::uint8_t>{} : it->second;
}

int MemoryOutputService::OpenHandleCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

// Adds the headers orphaned by Close to those still in the map. That part never goes down, so a
// missing unprepare stays visible for the life of the service.
int MemoryOutputService::PreparedHeaderCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(prepared_.size()) + orphanedHeaders_;
}

int MemoryOutputService::PendingHeaderCount() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& entry : open_)
        count += static_cast<int>(entry.second.pending.size());
    return count;
}

int MemoryOutputService::BufferChangesWhileOwned() const {
    std::lock_guard lock(mutex_);
    return bufferChanges_;
}

int MemoryOutputService::TickCount() const {
    std::lock_guard lock(mutex_);
    return ticks_;
}

std::string_view MemoryOutputService::Name() const {
    return "memory";
}

// Logs the call and returns its result, so a method can end with a single return. The result is
// read first because the call is then moved into the log.
MMRESULT MemoryOutputService::Record(Call call) {
    const MMRESULT result = call.result;
    calls_.push_back(std::move(call));
    return result;
}

// Keeps the reason for LastErrorText and logs the call with the error code, so a refused call
// still shows up in Calls.
MMRESULT MemoryOutputService::Refuse(Call call, MMRESULT code, std::string reason) {
    call.result = code;
    lastError_ = std::move(reason);
    return Record(std::move(call));
}

// The pointer stays valid while other handles are opened or closed, as map nodes do not move; only
// closing this handle ends it.
MemoryOutputService::OpenDevice* MemoryOutputService::Find(HMIDIOUT handle) {
    const auto it = open_.find(handle);
    return it == open_.end() ? nullptr : &it->second;
}

UINT MemoryOutputService::GetNumDevs() {
    std::lock_guard lock(mutex_);
    const auto count = static_cast<UINT>(names_.size());
    Record({.name = "GetNumDevs", .value = count});
    return count;
}

MMRESULT MemoryOutputService::GetDevCaps(UINT deviceId, MIDIOUTCAPSA* caps, UINT cbCaps) {
    std::lock_guard lock(mutex_);
    Call call{.name = "GetDevCaps", .deviceId = deviceId};
    // The range check below would refuse this id with the same code; the separate test only gives
    // a clearer reason.
    if (deviceId == MIDI_MAPPER)
        return Refuse(call, MMSYSERR_BADDEVICEID, "no MIDI mapper on the memory service");
    if (deviceId >= names_.size())
        return Refuse(call, MMSYSERR_BADDEVICEID, "no such device");
    if (!IsWholeCapsRecord(caps, cbCaps))
        return Refuse(call, MMSYSERR_INVALPARAM, "bad record");
    // Consulted after the arguments have passed, so a bad id or record gets its own error even on
    // a device that was told to fail.
    if (const auto failure = capsFailures_.find(deviceId); failure != capsFailures_.end()) {
        return Refuse(call, failure->second, "capabilities query failed on request");
    }
    // Names longer than the record holds are cut, as every backend must.
    CopyDeviceName(names_[deviceId], *caps);
    return Record(call);
}

// The same device can be opened more than once; each open gets its own handle and its own pending
// messages. The caller's handle is zeroed before the device checks, so a refused open leaves 0 in
// it.
MMRESULT MemoryOutputService::Open(HMIDIOUT* handle, UINT deviceId) {
    std::lock_guard lock(mutex_);
    Call call{.name = "Open", .deviceId = deviceId};
    if (handle == nullptr)
        return Refuse(call, MMSYSERR_INVALPARAM, "no handle to fill");
    *handle = 0;
    if (deviceId == MIDI_MAPPER)
        return Refuse(call, MMSYSERR_BADDEVICEID, "no MIDI mapper on the memory service");
    if (deviceId >= names_.size())
        return Refuse(call, MMSYSERR_BADDEVICEID, "no such device");
    if (openResult_ != MMSYSERR_NOERROR)
        return Refuse(call, openResult_, "open refused on request");
    *handle = nextHandle_++;
    // Handles are consumed only on success: after a refused first open, the next successful one
    // still gets kFirstHandle.
    open_[*handle] = OpenDevice{.deviceId = deviceId, .pending = {}};
    call.handle = *handle;
    return Record(call);
}

// Bytes go to the logs at once, without waiting for Tick, so a short message sent between two
// steps of a long one lands between that message's bytes.
MMRESULT MemoryOutputService::ShortMsg(HMIDIOUT handle, DWORD message) {
    std::lock_guard lock(mutex_);
    Call call{.name = "ShortMsg", .handle = handle, .value = message};
    OpenDevice* device = Find(handle);
    if (device == nullptr)
        return Refuse(call, MMSYSERR_INVALHANDLE, "handle not open");
    const ShortMessageBytes wire = EncodeShortMessage(message);
    // An encoded size of 0 marks a message that cannot be sent; nothing is added to the logs for
    // it.
    if (wire.size == 0)
        return Refuse(call, MMSYSERR_INVALPARAM, "not a well-formed short message");
    call.deviceId = device->deviceId;
    auto& byHandle = bytesByHandle_[handle];
    auto& byDevice = bytesByDevice_[device->deviceId];
    byHandle.insert(byHandle.end(), wire.bytes.begin(),
                    wire.bytes.begin() + static_cast<std::ptrdiff_t>(wire.size));
    byDevice.insert(byDevice.end(), wire.bytes.begin(),
                    wire.bytes.begin() + static_cast<std::ptrdiff_t>(wire.size));
    return Record(call);
}

MMRESULT MemoryOutputService::PrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) {
    std::lock_guard lock(mutex_);
    Call call{.name = "PrepareHeader", .handle = handle, .header = header};
    if (Find(handle) == nullptr)
        return Refuse(call, MMSYSERR_INVALHANDLE, "handle not open");
    if (!IsWholeHeaderRecord(header, cbHeader))
        return Refuse(call, MMSYSERR_INVALPARAM, "bad header");
    call.value = header->dwBufferLength;
    // A null buffer is accepted only together with length 0; with a length, LongMsg would copy
    // from null.
    if (header->lpData == nullptr && header->dwBufferLength > 0) {
        return Refuse(call, MMSYSERR_INVALPARAM, "header without a buffer");
    }
    // Preparing a prepared header again changes nothing, as on WinMM.
    if (prepared_.find(header) == prepared_.end()) {
        // Records the owning handle as well: LongMsg refuses the header on any other handle, and
        // preparing it there does not transfer it.
        prepared_[header] = handle;
        header->dwFlags.fetch_or(MHDR_PREPARED, std::memory_order_relaxed);
    }
    return Record(call);
}

// Takes a prepared header for sending. Every refusal comes before MarkQueued, so a refused header
// is neither queued nor sent.
MMRESULT MemoryOutputService::LongMsg(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) {
    std::lock_guard lock(mutex_);
    Call call{.name = "LongMsg", .handle = handle, .header = header};
    OpenDevice* device = Find(handle);
    if (device == nullptr)
        return Refuse(call, MMSYSERR_INVALHANDLE, "handle not open");
    if (!IsWholeHeaderRecord(header, cbHeader))
        return Refuse(call, MMSYSERR_INVALPARAM, "bad header");
    call.deviceId = device->deviceId;
    call.value = header->dwBufferLength;
    const auto prepared = prepared_.find(header);
    // The map shows that this service prepared the header and on which handle; the flag test also
    // catches a caller that has since overwritten dwFlags.
    if (prepared == prepared_.end() || prepared->second != handle ||
        (header->dwFlags.load(std::memory_order_relaxed) & MHDR_PREPARED) == 0) {
        return Refuse(call, MIDIERR_UNPREPARED, "header not prepared on this handle");
    }
    // Pending messages are keyed by header address, so one header can be queued only once at a
    // time. It may be sent again once done, without preparing it anew.
    if (device->pending.count(header) != 0)
        return Refuse(call, MIDIERR_STILLPLAYING, "header already queued");
    if (longResult_ != MMSYSERR_NOERROR)
        return Refuse(call, longResult_, "long message refused on request");

    MarkQueued(*header);
    // The snapshot is taken now, when the buffer passes to the service, so that Finish can detect
    // later changes.
    Pending pending{.snapshot = CopyOf(*header),
                    .ticksLeft = completion_.afterTicks,
                    .ticksTotal = completion_.afterTicks,
                    .never = completion_.never,
                    .result = completion_.result};
    // With 0 ticks the whole transfer happens here, passed as step 1 of 1 so that HandedOnAfter
    // returns the full reach. A message that never completes is queued even with 0 ticks.
    if (!pending.never && pending.ticksTotal == 0) {
        HandOn(handle, *device, *header, HandedOnAfter(header->dwBufferLength, 1, 1, pending.result));
        Finish(*header, pending, pending.result);
    } else {
        device->pending.emplace(header, std::move(pending));
    }
    return Record(call);
}

MMRESULT MemoryOutputService::UnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT cbHeader) {
    std::lock_guard lock(mutex_);
    Call call{.name = "UnprepareHeader", .handle = handle, .header = header};
    OpenDevice* device = Find(handle);
    if (device == nullptr)
        return Refuse(call, MMSYSERR_INVALHANDLE, "handle not open");
    if (!IsWholeHeaderRecord(header, cbHeader))
        return Refuse(call, MMSYSERR_INVALPARAM, "bad header");
    call.value = header->dwBufferLength;
    // Comes before the erase below, so a header cannot lose its prepared state while the transport
    // still uses its buffer.
    if (device->pending.count(header) != 0)
        return Refuse(call, MIDIERR_STILLPLAYING, "header still playing");
    const auto prepared = prepared_.find(header);
    // Unpreparing a header that is not prepared here succeeds and changes nothing, as on WinMM.
    if (prepared != prepared_.end() && prepared->second == handle) {
        prepared_.erase(prepared);
        header->dwFlags.fetch_and(~MHDR_PREPARED, std::memory_order_relaxed);
    }
    return Record(call);
}

// Ends the handle's pending messages with kResetResult. Bytes not yet handed on are dropped, and
// dwOffset keeps showing how far each one got. The headers stay prepared, so the caller still has
// to unprepare them.
MMRESULT MemoryOutputService::Reset(HMIDIOUT handle) {
    std::lock_guard lock(mutex_);
    Call call{.name = "Reset", .handle = handle};
    OpenDevice* device = Find(handle);
    if (device == nullptr)
        return Refuse(call, MMSYSERR_INVALHANDLE, "handle not open");
    call.deviceId = device->deviceId;
    // Finish does not touch the map, so the entries can be walked safely and cleared together
    // afterwards.
    for (auto& [header, pending] : device->pending)
        Finish(*header, pending, kResetResult);
    device->pending.clear();
    return Record(call);
}

MMRESULT MemoryOutputService::Close(HMIDIOUT handle) {
    std::lock_guard lock(mutex_);
    Call call{.name = "Close", .handle = handle};
    const auto it = open_.find(handle);
    if (it == open_.end())
        return Refuse(call, MMSYSERR_INVALHANDLE, "handle not open");
    call.deviceId = it->second.deviceId;
    // The caller has to let the messages finish or call Reset first. The handle stays open after
    // this refusal, so Close can be tried again.
    if (!it->second.pending.empty())
        return Refuse(call, MIDIERR_STILLPLAYING, "headers still playing");
    // Headers still prepared stay counted: closing does not excuse a missing unprepare.
    for (auto entry = prepared_.begin(); entry != prepared_.end();) {
        // The entry is dropped, not kept, because the map is keyed by address: a new header at the
        // same address would otherwise count as already prepared.
        if (entry->second == handle) {
            ++orphanedHeaders_;
            entry = prepared_.erase(entry);
        } else {
            ++entry;
        }
    }
    open_.erase(it);
    return Record(call);
}

// Grows linearly with the size and ignores the completion settings: at 2 microseconds per byte,
// 500 bytes give 1 millisecond.
Budget MemoryOutputService::TransferBudget(std::size_t bytes) const {
    std::lock_guard lock(mutex_);
    return budgetPerByte_ * static_cast<Budget::rep>(bytes);
}

// A successful call does not clear the text, so it is meaningful only right after a call that
// failed.
std::string MemoryOutputService::LastErrorText() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

}  // namespace zepo::midi::memory
