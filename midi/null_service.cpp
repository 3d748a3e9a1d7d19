/*
 * Zeroes the caller's handle before refusing, so no stale value passes for an open device.
 */
#include "midi/null_service.h"

namespace zepo::midi {

MMRESULT NullOutputService::Open(HMIDIOUT* handle, UINT) {
    if (handle != nullptr)
        *handle = 0;
    return MMSYSERR_NODRIVER;
}

}  // namespace zepo::midi
