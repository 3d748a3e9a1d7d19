// The device side's MIDI stream parser on any bytes cut into any reads: the events never
// depend on where the reads were cut, each event is well formed, and a stream made of whole
// messages (running status and real-time bytes inside them included) reads back as exactly
// those messages.
#include <algorithm>
#include <variant>
#include <vector>

#include "protocol/midi_stream.h"
#include "tests/fuzz/fuzz_input.h"

namespace zepo::fuzz {
namespace {

using protocol::MidiEvent;

bool AllData(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return !protocol::IsStatusByte(b); });
}

// What ends a message early is a status byte that is not real-time (those pass through) and
// not F7 (which would have ended a System Exclusive message whole).
bool CanCutOff(std::optional<std::uint8_t> by) {
    return !by || (protocol::IsStatusByte(*by) && !protocol::IsRealTimeByte(*by));
}

void CheckWellFormed(const MidiEvent& event) {
    if (const auto* m = std::get_if<protocol::ShortMidiMessage>(&event)) {
        const std::uint8_t status = m->Status();
        Check(protocol::IsStatusByte(status) && status != protocol::kSysExStart &&
                  status != protocol::kEndOfExclusive,
              "a short message starts with a status byte other than F0 and F7");
        Check(m->size == 1 + protocol::DataByteCount(status),
              "a short message has the data its status calls for");
        for (std::size_t i = 1; i < m->size; ++i)
            Check(!protocol::IsStatusByte(m->bytes[i]), "a short message's data bytes are data bytes");
        Check(!m->runningStatus || status < 0xF0, "only channel messages have running status");
    } else if (const auto* s = std::get_if<protocol::SysExMessage>(&event)) {
        Check(s->bytes.size() >= 2 && s->bytes.front() == protocol::kSysExStart &&
                  s->bytes.back() == protocol::kEndOfExclusive,
              "a System Exclusive message runs from F0 to F7");
        Check(AllData(s->bytes, 1, s->bytes.size() - 1), "between F0 and F7 there are only data bytes");
    } else if (const auto* b = std::get_if<protocol::BrokenSysEx>(&event)) {
        Check(!b->bytes.empty() && b->bytes.front() == protocol::kSysExStart,
              "a broken message starts with F0");
        Check(AllData(b->bytes, 1, b->bytes.size()), "a broken message holds only data bytes after F0");
        Check(CanCutOff(b->endedBy), "a broken message was cut off by a status byte or the end");
    } else if (const auto* i = std::get_if<protocol::IncompleteMessage>(&event)) {
        Check(!i->bytes.empty() && protocol::IsStatusByte(i->bytes.front()),
              "an incomplete message has its status");
        Check(i->bytes.size() < 1 + protocol::DataByteCount(i->bytes.front()),
              "an incomplete message is short of data");
        Check(AllData(i->bytes, 1, i->bytes.size()),
              "an incomplete message holds only data after its status");
        Check(CanCutOff(i->endedBy), "an incomplete message was cut off by a status byte or the end");
    } else if (const auto* d = std::get_if<protocol::StrayDataByte>(&event)) {
        Check(!protocol::IsStatusByte(d->byte), "a stray data byte is a data byte");
    }
}

// The same bytes fed in reads cut where the input says.
std::vector<MidiEvent> ParseInReads(const std::vector<std::uint8_t>& bytes, FuzzInput& cuts) {
    protocol::MidiStreamParser parser;
    std::vector<MidiEvent> events;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = std::min<std::size_t>(1 + cuts.Below(63), bytes.size() - at);
        parser.Feed(std::span(bytes).subspan(at, length), events);
        at += length;
    }
    parser.Finish(events);
    return events;
}

// A stream of whole messages, and the events it must read back as.
struct CleanStream {
    std::vector<std::uint8_t> bytes;
    std::vector<MidiEvent> events;
};

constexpr std::uint8_t kSystemCommon[] = {0xF1, 0xF2, 0xF3, 0xF6};

std::uint8_t DataByte(FuzzInput& in) {
    return static_cast<std::uint8_t>(in.Byte() & 0x7F);
}

// A message's bytes on the wire, with real-time bytes put between them where the input says;
// those come out first, as the stream completes them before the message.
void Emit(const std::vector<std::uint8_t>& wire, MidiEvent message, FuzzInput& in, CleanStream& out) {
    for (std::size_t i = 0; i < wire.size(); ++i) {
        out.bytes.push_back(wire[i]);
        if (i + 1 < wire.size() && in.Below(7) == 0) {
            const auto realTime = static_cast<std::uint8_t>(0xF8 + in.Below(7));
            out.bytes.push_back(realTime);
            out.events.push_back(protocol::ShortMidiMessage{{realTime, 0, 0}, 1, false});
        }
    }
    out.events.push_back(std::move(message));
}

CleanStream MakeCleanStream(FuzzInput& in) {
    CleanStream out;
    std::uint8_t runningStatus = 0;
    const std::size_t count = static_cast<std::size_t>(in.Below(12));
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint64_t kind = in.Below(3);
        if (kind == 0) {
            std::vector<std::uint8_t> sysEx{protocol::kSysExStart};
            for (std::size_t i = in.Below(40); i > 0; --i)
                sysEx.push_back(DataByte(in));
            sysEx.push_back(protocol::kEndOfExclusive);
            Emit(sysEx, protocol::SysExMessage{sysEx}, in, out);
            runningStatus = 0;
        } else {
            const std::uint8_t status =
                kind == 1 ? static_cast<std::uint8_t>(0x80 + in.Below(0x6F)) : kSystemCommon[in.Below(3)];
            protocol::ShortMidiMessage message{{status, 0, 0}, 1, false};
            for (std::size_t i = 0; i < protocol::DataByteCount(status); ++i)
                message.bytes[message.size++] = DataByte(in);
            std::vector<std::uint8_t> wire(message.bytes.begin(), message.bytes.begin() + message.size);
            if (status == runningStatus && in.Flag()) {
                wire.erase(wire.begin());
                message.runningStatus = true;
            }
            Emit(wire, message, in, out);
            runningStatus = status < 0xF0 ? status : 0;
        }
    }
    return out;
}

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo;
    fuzz::FuzzInput in(data, size);
    if (in.Flag()) {
        const fuzz::CleanStream stream = fuzz::MakeCleanStream(in);
        fuzz::Check(protocol::ParseMidiStream(stream.bytes) == stream.events,
                    "a stream of whole messages reads back as those messages");
        fuzz::Check(fuzz::ParseInReads(stream.bytes, in) == stream.events, "in any reads too");
        return 0;
    }
    const std::size_t length = static_cast<std::size_t>(in.Below(512));
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < length && !in.Empty(); ++i)
        bytes.push_back(in.Byte());
    const std::vector<protocol::MidiEvent> whole = protocol::ParseMidiStream(bytes);
    for (const protocol::MidiEvent& event : whole)
        fuzz::CheckWellFormed(event);
    fuzz::Check(fuzz::ParseInReads(bytes, in) == whole, "the events do not depend on how the reads were cut");
    return 0;
}
