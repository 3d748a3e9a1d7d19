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

// ---- the limits we pace for ---------------------------------------------------------------

// Unpaced, the kernel puts every event straight into the device's raw MIDI buffer (4,096 bytes
// by default), drops what does not fit and tells the sender nothing: a message that fits
// arrives whole, a longer one is refused before anything goes.
TEST_F(AlsaSequencer, WithPacingOffOnlyWhatTheDevicesBufferHoldsIsSent) {
    auto receiver = OpenReceiver(3);
    auto service = MakeService(Pacing{256, 0});
    ASSERT_TRUE(receiver && service);
    const UINT id = DeviceIdOf(*service, VirMidiName(3));
    const Bytes firmware = TestFirmwareMessage();
    Bytes fits(4096);
    for (std::size_t i = 0; i < fits.size(); ++i)
        fits[i] = static_cast<std::uint8_t>(i % 0x80);
    fits.front() = 0xF0;
    fits.back() = 0xF7;

    ASSERT_EQ(SendLong(*service, id, fits), MMSYSERR_NOERROR) << service->LastErrorText();
    ASSERT_TRUE(receiver->WaitForBytes(fits.size(), kArrivalLimit)) << receiver->Received().size();
    EXPECT_EQ(receiver->Received(), fits);

    EXPECT_EQ(SendLong(*service, id, firmware), MMSYSERR_NOTSUPPORTED);
    EXPECT_THAT(service->LastErrorText(), HasSubstr("pace it"));
    // Nothing of it went: the next message follows the first directly.
    const protocol::CommandFrame frame = protocol::BuildCommandFrame(protocol::kRfOn.parameter);
    ASSERT_EQ(SendLong(*service, id, Bytes(frame.begin(), frame.end())), MMSYSERR_NOERROR);
    Bytes expected = fits;
    expected.insert(expected.end(), frame.begin(), frame.end());
    ASSERT_TRUE(receiver->WaitForTail(Bytes(frame.begin(), frame.end()), kArrivalLimit));
    EXPECT_EQ(receiver->Received(), expected);
}

// ---- faults on a real sequencer ------------------------------------------------------------

// A long message on its way: opened, queued, and at least `bytes` of it handed on.
struct Transfer {
    Transfer(OutputService& on, UINT id, Bytes message) : service(on), buffer(std::move(message)) {
        opened = service.Open(&handle, id);
        header.lpData = reinterpret_cast<char*>(buffer.data());
        header.dwBufferLength = static_cast<DWORD>(buffer.size());
        if (opened == MMSYSERR_NOERROR) {
            service.PrepareHeader(handle, &header, kMidiHdrSize);
            queued = service.LongMsg(handle, &header, kMidiHdrSize);
        }
    }
    // The header's result once done (MIDIERR_NOTREADY when the bounded wait ran out), the
    // reason taken with the header, and the close.
    MMRESULT Finish() {
        const bool done = WaitForHeaderDone(service, header, SystemWaitClock());
        if (!done)
            service.Reset(handle);
        service.UnprepareHeader(handle, &header, kMidiHdrSize);
        reason = service.LastErrorText();
        closed = service.Close(handle);
        return done ? header.dwResult.load() : MIDIERR_NOTREADY;
    }
    OutputService& service;
    Bytes buffer;
    HMIDIOUT handle = 0;
    MIDIHDR header;
    MMRESULT opened = MMSYSERR_ERROR;
    MMRESULT queued = MMSYSERR_ERROR;
    MMRESULT closed = MMSYSERR_ERROR;
    std::string reason;
};

bool IsPrefixOf(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// As aconnect -d does it: a third client removes our subscription to the device half-way.
TEST_F(AlsaSequencer, OurSubscriptionRemovedMidTransferFailsItWithTheReason) {
    auto receiver = OpenReceiver(0);
    auto service = MakeService();
    PeerClient remover("zepo-remover");
    ASSERT_TRUE(receiver && service && remover.Ok());
    const std::string device = VirMidiAddress(0);
    const Bytes message = TestFirmwareMessage();
    Transfer transfer(*service, DeviceIdOf(*service, VirMidiName(0)), message);
    ASSERT_EQ(transfer.queued, MMSYSERR_NOERROR) << service->LastErrorText();
    ASSERT_TRUE(WaitForOffset(transfer.header, 4096, kArrivalLimit));
    const std::vector<std::string> writers = WritersOf(device);
    ASSERT_EQ(writers.size(), 1u) << "ours alone";
    ASSERT_EQ(remover.Disconnect(writers.front(), device), 0);

    EXPECT_EQ(transfer.Finish(), MMSYSERR_ERROR);
    EXPECT_EQ(transfer.reason, "the device's port was disconnected during the transfer");
    EXPECT_EQ(transfer.closed, MMSYSERR_NOERROR);
    const Bytes got = receiver->Received();
    EXPECT_LT(got.size(), message.size());
    EXPECT_TRUE(IsPrefixOf(got, message)) << "what came is the message's start, nothing else";
}

// The device's port goes: its client closes, or removes the port.
TEST_F(AlsaSequencer, TheDevicesPortGoingMidTransferFailsItWithTheReason) {
    struct Case {
        bool clientCloses;
        std::string reason;
    };
    for (const Case& c :
         {Case{true, "the device's port went away during the transfer (its client closed)"},
          Case{false, "the device's port went away during the transfer (its client removed it)"}}) {
        SCOPED_TRACE(c.reason);
        auto device = std::make_unique<PeerClient>("zepo-device");
        ASSERT_TRUE(device->Ok());
        const int port = device->AddPort("in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
        ASSERT_GE(port, 0);
        auto service = MakeService();
        ASSERT_NE(service, nullptr);
        Transfer transfer(*service, DeviceIdOf(*service, device->PortDisplay("in")), TestFirmwareMessage());
        ASSERT_EQ(transfer.queued, MMSYSERR_NOERROR) << service->LastErrorText();
        ASSERT_TRUE(WaitForOffset(transfer.header, 2048, kArrivalLimit));
        if (c.clientCloses)
            device.reset();
        else
            ASSERT_EQ(device->RemovePort(port), 0);
        EXPECT_EQ(transfer.Finish(), MMSYSERR_ERROR);
        EXPECT_EQ(transfer.reason, c.reason);
        EXPECT_LT(transfer.header.dwOffset.load(), transfer.buffer.size());
    }
}

// One writer per destination for a long message: another program's events would land
// inside it. Refused before anything goes, naming the other writer; a single event (a
// command frame) cannot be broken into and goes; the user may send anyway.
TEST_F(AlsaSequencer, AnotherWriterOnTheDevicesPortRefusesALongMessageUnsent) {
    auto receiver = OpenReceiver(1);
    PeerClient other("zepo-other");
    ASSERT_TRUE(receiver && other.Ok());
    const int port = other.AddPort("out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    ASSERT_EQ(other.ConnectTo(port, VirMidiAddress(1)), 0);
    auto service = MakeService();
    ASSERT_NE(service, nullptr);
    const UINT id = DeviceIdOf(*service, VirMidiName(1));
    const Bytes firmware = TestFirmwareMessage();

    EXPECT_EQ(SendLong(*service, id, firmware), MMSYSERR_ALLOCATED);
    EXPECT_EQ(service->LastErrorText(),
              "another program writes to the device's port (zepo-other:out): its data would break into the "
              "message");
    const protocol::CommandFrame frame = protocol::BuildCommandFrame(protocol::kRfOff.parameter);
    const Bytes frameBytes(frame.begin(), frame.end());
    ASSERT_EQ(SendLong(*service, id, frameBytes), MMSYSERR_NOERROR) << service->LastErrorText();
    ASSERT_TRUE(receiver->WaitForTail(frameBytes, kArrivalLimit));
    EXPECT_EQ(receiver->Received(), frameBytes) << "nothing of the refused message went";

    Pacing anyway;
    anyway.allowOtherWriters = true;
    auto allowed = MakeService(anyway);
    ASSERT_NE(allowed, nullptr);
    ASSERT_EQ(SendLong(*allowed, DeviceIdOf(*allowed, VirMidiName(1)), firmware), MMSYSERR_NOERROR)
        << allowed->LastErrorText();
    Bytes expected = frameBytes;
    expected.insert(expected.end(), firmware.begin(), firmware.end());
    ASSERT_TRUE(receiver->WaitForBytes(expected.size(), kArrivalLimit));
    EXPECT_EQ(receiver->Received(), expected);
}

// Two of our own senders updating one device (two programs): the second is refused before it
// subscribes, so the first goes on undisturbed and arrives whole.
TEST_F(AlsaSequencer, ASecondUpdateToTheSameDeviceIsRefusedAndTheFirstArrivesWhole) {
    auto receiver = OpenReceiver(1);
    auto first = MakeService();
    auto second = MakeService();
    ASSERT_TRUE(receiver && first && second);
    const Bytes message = TestFirmwareMessage();
    Transfer transfer(*first, DeviceIdOf(*first, VirMidiName(1)), message);
    ASSERT_EQ(transfer.queued, MMSYSERR_NOERROR) << first->LastErrorText();
    ASSERT_TRUE(WaitForOffset(transfer.header, 2048, kArrivalLimit));
    EXPECT_EQ(SendLong(*second, DeviceIdOf(*second, VirMidiName(1)), message), MMSYSERR_ALLOCATED);
    EXPECT_THAT(second->LastErrorText(), HasSubstr("(zepo-control:out-1)"));
    EXPECT_EQ(transfer.Finish(), MMSYSERR_NOERROR) << transfer.reason;
    ASSERT_TRUE(receiver->WaitForBytes(message.size(), kArrivalLimit)) << receiver->Received().size();
    EXPECT_EQ(receiver->Received(), message) << "one message, whole, nothing of the second";
}

TEST_F(AlsaSequencer, AWriterThatAppearsMidTransferFailsIt) {
    auto receiver = OpenReceiver(2);
    auto service = MakeService();
    PeerClient other("zepo-late");
    ASSERT_TRUE(receiver && service && other.Ok());
    const int port = other.AddPort("out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    Transfer transfer(*service, DeviceIdOf(*service, VirMidiName(2)), TestFirmwareMessage());
    ASSERT_EQ(transfer.queued, MMSYSERR_NOERROR) << service->LastErrorText();
    ASSERT_TRUE(WaitForOffset(transfer.header, 2048, kArrivalLimit));
    ASSERT_EQ(other.ConnectTo(port, VirMidiAddress(2)), 0);
    EXPECT_EQ(transfer.Finish(), MMSYSERR_ALLOCATED);
    EXPECT_EQ(
        transfer.reason,
        "another program writes to the device's port during the transfer (zepo-late:out): its data would "
        "break into the message");
}

// Closing with a long message still on its way is refused, and the message goes on whole.
TEST_F(AlsaSequencer, ACloseWhileALongMessageIsOnItsWayIsRefusedAndTheMessageArrivesWhole) {
    auto receiver = OpenReceiver(3);
    auto service = MakeService();
    ASSERT_TRUE(receiver && service);
    const Bytes message = TestFirmwareMessage();
    Transfer transfer(*service, DeviceIdOf(*service, VirMidiName(3)), message);
    ASSERT_EQ(transfer.queued, MMSYSERR_NOERROR);
    EXPECT_EQ(service->Close(transfer.handle), MIDIERR_STILLPLAYING);
    EXPECT_EQ(transfer.Finish(), MMSYSERR_NOERROR) << transfer.reason;
    EXPECT_EQ(transfer.closed, MMSYSERR_NOERROR);
    ASSERT_TRUE(receiver->WaitForBytes(message.size(), kArrivalLimit)) << receiver->Received().size();
    EXPECT_EQ(receiver->Received(), message);
}

// Our client and its ports go with the handle and the service, even mid-transfer: nothing
// stays subscribed to the device, no client of ours stays listed.
TEST_F(AlsaSequencer, OurClientLeavesNothingBehind) {
    const std::string device = VirMidiAddress(0);
    {
        auto service = MakeService();
        ASSERT_NE(service, nullptr);
        ASSERT_EQ(SendLong(*service, DeviceIdOf(*service, VirMidiName(0)), {0xF0, 0x01, 0xF7}),
                  MMSYSERR_NOERROR);
        EXPECT_TRUE(WritersOf(device).empty()) << "closed: no subscription left";
        EXPECT_THAT(ClientNames(), Contains("zepo-control")) << "the service's client lives as long as it";
        Transfer abandoned(*service, DeviceIdOf(*service, VirMidiName(0)), TestFirmwareMessage());
        ASSERT_EQ(abandoned.queued, MMSYSERR_NOERROR);
        ASSERT_TRUE(WaitForOffset(abandoned.header, 1024, kArrivalLimit));
        EXPECT_EQ(WritersOf(device).size(), 1u);
        service.reset();  // the program's own shutdown, the handle still open
    }
    EXPECT_TRUE(WritersOf(device).empty());
    EXPECT_THAT(ClientNames(), Not(Contains("zepo-control")));
}

}  // namespace
}  // namespace zepo::midi::alsa::test
