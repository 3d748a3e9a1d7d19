/*
 * Stateless helpers that the sending threads call to build events. A long message is first cut by
 * SysExSchedule and each chunk then wrapped by FillSysExEvent, while a short one goes through
 * ALSA's encoder in a single step.
 */
#include "midi/alsa/events.h"

#include <cerrno>

namespace zepo::midi::alsa {

bool EncodeShortEvent(const ShortMessageBytes& wire, snd_seq_event_t& event) {
    if (wire.size == 0)
        return false;
    // A fresh encoder per call, so concurrent callers share nothing.
    snd_midi_event_t* encoder = nullptr;
    if (snd_midi_event_new(16, &encoder) < 0)
        return false;
    snd_seq_ev_clear(&event);
    // One message per event: no running status carried over from an earlier call.
    snd_midi_event_reset_encode(encoder);
    const long used = snd_midi_event_encode(encoder, wire.bytes.data(), static_cast<long>(wire.size), &event);
    snd_midi_event_free(encoder);
    // Both tests are needed: a note-on that lacks its last data byte is consumed whole, yet leaves
    // the type at NONE.
    return used == static_cast<long>(wire.size) && event.type != SND_SEQ_EVENT_NONE;
}

std::vector<SysExChunk> SysExSchedule(std::size_t length, const Pacing& pacing) {
    std::vector<SysExChunk> chunks;
    std::size_t offset = 0;
    // A chunk length of 0 ends the schedule.
    while (const std::size_t chunk = ChunkLengthAt(pacing, length, offset)) {
        const Budget delay = chunks.empty() ? Budget::zero() : PacedTime(pacing, chunks.back().length);
        chunks.push_back({offset, chunk, delay});
        offset += chunk;
    }
    return chunks;
}

void FillSysExEvent(snd_seq_event_t& event, const std::uint8_t* data, std::size_t length) {
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length), const_cast<std::uint8_t*>(data));
}

bool IsSelectablePort(unsigned capabilities, int client, int ownClient) {
    constexpr unsigned kNeeded = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    // Compares with the whole mask, since a port with just one of the two bits must fail.
    if ((capabilities & kNeeded) != kNeeded)
        return false;
    if ((capabilities & SND_SEQ_PORT_CAP_NO_EXPORT) != 0)
        return false;
    return client != SND_SEQ_CLIENT_SYSTEM && client != ownClient;
}

std::string PortDisplayName(const std::string& clientName, const std::string& portName) {
    return clientName + ":" + portName;
}

MMRESULT ResultForSequencerError(int error) {
    // Errors arrive negated: -ENODEV becomes MMSYSERR_NODRIVER.
    switch (-error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return MMSYSERR_NODRIVER;
        default:
            return MMSYSERR_ERROR;
    }
}

}  // namespace zepo::midi::alsa
