// How long System Exclusive messages are cut up and spaced out on their way to a device,
// the same on every backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "midi/output/output_service.h"

namespace zepo::midi {

// 256 bytes: small enough to pass every host-side path we know of (ALSA's kernel output
// buffer of one page, jack2's 4,096-byte raw-MIDI bridge queue, jack_midi_dump's 4,096-byte
// event limit) with room to spare, large enough that the firmware message is ~100 events.
inline constexpr std::size_t kDefaultSysExChunkBytes = 256;
// Larger chunks are refused rather than cut down: JACK monitors and bridges skip events over
// 4,096 bytes without a word.
inline constexpr std::size_t kMaxSysExChunkBytes = 4096;
// 16,000 bytes a second: the device is on USB, which takes data far faster than the MIDI 1.0
// DIN rate (3,125 bytes/s), but host-side queues and bridges on the way drop a burst without
// a word. At this rate each 256-byte chunk leaves 16 ms for them to drain, and the firmware
// message (25,419 bytes) still takes only about 1.6 s.
inline constexpr std::uint32_t kDefaultSysExRateBytesPerSecond = 16000;
// A paced rate below this is refused: the firmware message would take minutes at it, and a
// transfer that long is one a user gives up on half-way, leaving the device a broken message.
inline constexpr std::uint32_t kMinSysExRateBytesPerSecond = 1000;

inline constexpr const char* kSysExChunkEnvironmentVariable = "ZEPO_SYSEX_CHUNK";
inline constexpr const char* kSysExRateEnvironmentVariable = "ZEPO_SYSEX_RATE";

struct Pacing {
    std::size_t chunkBytes = kDefaultSysExChunkBytes;
    // 0: unpaced, chunks go out as fast as the service takes them.
    std::uint32_t bytesPerSecond = kDefaultSysExRateBytesPerSecond;
    // Whether a user set them (ZEPO_SYSEX_CHUNK, ZEPO_SYSEX_RATE, --chunk, --rate) rather than
    // left the defaults: a service whose drivers pace themselves (WinMM) cuts and spaces long
    // messages only then.
    bool chunkChosen = false;
    bool rateChosen = false;
    // A long message that goes as several events is sent only to a destination nobody else
    // writes to (their events would land inside it), unless the user knows the other
    // connections carry nothing.
    bool allowOtherWriters = false;
};

// "" when the settings can be used, otherwise why not (for the user).
std::string ValidatePacing(const Pacing& pacing);

// Reads the chunk size and the rate from text as a user wrote it (null: not given, the
// default stays; given: chosen). False, with the reason, for anything but a plain decimal number in range.
bool ParsePacing(const char* chunkText, const char* rateText, Pacing& pacing, std::string& error);

// ParsePacing over ZEPO_SYSEX_CHUNK and ZEPO_SYSEX_RATE. A front end reads them once, at its
// start, and hands the value to the backend it creates.
bool PacingFromEnvironment(Pacing& pacing, std::string& error);

// When the byte at `offset` of a long message may go out, counted from its first byte.
Budget PacedTime(const Pacing& pacing, std::size_t offset);

// The bytes of the chunk that starts at `offset` in a message of `total` bytes.
std::size_t ChunkLengthAt(const Pacing& pacing, std::size_t total, std::size_t offset);

// A long message of `total` bytes must have the destination to itself while it goes: it goes
// as more than one event, so another writer's events could land between them, and the user has
// not said that the other connections carry nothing. A single event cannot be broken into.
bool NeedsSoleWriter(const Pacing& pacing, std::size_t total);

}  // namespace zepo::midi
