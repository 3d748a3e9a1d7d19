// What a packed short message puts on the wire, the same for every backend.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "midi/output/output_service.h"

namespace zepo::midi {

// The MIDI bytes of a short message: the status byte (bits 0-7) decides how many of the
// data bytes (bits 8-15, 16-23) follow. `size` is 0 when the message cannot go out as a
// well-formed MIDI message; `ShortMsg` then sends nothing and answers MMSYSERR_INVALPARAM.
// Refused: a low byte below 0x80 (no status: running status would depend on whatever the
// previous sender on the port left behind), F0 and F7 (System Exclusive goes as a long
// message), the undefined F4, F5, F9 and FD, and a data byte with bit 7 set (on the wire it
// would be read as a new status byte and garble the stream).
struct ShortMessageBytes {
    std::array<std::uint8_t, 3> bytes{};
    std::size_t size = 0;
};

ShortMessageBytes EncodeShortMessage(DWORD message);

}  // namespace zepo::midi
