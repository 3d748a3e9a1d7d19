// The ALSA backend on a real kernel sequencer (inside scripts/with-alsa-vm): the device is the
// raw MIDI side of a VirMIDI port, read by our receiver as a USB device's driver would get it.
#include <alsa/asoundlib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>
#include <variant>

#include "midi/alsa/service.h"
#include "midi/send.h"
#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"
#include "tests/midi/alsa/raw_midi_receiver.h"
#include "tests/midi/alsa/sequencer_fixture.h"

namespace zepo::midi::alsa::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- the device table --------------------------------------------------------------------

TEST_F(AlsaSequencer, ListsTheVirMidiPortsAndMidiThroughButNotOursTheSystemsOrReadOnlyPorts) {
    // A client of the test's own with one port of each kind.
    PeerClient peer("zepo-peer");
    ASSERT_TRUE(peer.Ok()) << peer.Error();
    peer.AddPort("writable", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    peer.AddPort("read-only", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    peer.AddPort("hidden", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT);
    peer.AddPort("no-subscriptions", SND_SEQ_PORT_CAP_WRITE);
    auto service = MakeService();
    ASSERT_NE(service, nullptr);
    // One of ours open, so that our own port exists while listing.
    HMIDIOUT handle = 0;
    ASSERT_EQ(service->Open(&handle, DeviceIdOf(*service, VirMidiName(0))), MMSYSERR_NOERROR);
    const std::vector<std::string> names = DeviceNames(*service);
    EXPECT_EQ(service->Close(handle), MMSYSERR_NOERROR);

    for (int device = 0; device < kVirMidiDevices; ++device)
        EXPECT_THAT(names, Contains(VirMidiName(device)));
    EXPECT_THAT(names, Contains("Midi Through:Midi Through Port-0"));
    EXPECT_THAT(names, Contains("zepo-peer:writable"));
    for (const std::string& name : names) {
        EXPECT_THAT(name, Not(HasSubstr("System:"))) << "the system client's timer and announce ports";
        EXPECT_THAT(name, Not(HasSubstr("zepo-control"))) << "our own port";
        EXPECT_THAT(name, Not(HasSubstr("read-only")));
        EXPECT_THAT(name, Not(HasSubstr("hidden")));
        EXPECT_THAT(name, Not(HasSubstr("no-subscriptions")));
    }
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "each name once";
}

// ---- what the device gets ----------------------------------------------------------------

TEST_F(AlsaSequencer, EveryCommandFrameArrivesIntactAtTheRawSide) {
    auto receiver = OpenReceiver(0);
    auto service = MakeService();
    ASSERT_TRUE(receiver && service);
    const UINT id = DeviceIdOf(*service, VirMidiName(0));
    Bytes expected;
    for (const protocol::CommandRow& row : protocol::CommandTable()) {
        const protocol::CommandFrame frame = protocol::BuildCommandFrame(row.parameter);
        ASSERT_EQ(SendLong(*service, id, Bytes(frame.begin(), frame.end())), MMSYSERR_NOERROR)
            << "command " << row.commandId << ": " << service->LastErrorText();
        expected.insert(expected.end(), frame.begin(), frame.end());
        // Frame by frame, so that a lost or torn one is named.
        ASSERT_TRUE(receiver->WaitForBytes(expected.size(), kArrivalLimit)) << "command " << row.commandId;
        ASSERT_EQ(receiver->Received(), expected) << "command " << row.commandId;
    }
}

TEST_F(AlsaSequencer, TheFirmwareMessageArrivesWholeAndInOrderWithTheDefaultPacing) {
    auto receiver = OpenReceiver(1);
    auto service = MakeService();
    ASSERT_TRUE(receiver && service);
    const Bytes message = TestFirmwareMessage();
    ASSERT_EQ(message.size(), protocol::kFirmwareMessageSize);
    ASSERT_EQ(SendLong(*service, DeviceIdOf(*service, VirMidiName(1)), message), MMSYSERR_NOERROR)
        << service->LastErrorText();
    ASSERT_TRUE(receiver->WaitForBytes(message.size(), kArrivalLimit)) << receiver->Received().size();
    const Bytes got = receiver->Received();
    EXPECT_EQ(got.front(), 0xF0);
    EXPECT_EQ(got.back(), 0xF7);
    EXPECT_EQ(got, message);
}

TEST_F(AlsaSequencer, AThousandShortMessagesArriveInOrderNoneLost) {
    auto receiver = OpenReceiver(2);
    auto service = MakeService();
    ASSERT_TRUE(receiver && service);
    HMIDIOUT handle = 0;
    ASSERT_EQ(service->Open(&handle, DeviceIdOf(*service, VirMidiName(2))), MMSYSERR_NOERROR);
    Bytes expected;
    for (DWORD i = 0; i < 1000; ++i) {
        // Status changes every message, so the wire has no running status to undo.
        const std::uint8_t status = static_cast<std::uint8_t>((i % 2 == 0 ? 0x90 : 0x80) | (i / 2 % 16));
        const std::uint8_t note = static_cast<std::uint8_t>(i % 128);
        const std::uint8_t velocity = static_cast<std::uint8_t>(1 + i / 128);
        ASSERT_EQ(service->ShortMsg(handle, status | (note << 8) | (velocity << 16)), MMSYSERR_NOERROR) << i;
        expected.insert(expected.end(), {status, note, velocity});
    }
    EXPECT_EQ(service->Close(handle), MMSYSERR_NOERROR) << service->LastErrorText();
    ASSERT_TRUE(receiver->WaitForBytes(expected.size(), kArrivalLimit)) << receiver->Received().size();
    EXPECT_EQ(receiver->Received(), expected);
}

}  // namespace
}  // namespace zepo::midi::alsa::test
