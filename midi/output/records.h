// The caller's records as every service treats them: the device name in a capabilities
// record, the checks on a header at each step, and the header's states while the service
// owns it (queued, then done with a result).
#pragma once

#include <string>
#include <string_view>

#include "midi/output/output_service.h"

namespace zepo::midi {

// Why a call may not go ahead: the result number for the caller, and the reason behind it
// for LastErrorText. `code` is MMSYSERR_NOERROR when it may.
struct Failure {
    MMRESULT code = MMSYSERR_NOERROR;
    std::string text;
    explicit operator bool() const { return code != MMSYSERR_NOERROR; }
};

// The name into the record, cut to what the record holds.
void CopyDeviceName(std::string_view name, MIDIOUTCAPSA& caps);
// The name in a record a service filled, read no further than the record holds.
std::string_view DeviceNameIn(const MIDIOUTCAPSA& caps);

// Whether the caller's record is there and at least as large as ours.
bool IsWholeCapsRecord(const MIDIOUTCAPSA* caps, UINT cbCaps);
bool IsWholeHeaderRecord(const MIDIHDR* header, UINT cbHeader);

// The services hand on the caller's buffer itself: a header needs a buffer with bytes in it.
Failure RefuseToPrepare(const MIDIHDR* header, UINT cbHeader);
Failure RefuseToQueue(const MIDIHDR* header, UINT cbHeader);
Failure RefuseToUnprepare(const MIDIHDR* header, UINT cbHeader);

// Hands the header over: no result yet, nothing handed on, queued and not done. Release:
// whoever sees MHDR_INQUEUE also sees the cleared progress and result.
void MarkQueued(MIDIHDR& header);
// Gives the header back: `result` first, then done and no longer queued, so whoever sees
// MHDR_DONE also sees the result and the progress. Safe from any thread.
void CompleteHeader(MIDIHDR& header, MMRESULT result);

}  // namespace zepo::midi
