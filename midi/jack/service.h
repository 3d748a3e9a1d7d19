// The JACK MIDI backend: devices are the MIDI input ports of the other JACK clients.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "midi/output/output_service.h"
#include "midi/output/pacing.h"

namespace zepo::midi::jack {

// LastErrorText once a long message was failed because its transfer overlapped an xrun (a
// client missed its cycle, and the server may have dropped that cycle's events); the header
// ends with MMSYSERR_ERROR and the text is set when the header is unprepared. Short messages
// have no completion to fail: one lost in an xrun goes unreported.
inline constexpr std::string_view kXrunErrorText =
    "JACK reported an xrun during the transfer; data may have been lost — send it again";

struct JackOptions {
    // The server to use; empty: libjack's default ($JACK_DEFAULT_SERVER, else "default").
    std::string serverName;
    // Our client's name as other JACK clients see it (JACK adds a suffix if it is taken).
    std::string clientName = "zepo-control";
    Pacing pacing;
};

// The service on the default server, sending long messages with `pacing`. Null, with the
// reason, when no JACK server can be reached or the pacing cannot be used. Never starts a
// server.
std::unique_ptr<OutputService> Create(const Pacing& pacing, std::string& reason);

// The same with every option given.
std::unique_ptr<OutputService> CreateWithOptions(std::string& reason, const JackOptions& options);

}  // namespace zepo::midi::jack
