// The service in use when no MIDI service can start: no devices, every open refused with
// MMSYSERR_NODRIVER, and the reason kept for the user.
#pragma once

#include <string>

#include "midi/output/output_service.h"

namespace zepo::midi {

class NullOutputService final : public OutputService {
  public:
    explicit NullOutputService(std::string reason) : reason_(std::move(reason)) {}

    std::string_view Name() const override { return "none"; }
    UINT GetNumDevs() override { return 0; }
    MMRESULT GetDevCaps(UINT, MIDIOUTCAPSA*, UINT) override { return MMSYSERR_BADDEVICEID; }
    MMRESULT Open(HMIDIOUT* handle, UINT) override;
    MMRESULT ShortMsg(HMIDIOUT, DWORD) override { return MMSYSERR_INVALHANDLE; }
    MMRESULT PrepareHeader(HMIDIOUT, MIDIHDR*, UINT) override { return MMSYSERR_INVALHANDLE; }
    MMRESULT LongMsg(HMIDIOUT, MIDIHDR*, UINT) override { return MMSYSERR_INVALHANDLE; }
    MMRESULT UnprepareHeader(HMIDIOUT, MIDIHDR*, UINT) override { return MMSYSERR_INVALHANDLE; }
    MMRESULT Reset(HMIDIOUT) override { return MMSYSERR_INVALHANDLE; }
    MMRESULT Close(HMIDIOUT) override { return MMSYSERR_INVALHANDLE; }
    Budget TransferBudget(std::size_t) const override { return Budget{0}; }
    std::string LastErrorText() const override { return reason_; }

  private:
    std::string reason_;
};

}  // namespace zepo::midi
