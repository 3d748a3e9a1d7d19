// Reading a MIDI 1.0 byte stream the way a device's input has to: running status, real-time
// bytes anywhere (inside System Exclusive too), System Exclusive spread over any number of
// reads. Nothing irregular is dropped without a word: every broken or stray piece comes out
// as an event of its own. Pure: bytes in, events out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace zepo::protocol {

inline constexpr std::uint8_t kSysExStart = 0xF0;
inline constexpr std::uint8_t kEndOfExclusive = 0xF7;

inline constexpr bool IsStatusByte(std::uint8_t byte) {
    return byte >= 0x80;
}
// F8-FF: one byte each, allowed between any two bytes of any other message.
inline constexpr bool IsRealTimeByte(std::uint8_t byte) {
    return byte >= 0xF8;
}

// A whole channel, system common or real-time message of one to three bytes.
struct ShortMidiMessage {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;
    // The status byte was not on the wire: it is the one before (running status).
    bool runningStatus = false;

    std::uint8_t Status() const { return bytes[0]; }
    friend bool operator==(const ShortMidiMessage&, const ShortMidiMessage&) = default;
};

// F0 … F7, both included.
struct SysExMessage {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const SysExMessage&, const SysExMessage&) = default;
};

// A System Exclusive message that never reached its F7. `bytes` from F0 on; `endedBy` the
// status byte that cut it off (that byte then starts a message of its own), none when the
// stream ended first.
struct BrokenSysEx {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint8_t> endedBy;
    friend bool operator==(const BrokenSysEx&, const BrokenSysEx&) = default;
};

// A message whose data bytes stopped short. `bytes` from its status on (included even when it
// was running status), `endedBy` as for BrokenSysEx.
struct IncompleteMessage {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint8_t> endedBy;
    friend bool operator==(const IncompleteMessage&, const IncompleteMessage&) = default;
};

// F7 with no System Exclusive open.
struct StrayEndOfExclusive {
    friend bool operator==(const StrayEndOfExclusive&, const StrayEndOfExclusive&) = default;
};

// A data byte with no status to belong to: none seen yet, or the last one was a system
// message, which leaves no running status behind.
struct StrayDataByte {
    std::uint8_t byte = 0;
    friend bool operator==(const StrayDataByte&, const StrayDataByte&) = default;
};

using MidiEvent = std::variant<ShortMidiMessage, SysExMessage, BrokenSysEx, IncompleteMessage,
                               StrayEndOfExclusive, StrayDataByte>;

// How many data bytes follow `status` (80-FF) in a message; 0 for F0 and F7, whose length the
// stream decides, and for real-time and undefined status bytes.
std::size_t DataByteCount(std::uint8_t status);

// What a status byte (80-FF) announces, in words: "note on", "timing clock", "undefined F4".
std::string_view StatusName(std::uint8_t status);

class MidiStreamParser {
  public:
    // Appends to `events` whatever `bytes` complete, in the order the stream completes them:
    // a real-time byte inside a message comes out before that message.
    void Feed(std::span<const std::uint8_t> bytes, std::vector<MidiEvent>& events);
    // The stream has ended (the sender or the server went away): a System Exclusive message
    // still open is broken, a message still short of data is incomplete. The parser is then
    // as new.
    void Finish(std::vector<MidiEvent>& events);

    // A System Exclusive message has begun and not yet ended.
    bool InSysEx() const { return inSysEx_; }

  private:
    void Take(std::uint8_t byte, std::vector<MidiEvent>& events);
    void TakeStatus(std::uint8_t status, std::vector<MidiEvent>& events);
    void TakeData(std::uint8_t data, std::vector<MidiEvent>& events);
    // A status byte arrived: whatever it interrupts is reported.
    void Interrupt(std::optional<std::uint8_t> by, std::vector<MidiEvent>& events);
    void StartMessage(std::uint8_t status, bool running, std::vector<MidiEvent>& events);
    void CompleteIfWhole(std::vector<MidiEvent>& events);

    bool inSysEx_ = false;
    std::vector<std::uint8_t> sysEx_;
    ShortMidiMessage pending_;  // size 0: none under way
    std::size_t pendingNeeds_ = 0;
    std::uint8_t runningStatus_ = 0;  // 0: none
};

// The whole of `bytes` as one stream, finished at its end.
std::vector<MidiEvent> ParseMidiStream(std::span<const std::uint8_t> bytes);

}  // namespace zepo::protocol
