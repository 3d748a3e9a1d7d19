// The pure parts of the ALSA sequencer backend: what a message becomes as sequencer events,
// how a long message is cut and spaced, which ports are devices. No sequencer needed.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/output/output_service.h"
#include "midi/output/pacing.h"
#include "midi/output/short_message.h"

namespace zepo::midi::alsa {

// The short message as a sequencer event through ALSA's MIDI event encoder (no address
// set). False when the encoder does not turn the bytes into one event.
bool EncodeShortEvent(const ShortMessageBytes& wire, snd_seq_event_t& event);

// One SysEx event of a long message, and how long to wait before it goes: the time the
// previous chunk takes at the pacing's rate (so a late chunk never makes the next one early).
struct SysExChunk {
    std::size_t offset = 0;
    std::size_t length = 0;
    Budget delayBefore{0};
};

std::vector<SysExChunk> SysExSchedule(std::size_t length, const Pacing& pacing);

// A SysEx event for `length` bytes at `data` (no address set; the bytes are not copied).
void FillSysExEvent(snd_seq_event_t& event, const std::uint8_t* data, std::size_t length);

// A device: a port others may write to and subscribe to, not ours, not the system client's
// (timer and announce), and not one its client keeps out of lists.
bool IsSelectablePort(unsigned capabilities, int client, int ownClient);

// "client:port", as ALSA's tools show them.
std::string PortDisplayName(const std::string& clientName, const std::string& portName);

// The result a failed sequencer call leaves in the header of the message it was carrying.
MMRESULT ResultForSequencerError(int error);

}  // namespace zepo::midi::alsa
