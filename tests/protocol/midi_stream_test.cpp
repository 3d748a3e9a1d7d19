#include "protocol/midi_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace zepo::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<MidiEvent>;

MidiEvent Short(std::initializer_list<std::uint8_t> bytes, bool running = false) {
    ShortMidiMessage message;
    for (const std::uint8_t byte : bytes)
        message.bytes[message.size++] = byte;
    message.runningStatus = running;
    return message;
}
MidiEvent Running(std::initializer_list<std::uint8_t> bytes) {
    return Short(bytes, true);
}
MidiEvent SysEx(Bytes bytes) {
    return SysExMessage{std::move(bytes)};
}
MidiEvent Broken(Bytes bytes, std::optional<std::uint8_t> endedBy) {
    return BrokenSysEx{std::move(bytes), endedBy};
}
MidiEvent Incomplete(Bytes bytes, std::optional<std::uint8_t> endedBy) {
    return IncompleteMessage{std::move(bytes), endedBy};
}
MidiEvent Stray(std::uint8_t byte) {
    return StrayDataByte{byte};
}
const MidiEvent kStrayF7 = StrayEndOfExclusive{};

std::string Hex(const Bytes& bytes) {
    std::ostringstream text;
    for (const std::uint8_t b : bytes)
        text << std::hex << int{b} << ' ';
    return text.str();
}

struct StreamCase {
    const char* what;
    Bytes stream;
    Events expected;
};

TEST(MidiStreamParser, ReadsHandMadeStreams) {
    const StreamCase cases[] = {
        {"running status carries on the last channel status",
         {0x90, 0x3C, 0x60, 0x3E, 0x61, 0x80, 0x3C, 0x00, 0x3E, 0x00},
         {Short({0x90, 0x3C, 0x60}), Running({0x90, 0x3E, 0x61}), Short({0x80, 0x3C, 0x00}),
          Running({0x80, 0x3E, 0x00})}},
        {"one-data-byte messages run too",
         {0xC3, 0x05, 0x06, 0xD0, 0x40},
         {Short({0xC3, 0x05}), Running({0xC3, 0x06}), Short({0xD0, 0x40})}},
        {"real-time bytes inside a message come out first and leave it whole",
         {0x90, 0xF8, 0x3C, 0xFE, 0x60, 0x3E, 0xFA, 0x60},
         {Short({0xF8}), Short({0xFE}), Short({0x90, 0x3C, 0x60}), Short({0xFA}),
          Running({0x90, 0x3E, 0x60})}},
        {"real-time bytes inside System Exclusive are not part of it",
         {0xF0, 0x00, 0xF8, 0x20, 0xFF, 0x63, 0xF7},
         {Short({0xF8}), Short({0xFF}), SysEx({0xF0, 0x00, 0x20, 0x63, 0xF7})}},
        {"undefined real-time bytes F9 and FD also pass through System Exclusive",
         {0xF0, 0x01, 0xF9, 0xFD, 0x02, 0xF7},
         {Short({0xF9}), Short({0xFD}), SysEx({0xF0, 0x01, 0x02, 0xF7})}},
        {"a note inside System Exclusive breaks it and is a note of its own",
         {0xF0, 0x00, 0x20, 0x90, 0x3C, 0x60, 0x01},
         {Broken({0xF0, 0x00, 0x20}, 0x90), Short({0x90, 0x3C, 0x60}),
          Incomplete({0x90, 0x01}, std::nullopt)}},
        {"a second F0 breaks the first System Exclusive and starts its own",
         {0xF0, 0x01, 0x02, 0xF0, 0x03, 0xF7},
         {Broken({0xF0, 0x01, 0x02}, 0xF0), SysEx({0xF0, 0x03, 0xF7})}},
        {"undefined F4 is a status byte: it breaks System Exclusive",
         {0xF0, 0x01, 0xF4, 0x02},
         {Broken({0xF0, 0x01}, 0xF4), Short({0xF4}), Stray(0x02)}},
        {"a stray F7, and one that cuts a note short",
         {0xF7, 0x90, 0x3C, 0xF7, 0x3C},
         {kStrayF7, Incomplete({0x90, 0x3C}, 0xF7), kStrayF7, Stray(0x3C)}},
        {"data bytes before any status belong to nothing",
         {0x3C, 0x60, 0x90, 0x3C, 0x60},
         {Stray(0x3C), Stray(0x60), Short({0x90, 0x3C, 0x60})}},
        {"System Exclusive leaves no running status behind",
         {0x90, 0x3C, 0x60, 0xF0, 0x01, 0xF7, 0x3C, 0x60},
         {Short({0x90, 0x3C, 0x60}), SysEx({0xF0, 0x01, 0xF7}), Stray(0x3C), Stray(0x60)}},
        {"system common messages take their data and clear running status",
         {0x90, 0x3C, 0x60, 0xF1, 0x25, 0xF2, 0x01, 0x02, 0xF3, 0x07, 0xF6, 0x3C},
         {Short({0x90, 0x3C, 0x60}), Short({0xF1, 0x25}), Short({0xF2, 0x01, 0x02}), Short({0xF3, 0x07}),
          Short({0xF6}), Stray(0x3C)}},
        {"a status byte cuts a running-status message short",
         {0xB0, 0x07, 0x64, 0x0A, 0xE0, 0x00, 0x40},
         {Short({0xB0, 0x07, 0x64}), Incomplete({0xB0, 0x0A}, 0xE0), Short({0xE0, 0x00, 0x40})}},
        {"the end of the stream breaks an open System Exclusive",
         {0xF0, 0x00, 0x20},
         {Broken({0xF0, 0x00, 0x20}, std::nullopt)}},
        {"an empty System Exclusive is one", {0xF0, 0xF7}, {SysEx({0xF0, 0xF7})}},
    };
    for (const StreamCase& c : cases) {
        EXPECT_EQ(ParseMidiStream(c.stream), c.expected) << c.what << ": " << Hex(c.stream);
    }
}

// A stream with something of every kind in it.
Bytes MixedStream() {
    return {0x3C, 0x90, 0x3C, 0x60, 0x3E, 0xF8, 0x61, 0xF0, 0x00, 0x20, 0xFE, 0x63, 0x00, 0x07, 0x02,
            0x02, 0x10, 0x6F, 0xF7, 0x05, 0xF7, 0xB0, 0x07, 0xF0, 0x01, 0x02, 0x80, 0x3C, 0x00, 0xF2,
            0x01, 0xF1, 0x02, 0xF0, 0x09, 0x09, 0xF7, 0xC1, 0x05, 0x06, 0xFF, 0xF0, 0x11};
}

TEST(MidiStreamParser, GivesTheSameEventsHoweverTheStreamIsCut) {
    const Bytes stream = MixedStream();
    const Events whole = ParseMidiStream(stream);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        MidiStreamParser parser;
        Events events;
        parser.Feed(std::span(stream).first(cut), events);
        parser.Feed(std::span(stream).subspan(cut), events);
        parser.Finish(events);
        EXPECT_EQ(events, whole) << "cut at " << cut;
    }
    std::mt19937 random(7);
    for (int trial = 0; trial < 50; ++trial) {
        MidiStreamParser parser;
        Events events;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t length = std::min<std::size_t>(random() % 4, stream.size() - at);
            parser.Feed(std::span(stream).subspan(at, length), events);
            at += length;
        }
        parser.Finish(events);
        EXPECT_EQ(events, whole) << "trial " << trial;
    }
}

TEST(MidiStreamParser, TakesALargeSystemExclusiveInAnyNumberOfPieces) {
    std::mt19937 random(3);
    Bytes message{0xF0};
    for (int i = 0; i < 30000; ++i)
        message.push_back(static_cast<std::uint8_t>(random() & 0x7F));
    message.push_back(0xF7);
    MidiStreamParser parser;
    Events events;
    for (std::size_t at = 0; at < message.size();) {
        const std::size_t length = std::min<std::size_t>(1 + random() % 300, message.size() - at);
        parser.Feed(std::span(message).subspan(at, length), events);
        EXPECT_EQ(parser.InSysEx(), at + length < message.size());
        at += length;
        if (at < message.size()) {
            ASSERT_TRUE(events.empty()) << "nothing is complete before the F7";
        }
    }
    EXPECT_EQ(events, Events{SysEx(message)});
}

TEST(MidiStreamParser, FinishReportsWhatIsOpenAndStartsAfresh) {
    MidiStreamParser parser;
    Events events;
    const Bytes noteCut{0x90, 0x3C};
    parser.Feed(noteCut, events);
    parser.Finish(events);
    EXPECT_EQ(events, Events{Incomplete({0x90, 0x3C}, std::nullopt)});

    events.clear();
    const Bytes sysExCut{0xF0, 0x01};
    parser.Feed(sysExCut, events);
    parser.Finish(events);
    EXPECT_FALSE(parser.InSysEx());
    EXPECT_EQ(events, Events{Broken({0xF0, 0x01}, std::nullopt)});

    events.clear();
    const Bytes noteThenData{0x90, 0x3C, 0x60};
    parser.Feed(noteThenData, events);
    parser.Finish(events);
    const Bytes dataAlone{0x3E, 0x60};
    parser.Feed(dataAlone, events);
    parser.Finish(events);
    EXPECT_EQ(events, (Events{Short({0x90, 0x3C, 0x60}), Stray(0x3E), Stray(0x60)}))
        << "no running status survives the end of a stream";
}

TEST(StatusName, NamesEachKindOfStatus) {
    const std::pair<std::uint8_t, std::string_view> cases[] = {
        {0x80, "note off"},       {0x9F, "note on"},
        {0xA0, "key pressure"},   {0xB5, "control change"},
        {0xC0, "program change"}, {0xD0, "channel pressure"},
        {0xEF, "pitch bend"},     {0xF0, "System Exclusive start"},
        {0xF4, "undefined F4"},   {0xF7, "End of Exclusive"},
        {0xF8, "timing clock"},   {0xFE, "active sensing"},
        {0xFF, "system reset"},   {0x7F, "data byte"},
    };
    for (const auto& [status, name] : cases)
        EXPECT_EQ(StatusName(status), name) << std::hex << int{status};
}

}  // namespace
}  // namespace zepo::protocol
