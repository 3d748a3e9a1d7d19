// The JACK backend against a real server: devices, command frames, the firmware-sized
// message and short-message streams, checked at our receiver and at jack_midi_dump.
#include <jack/jack.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "midi/output/short_message.h"
#include "midi/send.h"
#include "tests/midi/jack/fixture.h"

namespace zepo::midi::jack {
namespace {

using namespace std::chrono_literals;
using test::Milliseconds;

// Full names of the server's MIDI input ports in its own order, as another client sees them.
std::vector<std::string> ServerInputPorts(const std::string& server) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(test::UniqueName("zepo-lister").c_str(),
                                             static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, server.c_str());
    std::vector<std::string> names;
    if (client == nullptr)
        return names;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        for (const char** p = ports; *p != nullptr; ++p)
            names.emplace_back(*p);
        jack_free(ports);
    }
    jack_client_close(client);
    return names;
}

std::vector<std::string> DeviceNames(OutputService& service) {
    std::vector<std::string> names;
    const UINT count = service.GetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        MIDIOUTCAPSA caps;
        EXPECT_EQ(service.GetDevCaps(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        names.emplace_back(caps.szPname);
    }
    return names;
}

using JackDevices = JackServerTest;

TEST_F(JackDevices, AreTheInputPortsOfOtherClientsInTheServersOrder) {
    auto first = MakeReceiver("first");
    auto second = MakeReceiver("second");
    auto service = MakeService();
    ASSERT_TRUE(first && second && service);
    HMIDIOUT handle = 0;  // with a port of our own open
    const UINT firstId = DeviceIdOf(*service, first->PortName());
    ASSERT_NE(firstId, kNoDevice);
    ASSERT_EQ(service->Open(&handle, firstId), MMSYSERR_NOERROR);
    // Other tests may add and remove ports on a shared server meanwhile: compare ours.
    const auto ours = [&](std::vector<std::string> names) {
        std::erase_if(
            names, [&](const std::string& n) { return n != first->PortName() && n != second->PortName(); });
        return names;
    };
    const std::vector<std::string> names = DeviceNames(*service);
    const std::vector<std::string> serverOrder = ours(ServerInputPorts(serverName_));
    EXPECT_EQ(ours(names), serverOrder);
    EXPECT_EQ(serverOrder.size(), 2u);
    for (const std::string& name : names)
        EXPECT_NE(name.find(':'), std::string::npos) << name;
    EXPECT_EQ(service->Close(handle), MMSYSERR_NOERROR);
}

// Ours are told from theirs by the client-name part of the full name: clients whose names begin
// with ours, or that took our name first (JACK then gives us another), are other clients.
TEST_F(JackDevices, ListClientsWhoseNamesBeginWithOurs) {
    const std::string ourName = test::UniqueName("zepo-sender");
    std::vector<std::unique_ptr<test::JackReceiver>> receivers;
    for (const std::string& name : {ourName, ourName + "-01", ourName + "2", ourName + "-"}) {
        std::string error;
        receivers.push_back(test::JackReceiver::Open(serverName_, name, error));
        ASSERT_NE(receivers.back(), nullptr) << name << ": " << error;
    }
    JackOptions options;
    options.serverName = serverName_;
    options.clientName = ourName;
    std::string reason;
    std::unique_ptr<OutputService> service = CreateWithOptions(reason, options);
    ASSERT_NE(service, nullptr) << reason;
    HMIDIOUT handle = 0;  // with a port of our own open
    ASSERT_EQ(service->Open(&handle, DeviceIdOf(*service, receivers.front()->PortName())), MMSYSERR_NOERROR);
    const std::vector<std::string> names = DeviceNames(*service);
    for (const auto& receiver : receivers)
        EXPECT_NE(std::find(names.begin(), names.end(), receiver->PortName()), names.end())
            << receiver->PortName();
    EXPECT_EQ(service->Close(handle), MMSYSERR_NOERROR);
}

// Ports whose names differ only past the 199th character stay distinct: every name is whole,
// up to the longest the server makes (jack2 cuts full names at 256 characters, PipeWire at 512).
TEST_F(JackDevices, NamesAreWholeUpToTheLongestTheServerMakes) {
    auto service = MakeService();
    ASSERT_TRUE(service);
    // Client names are unique, so the full name's length is set by the port's own name.
    for (const std::size_t portLength :
         {std::size_t{120}, std::size_t{180}, std::size_t{210}, std::size_t{255}}) {
        const std::string client = test::UniqueName("zepo-long");
        const std::string port(portLength, 'p');
        std::string error;
        auto receiver = test::JackReceiver::Open(serverName_, client, error, port);
        ASSERT_NE(receiver, nullptr) << error;
        ASSERT_GT(receiver->PortName().size(), std::min<std::size_t>(client.size() + portLength, 255));
        const std::vector<std::string> names = DeviceNames(*service);
        EXPECT_NE(std::find(names.begin(), names.end(), receiver->PortName()), names.end()) << portLength;
    }
}

TEST_F(JackDevices, IdsKeepNamingTheSamePortUntilTheNextEnumeration) {
    auto leaving = MakeReceiver("leaving");
    auto staying = MakeReceiver("staying");
    auto service = MakeService();
    ASSERT_TRUE(leaving && staying && service);
    const UINT stayingId = DeviceIdOf(*service, staying->PortName());
    const UINT leavingId = DeviceIdOf(*service, leaving->PortName());
    ASSERT_NE(stayingId, kNoDevice);
    leaving.reset();
    MIDIOUTCAPSA caps;
    ASSERT_EQ(service->GetDevCaps(stayingId, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(staying->PortName(), caps.szPname);
    // The port that left cannot be opened: an error, not some other port.
    HMIDIOUT handle = 0;
    EXPECT_EQ(service->Open(&handle, leavingId), MMSYSERR_BADDEVICEID);
    EXPECT_NE(service->LastErrorText().find("cannot be connected"), std::string::npos)
        << service->LastErrorText();
}

TEST_F(JackDevices, OpenRefusesTheMapperAndUnknownIds) {
    auto service = MakeService();
    ASSERT_TRUE(service);
    HMIDIOUT handle = 0;
    const UINT count = service->GetNumDevs();
    EXPECT_EQ(service->Open(&handle, MIDI_MAPPER), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service->Open(&handle, count), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service->Open(nullptr, 0), MMSYSERR_INVALPARAM);
    MIDIOUTCAPSA caps;
    EXPECT_EQ(service->GetDevCaps(count, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(handle, 0u);
}

class JackSending : public JackServerTest {
  protected:
    void SetUp() override {
        JackServerTest::SetUp();
        if (HasFatalFailure())
            return;
        receiver_ = MakeReceiver();
        ASSERT_NE(receiver_, nullptr);
    }

    void Connect(const Pacing& pacing = {}) {
        service_ = MakeService(pacing);
        ASSERT_NE(service_, nullptr);
        deviceId_ = DeviceIdOf(*service_, receiver_->PortName());
        ASSERT_NE(deviceId_, kNoDevice);
    }

    std::unique_ptr<test::JackReceiver> receiver_;
    std::unique_ptr<OutputService> service_;
    UINT deviceId_ = kNoDevice;
    RecordingBoxes boxes_;
};

// Where a receiver stood before a try, so that only what the last try sent is checked.
struct Mark {
    std::size_t events = 0;
    std::size_t bytes = 0;
};

Mark MarkOf(const test::JackReceiver& receiver) {
    return {receiver.EventCount(), receiver.ByteCount()};
}

TEST_F(JackSending, TheCommandFrameArrivesIntactAtOurReceiverAndAtJackMidiDump) {
    std::string error;
    auto dump = test::MidiDumpProcess::Start(serverName_, test::UniqueName("zepo-dump"), error);
    ASSERT_NE(dump, nullptr) << error;
    Connect();
    Mark ours;
    std::size_t theirs = 0;
    const auto send = [&](const std::string& port, const std::function<void()>& mark) {
        const UINT id = DeviceIdOf(*service_, port);
        ASSERT_NE(id, kNoDevice) << port;
        const Delivery delivery = RepeatAfterXruns(
            *service_,
            [&](MessageBoxes& boxes) {
                return SendCommandFrame(*service_, boxes, id, kRfOnFrame.data(), 11);
            },
            mark);
        ASSERT_EQ(delivery.outcome.status, SendStatus::Sent) << port << ": " << delivery.lastError;
        ASSERT_EQ(delivery.boxes.size(), 1u);
        EXPECT_EQ(delivery.boxes[0].text, kCommandSentText);
    };
    send(receiver_->PortName(), [&] { ours = MarkOf(*receiver_); });
    send(dump->PortName(), [&] { theirs = dump->Events().size(); });
    ASSERT_TRUE(receiver_->WaitForBytes(ours.bytes + 11, Milliseconds(5000)));
    const std::vector<test::ReceivedEvent> events = receiver_->EventsSince(ours.events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, kRfOnFrame);
    EXPECT_EQ(dump->EventsSince(theirs, 11, Milliseconds(5000)),
              (std::vector<std::vector<std::uint8_t>>{kRfOnFrame}));
}

struct FirmwareCase {
    std::size_t chunk;
    std::uint32_t rate;
};

// A long message reported as sent has arrived whole: the header is done only after the cycle
// that carried its last byte, and its xrun verdict.
TEST_F(JackSending, TheFirmwareMessageArrivesWholeAndInOrderAtBothReceivers) {
    const std::vector<std::uint8_t> message = FirmwareLikeMessage();
    // The default pacing, and the largest chunk a JACK monitor still takes, unpaced.
    for (const FirmwareCase c : {FirmwareCase{256, 16000}, FirmwareCase{4096, 0}}) {
        SCOPED_TRACE(c.chunk);
        std::string error;
        auto dump = test::MidiDumpProcess::Start(serverName_, test::UniqueName("zepo-dump"), error);
        ASSERT_NE(dump, nullptr) << error;
        Connect(Pacing{c.chunk, c.rate});

        Mark ours;
        const Delivery toOurs =
            SendLongRepeatingAfterXruns(*service_, deviceId_, message, [&] { ours = MarkOf(*receiver_); });
        ASSERT_EQ(toOurs.outcome.status, SendStatus::Sent) << toOurs.lastError;
        EXPECT_TRUE(toOurs.boxes.empty());
        ASSERT_TRUE(receiver_->WaitForBytes(ours.bytes + message.size(), Milliseconds(1000)))
            << "reported sent, but only " << receiver_->ByteCount() - ours.bytes << " bytes arrived, "
            << receiver_->XrunCount() << " xruns";
        EXPECT_FALSE(receiver_->Overflowed());
        EXPECT_EQ(receiver_->BytesSince(ours.events), message);
        const std::vector<test::ReceivedEvent> events = receiver_->EventsSince(ours.events);
        EXPECT_EQ(events.size(), (message.size() + c.chunk - 1) / c.chunk);
        EXPECT_EQ(events.front().bytes.front(), 0xF0);
        EXPECT_EQ(events.back().bytes.back(), 0xF7);
        for (const test::ReceivedEvent& e : events)
            EXPECT_LE(e.bytes.size(), c.chunk);

        std::size_t theirs = 0;
        const Delivery toDump =
            SendLongRepeatingAfterXruns(*service_, DeviceIdOf(*service_, dump->PortName()), message,
                                        [&] { theirs = dump->Events().size(); });
        ASSERT_EQ(toDump.outcome.status, SendStatus::Sent) << toDump.lastError;
        // jack_midi_dump prints from its own thread through a pipe: give it time.
        const auto dumped = dump->EventsSince(theirs, message.size(), Milliseconds(10000));
        std::vector<std::uint8_t> joined;
        for (const auto& e : dumped)
            joined.insert(joined.end(), e.begin(), e.end());
        EXPECT_EQ(joined, message) << joined.size() << " bytes at jack_midi_dump";
    }
}

// A client that misses its cycle while a long message is on its way: the server reports an
// xrun and may have dropped or repeated events, so the sender is told it failed, and why,
// never that it was sent. A private server, so the xrun disturbs no other test's transfer.
class JackXruns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = test::OnlyOnJackd("a server of its own for a client to stall");
            !why.empty())
            GTEST_SKIP() << why;
        std::string error;
        server_ = test::PrivateJackServer::Start(error);
        ASSERT_NE(server_, nullptr) << error;
        receiver_ = test::JackReceiver::Open(server_->Name(), "receiver", error);
        ASSERT_NE(receiver_, nullptr) << error;
        staller_ = test::JackStaller::Open(server_->Name(), error);
        ASSERT_NE(staller_, nullptr) << error;
        JackOptions options;
        options.serverName = server_->Name();
        options.pacing = Pacing{256, 16000};  // 16 ms a chunk
        service_ = CreateWithOptions(error, options);
        ASSERT_NE(service_, nullptr) << error;
        id_ = DeviceIdOf(*service_, receiver_->PortName());
        ASSERT_NE(id_, kNoDevice);
    }

    void ExpectFailedForTheXrun(const SendOutcome& outcome, const RecordingBoxes& boxes) {
        EXPECT_EQ(outcome.status, SendStatus::Failed);
        EXPECT_EQ(outcome.code, MMSYSERR_ERROR);
        EXPECT_EQ(service_->LastErrorText(), kXrunErrorText);
        // The verdict may come while the stall still goes on: the notice does not wait for it.
        ASSERT_TRUE(WaitForStallsAfter(0));
        EXPECT_GT(receiver_->XrunCount(), 0) << "the stall made no xrun; the test proves nothing";
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, MidiErrorText(MMSYSERR_ERROR));
        EXPECT_FALSE(MidiErrorText(MMSYSERR_ERROR).empty());
    }

    // Until the staller has made a stall more than `stallsBefore`, bounded.
    bool WaitForStallsAfter(int stallsBefore) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (staller_->Stalls() == stallsBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(Milliseconds(1));
        return staller_->Stalls() > stallsBefore;
    }

    // With no stall, `message` goes through and arrives whole.
    void ExpectSentWholeAgain(const std::vector<std::uint8_t>& message) {
        Mark mark;
        const Delivery again =
            SendLongRepeatingAfterXruns(*service_, id_, message, [&] { mark = MarkOf(*receiver_); });
        ASSERT_EQ(again.outcome.status, SendStatus::Sent) << again.lastError;
        ASSERT_TRUE(receiver_->WaitForBytes(mark.bytes + message.size(), Milliseconds(1000)));
        EXPECT_EQ(receiver_->BytesSince(mark.events), message);
    }

    std::unique_ptr<test::PrivateJackServer> server_;
    std::unique_ptr<test::JackReceiver> receiver_;
    std::unique_ptr<test::JackStaller> staller_;
    std::unique_ptr<OutputService> service_;
    UINT id_ = kNoDevice;
};

TEST_F(JackXruns, ALongMessageOverlappingAnXrunIsReportedFailedNeverSent) {
    const std::vector<std::uint8_t> message = FirmwareLikeMessage(4096);
    RecordingBoxes boxes;
    auto sending = std::async(std::launch::async, [&] {
        return SendLongMessage(*service_, boxes, id_, message.data(), static_cast<DWORD>(message.size()));
    });
    ASSERT_TRUE(receiver_->WaitForBytes(512, Milliseconds(5000)));
    staller_->StallNextCycle(Milliseconds(40));
    ExpectFailedForTheXrun(sending.get(), boxes);
    ExpectSentWholeAgain(message);
}

// The server tells of a late cycle at the start of the next, however long the late one lasts
// (and again every cycle or two while it does): a stall far longer than the verdict's wait that
// begins in the very cycle a one-chunk message goes in is still seen. The handle is open and
// its first frame through, so the stalled cycle is the one that carries the frame.
TEST_F(JackXruns, AStallLongerThanTheVerdictsWaitInTheCycleOfTheLastChunkFailsTheMessage) {
    std::vector<std::uint8_t> frame{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x6F, 0xF7};
    HMIDIOUT handle = 0;
    ASSERT_EQ(service_->Open(&handle, id_), MMSYSERR_NOERROR);
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(frame.data());
    header.dwBufferLength = static_cast<DWORD>(frame.size());
    ASSERT_EQ(service_->PrepareHeader(handle, &header, kMidiHdrSize), MMSYSERR_NOERROR);
    const auto sendAndWait = [&] {
        EXPECT_EQ(service_->LongMsg(handle, &header, kMidiHdrSize), MMSYSERR_NOERROR);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while ((header.dwFlags.load() & MHDR_DONE) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(Milliseconds(1));
        return header.dwResult.load();
    };
    for (int tries = 0; sendAndWait() != MMSYSERR_NOERROR; ++tries)
        ASSERT_LT(tries, 5) << "the first frame never went through";
    for (const Milliseconds stall : {Milliseconds(60), Milliseconds(300)}) {
        SCOPED_TRACE(std::to_string(stall.count()) + " ms");
        const int stallsBefore = staller_->Stalls();
        staller_->StallNextCycle(stall);
        EXPECT_EQ(sendAndWait(), MMSYSERR_ERROR);
        EXPECT_NE(header.dwFlags.load() & MHDR_DONE, 0u);
        if (stall >= Milliseconds(300)) {
            EXPECT_EQ(staller_->Stalls(), stallsBefore) << "the verdict waited for the stall to end";
        }
        ASSERT_TRUE(WaitForStallsAfter(stallsBefore));
        std::this_thread::sleep_for(Milliseconds(50));  // its last notices are over
    }
    EXPECT_EQ(service_->UnprepareHeader(handle, &header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service_->LastErrorText(), kXrunErrorText);
    EXPECT_EQ(service_->Close(handle), MMSYSERR_NOERROR);
}

TEST_F(JackSending, PacedChunksAreSpacedByTheRate) {
    Connect(Pacing{256, 16000});  // 16 ms a chunk: 768 frames at 48 kHz
    const std::vector<std::uint8_t> message = FirmwareLikeMessage(256 * 8);
    Mark mark;
    const Delivery delivery =
        SendLongRepeatingAfterXruns(*service_, deviceId_, message, [&] { mark = MarkOf(*receiver_); });
    ASSERT_EQ(delivery.outcome.status, SendStatus::Sent) << delivery.lastError;
    ASSERT_TRUE(receiver_->WaitForBytes(mark.bytes + message.size(), Milliseconds(5000)));
    const std::vector<test::ReceivedEvent> events = receiver_->EventsSince(mark.events);
    ASSERT_EQ(events.size(), 8u);
    for (std::size_t i = 1; i < events.size(); ++i) {
        const std::uint32_t spacing = events[i].frameTime - events[i - 1].frameTime;
        EXPECT_GE(spacing, 768u) << i;
    }
}

// Close lets the port go at once when a cycle has begun since the last one that wrote, and
// waits for a cycle otherwise: a message sent just before the close arrives either way. Each
// round closes right after its one message, so the close lands anywhere in a cycle.
TEST_F(JackSending, AShortMessageSentJustBeforeTheCloseArrives) {
    Connect();
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        HMIDIOUT handle = 0;
        ASSERT_EQ(service_->Open(&handle, deviceId_), MMSYSERR_NOERROR);
        ASSERT_EQ(service_->ShortMsg(handle, 0x00400090u | static_cast<DWORD>(round) << 8), MMSYSERR_NOERROR);
        ASSERT_EQ(service_->Close(handle), MMSYSERR_NOERROR);
        ASSERT_TRUE(receiver_->WaitForEvents(static_cast<std::size_t>(round + 1), Milliseconds(2000)))
            << "round " << round << ": " << receiver_->EventCount() << " arrived, " << receiver_->XrunCount()
            << " xruns";
    }
    const std::vector<test::ReceivedEvent> events = receiver_->Events();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round)
        EXPECT_EQ(events[static_cast<std::size_t>(round)].bytes[1], round);
}

TEST_F(JackSending, ShortMessagesArriveInOrderNoneLost) {
    // 5,000 sent at once exceed one cycle's buffer (about 2,700 events): the rest must follow.
    for (const int count : {1000, 5000}) {
        SCOPED_TRACE(count);
        receiver_ = MakeReceiver();
        Connect();
        HMIDIOUT handle = 0;
        ASSERT_EQ(service_->Open(&handle, deviceId_), MMSYSERR_NOERROR);
        for (int i = 0; i < count; ++i) {
            const DWORD message = 0x90u | static_cast<DWORD>(i % 16) |
                                  static_cast<DWORD>((i / 16) % 128) << 8 |
                                  static_cast<DWORD>((i / 2048) % 128) << 16;
            ASSERT_EQ(service_->ShortMsg(handle, message), MMSYSERR_NOERROR) << i;
        }
        EXPECT_EQ(service_->Close(handle), MMSYSERR_NOERROR);
        // Short messages have no completion: one lost in an xrun cannot be reported, so a
        // loss here fails whatever the cause; the xrun count says whether the host dropped it.
        ASSERT_TRUE(receiver_->WaitForEvents(static_cast<std::size_t>(count), Milliseconds(5000)))
            << receiver_->EventCount() << " of " << count << " arrived, " << receiver_->XrunCount()
            << " xruns";
        const std::vector<test::ReceivedEvent> events = receiver_->Events();
        ASSERT_EQ(events.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            std::vector<std::uint8_t> expected{static_cast<std::uint8_t>(0x90 | i % 16),
                                               static_cast<std::uint8_t>((i / 16) % 128),
                                               static_cast<std::uint8_t>((i / 2048) % 128)};
            // PipeWire hands a Note On of velocity 0 on as the Note Off it means, velocity 64.
            if (test::OnPipeWire() && expected[2] == 0)
                expected = {static_cast<std::uint8_t>(0x80 | i % 16), expected[1], 0x40};
            ASSERT_EQ(events[static_cast<std::size_t>(i)].bytes, expected) << i;
        }
    }
}

TEST_F(JackSending, AStreamKeepsItsSpacing) {
    Connect();
    HMIDIOUT handle = 0;
    ASSERT_EQ(service_->Open(&handle, deviceId_), MMSYSERR_NOERROR);
    // One every 2 ms (96 frames), so several land in each 256-frame cycle.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(service_->ShortMsg(handle, 0x000040B0u | static_cast<DWORD>(i) << 16), MMSYSERR_NOERROR);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(service_->Close(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(receiver_->WaitForEvents(40, Milliseconds(5000)));
    const std::vector<test::ReceivedEvent> events = receiver_->Events();
    std::vector<std::uint32_t> gaps;
    for (std::size_t i = 1; i < events.size(); ++i)
        gaps.push_back(events[i].frameTime - events[i - 1].frameTime);
    std::sort(gaps.begin(), gaps.end());
    // Bunched into cycles, most gaps would be 0 and the rest about 256.
    const std::uint32_t median = gaps[gaps.size() / 2];
    EXPECT_GE(median, 80u);
    EXPECT_LE(median, 200u);
}

TEST_F(JackSending, AValueWithoutAStatusByteSendsNothingAndIsRefused) {
    Connect();
    HMIDIOUT handle = 0;
    ASSERT_EQ(service_->Open(&handle, deviceId_), MMSYSERR_NOERROR);
    // Press Key's first value right after start, then a valid marker.
    EXPECT_EQ(service_->ShortMsg(handle, 0x00000001u), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service_->ShortMsg(handle, 0x00F0u), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service_->ShortMsg(handle, 0x00FE), MMSYSERR_NOERROR);
    EXPECT_EQ(service_->Close(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(receiver_->WaitForEvents(1, Milliseconds(5000)));
    std::this_thread::sleep_for(20ms);
    const std::vector<test::ReceivedEvent> events = receiver_->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, (std::vector<std::uint8_t>{0xFE}));
}

TEST_F(JackSending, HeadersFollowTheLongMessageRules) {
    Connect();
    HMIDIOUT handle = 0;
    ASSERT_EQ(service_->Open(&handle, deviceId_), MMSYSERR_NOERROR);
    std::vector<std::uint8_t> message = FirmwareLikeMessage(4096);
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(message.data());
    header.dwBufferLength = static_cast<DWORD>(message.size());
    EXPECT_EQ(service_->LongMsg(handle, &header, kMidiHdrSize), MIDIERR_UNPREPARED);
    EXPECT_EQ(service_->PrepareHeader(handle, &header, kMidiHdrSize - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(service_->PrepareHeader(handle, &header, kMidiHdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service_->LongMsg(handle, &header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_NE(header.dwFlags.load() & MHDR_INQUEUE, 0u);
    EXPECT_EQ(service_->LongMsg(handle, &header, kMidiHdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service_->UnprepareHeader(handle, &header, kMidiHdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service_->Close(handle), MIDIERR_STILLPLAYING);
    // Reset takes the rest back: done, with an error since not every byte went.
    EXPECT_EQ(service_->Reset(handle), MMSYSERR_NOERROR);
    EXPECT_NE(header.dwFlags.load() & MHDR_DONE, 0u);
    EXPECT_EQ(header.dwFlags.load() & MHDR_INQUEUE, 0u);
    EXPECT_EQ(header.dwResult.load(), MMSYSERR_ERROR);
    EXPECT_LT(header.dwOffset.load(), message.size());
    EXPECT_EQ(service_->UnprepareHeader(handle, &header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags.load() & MHDR_PREPARED, 0u);
    EXPECT_EQ(service_->Close(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(service_->ShortMsg(handle, 0xFE), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(service_->Close(handle), MMSYSERR_INVALHANDLE);
}

TEST_F(JackSending, TheBudgetCoversThePacingAndAFewCycles) {
    Connect();
    const Budget budget = service_->TransferBudget(25419);
    EXPECT_GE(budget, PacedTime(Pacing{}, 25419));
    EXPECT_LE(budget, PacedTime(Pacing{}, 25419) + 100ms);
    auto unpaced = MakeService(Pacing{256, 0});
    ASSERT_TRUE(unpaced);
    EXPECT_GT(unpaced->TransferBudget(25419), 0ns);
    EXPECT_LT(unpaced->TransferBudget(25419), 1s);
}

// Several transfers on one client at once, as an update to several devices runs them: every
// handle's open and close waits for the server while the others' do, and libjack's one request
// channel per client must not mix their answers (which held a close for ever).
TEST_F(JackSending, HandlesOpenedAndClosedOnSeveralThreadsAtOnceEachDeliverTheirFrames) {
    constexpr int kThreads = 8;
    constexpr int kFramesEach = 25;
    std::vector<std::unique_ptr<test::JackReceiver>> receivers;
    for (int i = 0; i < kThreads; ++i) {
        receivers.push_back(MakeReceiver());
        ASSERT_NE(receivers.back(), nullptr);
    }
    Connect();
    std::vector<UINT> ids;
    for (const auto& receiver : receivers) {
        ids.push_back(DeviceIdOf(*service_, receiver->PortName()));
        ASSERT_NE(ids.back(), kNoDevice);
    }
    struct Tally {
        int sent = 0;
        int tries = 0;
        std::string failure;
    };
    std::vector<std::future<Tally>> senders;
    for (int i = 0; i < kThreads; ++i) {
        senders.push_back(std::async(std::launch::async, [this, id = ids[i]] {
            Tally tally;
            for (int frame = 0; frame < kFramesEach && tally.failure.empty(); ++frame) {
                const Delivery delivery = RepeatAfterXruns(*service_, [&](MessageBoxes& boxes) {
                    ++tally.tries;
                    return SendCommandFrame(*service_, boxes, id, kRfOnFrame.data(), 11);
                });
                if (delivery.outcome.status == SendStatus::Sent)
                    ++tally.sent;
                else
                    tally.failure = delivery.lastError;
            }
            return tally;
        }));
    }
    for (auto& sender : senders) {
        if (sender.wait_for(60s) != std::future_status::ready) {
            // The thread is stuck inside libjack and cannot be joined: end here, saying so.
            ADD_FAILURE() << "a sender hangs";
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(receivers[i]->PortName());
        const Tally tally = senders[i].get();
        EXPECT_EQ(tally.sent, kFramesEach) << tally.failure;
        // A try failed for an xrun may have arrived all the same; nothing else may.
        ASSERT_TRUE(receivers[i]->WaitForEvents(tally.sent, Milliseconds(2000)));
        const std::vector<test::ReceivedEvent> events = receivers[i]->Events();
        EXPECT_GE(events.size(), static_cast<std::size_t>(tally.sent));
        EXPECT_LE(events.size(), static_cast<std::size_t>(tally.tries));
        for (const test::ReceivedEvent& event : events)
            EXPECT_EQ(event.bytes, kRfOnFrame);
    }
}

}  // namespace
}  // namespace zepo::midi::jack
