// Checks and steps the backends' services share, so that each refuses the same records with
// the same code and text, and fills and hands over headers alike.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "midi/output/output_service.h"

namespace zepo::midi {

// The name into the record, cut to what the record holds.
void CopyDeviceName(std::string_view name, MIDIOUTCAPSA& caps);
// The name in a record a service filled, read no further than the record holds.
std::string_view DeviceNameIn(const MIDIOUTCAPSA& caps);

// Whether the caller's record is there and at least as large as ours.
bool IsWholeCapsRecord(const MIDIOUTCAPSA* caps, UINT cbCaps);
bool IsWholeHeaderRecord(const MIDIHDR* header, UINT cbHeader);

// Why a call may not go ahead; `code` is MMSYSERR_NOERROR when it may.
struct Refusal {
    MMRESULT code = MMSYSERR_NOERROR;
    const char* text = "";
    explicit operator bool() const { return code != MMSYSERR_NOERROR; }
};

// For backends that hand on the caller's buffer itself: a header needs a buffer with bytes in it.
Refusal RefuseToPrepare(const MIDIHDR* header, UINT cbHeader);
Refusal RefuseToQueue(const MIDIHDR* header, UINT cbHeader);
Refusal RefuseToUnprepare(const MIDIHDR* header, UINT cbHeader);

// Hands the header over: no result yet, nothing handed on, queued and not done. Release:
// whoever sees MHDR_INQUEUE also sees the cleared progress and result.
void MarkQueued(MIDIHDR& header);

// The text behind the last failed call, read from any thread.
class LastError {
  public:
    MMRESULT Fail(MMRESULT code, std::string text);
    std::string Text() const;

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace zepo::midi
