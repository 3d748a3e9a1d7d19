/*
 * Checks the caller's records and moves a header's flags through its life: prepared, queued, done.
 * The Refuse functions only read and report, so the caller acts on their answer; MarkQueued and
 * CompleteHeader do the writing. Flags, result and progress are atomics because a header may be
 * completed on another thread than the one that queued it.
 */
#include "midi/output/records.h"

#include <algorithm>
#include <cstring>

namespace zepo::midi {

void CopyDeviceName(std::string_view name, MIDIOUTCAPSA& caps) {
    const std::size_t length = std::min(name.size(), kMaxDeviceNameLength);
    std::memcpy(caps.szPname, name.data(), length);
    // Length can equal kMaxDeviceNameLength, so the field needs one more byte than that for the
    // terminator.
    caps.szPname[length] = '\0';
}

std::string_view DeviceNameIn(const MIDIOUTCAPSA& caps) {
    // The view points into caps and is good only as long as that record is.
    return {caps.szPname, ::strnlen(caps.szPname, kMaxDeviceNameLength)};
}

bool IsWholeCapsRecord(const MIDIOUTCAPSA* caps, UINT cbCaps) {
    return caps != nullptr && cbCaps >= sizeof(MIDIOUTCAPSA);
}

bool IsWholeHeaderRecord(const MIDIHDR* header, UINT cbHeader) {
    return header != nullptr && cbHeader >= kMidiHdrSize;
}

namespace {

bool HasBuffer(const MIDIHDR& header) {
    return header.lpData != nullptr && header.dwBufferLength != 0;
}

}  // namespace

Failure RefuseToPrepare(const MIDIHDR* header, UINT cbHeader) {
    if (!IsWholeHeaderRecord(header, cbHeader))
        return {MMSYSERR_INVALPARAM, "bad header"};
    if (!HasBuffer(*header))
        return {MMSYSERR_INVALPARAM, "header without a buffer"};
    return {};
}

Failure RefuseToQueue(const MIDIHDR* header, UINT cbHeader) {
    if (!IsWholeHeaderRecord(header, cbHeader))
        return {MMSYSERR_INVALPARAM, "bad header"};
    // One load serves both tests, so they judge the same moment. It comes after the size check,
    // since a short or null record must not be read.
    const DWORD flags = header->dwFlags.load(std::memory_order_acquire);
    if ((flags & MHDR_PREPARED) == 0)
        return {MIDIERR_UNPREPARED, "header not prepared"};
    if ((flags & MHDR_INQUEUE) != 0)
        return {MIDIERR_STILLPLAYING, "header already queued"};
    if (!HasBuffer(*header))
        return {MMSYSERR_INVALPARAM, "header without a buffer"};
    return {};
}

Failure RefuseToUnprepare(const MIDIHDR* header, UINT cbHeader) {
    if (!IsWholeHeaderRecord(header, cbHeader))
        return {MMSYSERR_INVALPARAM, "bad header"};
    // A header that was never prepared is not refused here.
    if ((header->dwFlags.load(std::memory_order_acquire) & MHDR_INQUEUE) != 0)
        return {MIDIERR_STILLPLAYING, "header still queued"};
    return {};
}

void MarkQueued(MIDIHDR& header) {
    const DWORD flags = header.dwFlags.load(std::memory_order_acquire);
    header.dwResult.store(MMSYSERR_NOERROR, std::memory_order_relaxed);
    header.dwOffset.store(0, std::memory_order_relaxed);
    // A plain store, not an exchange: a flag changed by another thread since the load would be
    // lost, so this must run before the transport gets the header.
    header.dwFlags.store((flags & ~MHDR_DONE) | MHDR_INQUEUE, std::memory_order_release);
}

void CompleteHeader(MIDIHDR& header, MMRESULT result) {
    header.dwResult.store(result, std::memory_order_release);
    DWORD flags = header.dwFlags.load(std::memory_order_relaxed);
    // A failed exchange reloads flags, so the retry keeps bits such as MHDR_PREPARED as they now
    // stand. Once it succeeds the caller may reuse the header, so nothing here may touch it
    // afterwards.
    while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~MHDR_INQUEUE) | MHDR_DONE,
                                                 std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

}  // namespace zepo::midi
