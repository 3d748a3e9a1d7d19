// The ALSA backend's pure parts: what a message becomes as sequencer events, how a long
// message is cut and spaced, which ports are devices.
#include "midi/alsa/events.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace zepo::midi::alsa {
namespace {

using namespace std::chrono_literals;

// One packed short message and the event expected from it. The status is the low byte, then come
// the data bytes: 0x00643C90 is status 0x90 (note-on, channel 0), note 0x3C = 60, velocity 0x64 =
// 100.
struct EncodeCase {
    DWORD message;
    snd_seq_event_type_t type;
    int channel;
    int first;   // note, controller parameter, or -1
    int second;  // velocity, value
};

TEST(EncodeShortEvent, TurnsEachKindOfShortMessageIntoItsSequencerEvent) {
    const EncodeCase cases[] = {
        {0x00643C90, SND_SEQ_EVENT_NOTEON, 0, 60, 100},
        {0x00003C9F, SND_SEQ_EVENT_NOTEON, 15, 60, 0},  // velocity 0 stays a note-on
        {0x00403C81, SND_SEQ_EVENT_NOTEOFF, 1, 60, 64},
        {0x007F07B2, SND_SEQ_EVENT_CONTROLLER, 2, 7, 127},
        {0x00002AA3, SND_SEQ_EVENT_KEYPRESS, 3, 42, 0},
        {0x000005C4, SND_SEQ_EVENT_PGMCHANGE, 4, -1, 5},
        {0x000050D5, SND_SEQ_EVENT_CHANPRESS, 5, -1, 80},
        {0x00400066, SND_SEQ_EVENT_NONE, 0, 0, 0},  // no status byte: nothing at all
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.message);
        snd_seq_event_t event;
        // Two steps under test: the DWORD is first unpacked into MIDI bytes, then those become the
        // event.
        const bool encoded = EncodeShortEvent(EncodeShortMessage(c.message), event);
        // SND_SEQ_EVENT_NONE marks a row that must be refused. The event's contents are not looked
        // at then, as nothing promises they were filled in.
        if (c.type == SND_SEQ_EVENT_NONE) {
            EXPECT_FALSE(encoded);
            continue;
        }
        ASSERT_TRUE(encoded);
        EXPECT_EQ(event.type, c.type);
        // event.data is a union, so the type decides which member may be read. Key pressure uses
        // the note form, with the pressure in velocity.
        if (c.type == SND_SEQ_EVENT_NOTEON || c.type == SND_SEQ_EVENT_NOTEOFF ||
            c.type == SND_SEQ_EVENT_KEYPRESS) {
            EXPECT_EQ(event.data.note.channel, c.channel);
            EXPECT_EQ(event.data.note.note, c.first);
            EXPECT_EQ(event.data.note.velocity, c.second);
        } else {
            EXPECT_EQ(event.data.control.channel, c.channel);
            // Program change and channel pressure have a single data byte, which lands in value,
            // so there is no param to compare. 0x000005C4 gives channel 4, value 5.
            if (c.first >= 0) {
                EXPECT_EQ(static_cast<int>(event.data.control.param), c.first);
            }
            EXPECT_EQ(event.data.control.value, c.second);
        }
    }
}

TEST(EncodeShortEvent, SystemMessagesAndPitchBend) {
    snd_seq_event_t event;
    // The bend is 14 bits, low seven first: 0x00 and 0x40 make 64 * 128 = 8192. ALSA counts from
    // the centre, so 8192 becomes 0.
    ASSERT_TRUE(EncodeShortEvent(EncodeShortMessage(0x004000E0), event));
    EXPECT_EQ(event.type, SND_SEQ_EVENT_PITCHBEND);
    EXPECT_EQ(event.data.control.value, 0);  // centre
    ASSERT_TRUE(EncodeShortEvent(EncodeShortMessage(0x000000F8), event));
    EXPECT_EQ(event.type, SND_SEQ_EVENT_CLOCK);
    ASSERT_TRUE(EncodeShortEvent(EncodeShortMessage(0x000000FE), event));
    EXPECT_EQ(event.type, SND_SEQ_EVENT_SENSING);
    // The song position is also sent low seven bits first: 0x10 + 0 * 128 = 16.
    ASSERT_TRUE(EncodeShortEvent(EncodeShortMessage(0x000010F2), event));
    EXPECT_EQ(event.type, SND_SEQ_EVENT_SONGPOS);
    EXPECT_EQ(event.data.control.value, 16);
    // Press Key's value right after start, F0 and a data byte with bit 7 set: refused.
    for (const DWORD refused : {0x00000001u, 0x000000F0u, 0x00803C90u}) {
        EXPECT_FALSE(EncodeShortEvent(EncodeShortMessage(refused), event)) << refused;
    }
}

TEST(SysExSchedule, CutsIntoChunksEachWaitingForThePreviousOnesShareOfTheRate) {
    const std::vector<SysExChunk> chunks = SysExSchedule(25419, Pacing{});
    // 25419 bytes in chunks of 256 make 99 full ones, 99 * 256 = 25344 bytes, and a last one of
    // 75.
    ASSERT_EQ(chunks.size(), 100u);
    EXPECT_EQ(chunks.front().offset, 0u);
    EXPECT_EQ(chunks.front().delayBefore, 0ns);
    EXPECT_EQ(chunks[1].delayBefore, 16ms);  // 256 bytes at 16,000 bytes/s
    EXPECT_EQ(chunks.back().offset, 25344u);
    EXPECT_EQ(chunks.back().length, 75u);
    // The sums show that the chunks join without gap or overlap, and that the waits are 99 * 16 ms
    // = 1.584 s.
    Budget total{0};
    std::size_t covered = 0;
    for (const SysExChunk& chunk : chunks) {
        EXPECT_EQ(chunk.offset, covered);
        covered += chunk.length;
        total += chunk.delayBefore;
    }
    EXPECT_EQ(covered, 25419u);
    // Everything but the last chunk's own share: the budget covers the whole.
    EXPECT_EQ(total, PacedTime(Pacing{}, 25419 - 75));
}

TEST(SysExSchedule, UnpacedHasNoWaitsAndASmallMessageIsOneChunk) {
    // A rate of 0 means no waits at all. The range-for keeps the returned vector alive for the
    // whole loop.
    for (const SysExChunk& chunk : SysExSchedule(5000, Pacing{256, 0}))
        EXPECT_EQ(chunk.delayBefore, 0ns);
    const std::vector<SysExChunk> frame = SysExSchedule(11, Pacing{});
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].length, 11u);
    // An empty message yields no chunk, not one of length 0.
    EXPECT_TRUE(SysExSchedule(0, Pacing{}).empty());
}

// The event refers to the caller's bytes and does not copy them, so they must stay in place until
// the event has been output. Starting at bytes + 2 shows that a chunk from the middle of a message
// works too.
TEST(FillSysExEvent, PointsAtTheChunksBytes) {
    const std::uint8_t bytes[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    snd_seq_event_t event;
    FillSysExEvent(event, bytes + 2, 3);
    EXPECT_EQ(event.type, SND_SEQ_EVENT_SYSEX);
    // The flags also hold bits for time and priority, so only the length bits are compared. They
    // must say variable for ALSA to take the data from data.ext.
    EXPECT_EQ(event.flags & SND_SEQ_EVENT_LENGTH_MASK, SND_SEQ_EVENT_LENGTH_VARIABLE);
    EXPECT_EQ(event.data.ext.len, 3u);
    EXPECT_EQ(event.data.ext.ptr, bytes + 2);
}

// A port's capability bits, the client that owns it, and whether it should be offered as a device.
struct PortCase {
    unsigned caps;
    int client;
    bool selectable;
};

TEST(IsSelectablePort, TakesWritableSubscribablePortsOfOthersOnly) {
    // Both bits are needed: the first lets events be written to the port, the second lets a
    // subscription to it be made. The rows below with only one of them are refused.
    constexpr unsigned kWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    const PortCase cases[] = {
        {kWrite, 20, true},
        {kWrite | SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, 14, true},  // Midi Through
        {SND_SEQ_PORT_CAP_WRITE, 20, false},                                      // no subscription
        {SND_SEQ_PORT_CAP_SUBS_WRITE, 20, false},
        {SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, 20, false},  // an input to us
        {kWrite, SND_SEQ_CLIENT_SYSTEM, false},                           // timer, announce
        {kWrite, 128, false},                                             // our own client
        {kWrite | SND_SEQ_PORT_CAP_NO_EXPORT, 20, false},
    };
    // The third argument is our own client's number, so a port of client 128 is refused even with
    // the right capabilities.
    for (const PortCase& c : cases)
        EXPECT_EQ(IsSelectablePort(c.caps, c.client, 128), c.selectable) << c.caps;
}

// The client's name is put in front even where the port's name already begins with it.
TEST(PortDisplayName, ShowsClientAndPort) {
    EXPECT_EQ(PortDisplayName("ZEPO KQ", "ZEPO KQ MIDI 1"), "ZEPO KQ:ZEPO KQ MIDI 1");
}

// ALSA returns errno values negated. A missing device or entry gets its own result; -EINVAL stands
// for errors without one. The handle queue's tests rely on the first: their sink fails with
// -ENODEV and the header must end with MMSYSERR_NODRIVER.
TEST(ResultForSequencerError, AVanishedDeviceIsNoDriver) {
    EXPECT_EQ(ResultForSequencerError(-ENODEV), MMSYSERR_NODRIVER);
    EXPECT_EQ(ResultForSequencerError(-ENOENT), MMSYSERR_NODRIVER);
    EXPECT_EQ(ResultForSequencerError(-EINVAL), MMSYSERR_ERROR);
}

}  // namespace
}  // namespace zepo::midi::alsa
