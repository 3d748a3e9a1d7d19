// The ALSA handle's queue and its sender over a sink of the tests' own (this machine has no
// sequencer), alone and under the service users run.
#include "midi/alsa/handle_queue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/alsa/events.h"
#include "midi/output/transport_service.h"

namespace zepo::midi::alsa {
namespace {

using namespace std::chrono_literals;

// What would have reached the sequencer, with the bytes of SysEx events copied. `gate`
// closed: Output waits until it opens, like a sequencer whose destination stops reading.
struct Recorder {
    struct Sent {
        snd_seq_event_type_t type;
        std::vector<std::uint8_t> bytes;
        int drainsBefore;
    };
    std::vector<Sent> Taken() {
        std::lock_guard lock(mutex);
        return sent;
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            gateOpen = true;
        }
        gateChanged.notify_all();
    }
    // Until Output holds an event it cannot hand on (the gate is closed).
    bool WaitInHand(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return gateChanged.wait_for(lock, limit, [this] { return inHand > 0; });
    }
    std::mutex mutex;
    std::condition_variable gateChanged;
    std::vector<Sent> sent;
    int drains = 0;
    int failAfter = -1;
    // The destination's subscription is gone once this many events were taken (-1: never).
    int lostAfter = -1;
    std::vector<std::string> otherWriters;
    bool gateOpen = true;
    int inHand = 0;
};

class RecordingSink final : public EventSink {
  public:
    explicit RecordingSink(Recorder& recorder) : recorder_(recorder) {}
    Failure Connect() override { return {}; }
    int Output(snd_seq_event_t& event) override {
        std::unique_lock lock(recorder_.mutex);
        if (!recorder_.gateOpen) {
            ++recorder_.inHand;
            recorder_.gateChanged.notify_all();
            recorder_.gateChanged.wait(lock, [this] { return recorder_.gateOpen; });
        }
        if (recorder_.failAfter >= 0 && static_cast<int>(recorder_.sent.size()) >= recorder_.failAfter)
            return -ENODEV;
        Recorder::Sent record{event.type, {}, recorder_.drains};
        if (event.type == SND_SEQ_EVENT_SYSEX) {
            const auto* data = static_cast<const std::uint8_t*>(event.data.ext.ptr);
            record.bytes.assign(data, data + event.data.ext.len);
        } else {
            record.bytes = {event.data.note.channel, event.data.note.note, event.data.note.velocity};
        }
        recorder_.sent.push_back(record);
        return 0;
    }
    int Drain() override {
        std::lock_guard lock(recorder_.mutex);
        ++recorder_.drains;
        return 0;
    }
    std::string LossOfDestination(std::string_view when) override {
        std::lock_guard lock(recorder_.mutex);
        if (recorder_.lostAfter < 0 || static_cast<int>(recorder_.sent.size()) < recorder_.lostAfter)
            return {};
        return "gone" + std::string(when);
    }
    std::vector<std::string> OtherWriters() override {
        std::lock_guard lock(recorder_.mutex);
        return recorder_.otherWriters;
    }

  private:
    Recorder& recorder_;
};

std::unique_ptr<HandleQueue> QueueOver(Recorder& recorder, const Pacing& pacing, std::size_t capacity = 64) {
    return std::make_unique<HandleQueue>(std::make_unique<RecordingSink>(recorder), pacing, capacity);
}

struct Message {
    explicit Message(std::size_t length) : bytes(length) {
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>(i % 0x80);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        header.lpData = reinterpret_cast<char*>(bytes.data());
        header.dwBufferLength = static_cast<DWORD>(length);
        header.dwFlags = MHDR_PREPARED | MHDR_INQUEUE;
    }
    bool WaitDone(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while ((header.dwFlags.load() & MHDR_DONE) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    std::vector<std::uint8_t> bytes;
    MIDIHDR header;
};

bool WaitDrained(const Link& link, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!link.Drained()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(HandleQueue, SendsInOrderChunkByChunkAndIsDoneAfterTheLastDrain) {
    Recorder recorder;
    Message message(1000);
    {
        auto queue = QueueOver(recorder, Pacing{256, 0});
        ASSERT_EQ(queue->QueueShort(EncodeShortMessage(0x00643C90)).kind, QueueResult::Kind::Taken);
        ASSERT_EQ(queue->QueueLong(message.header).kind, QueueResult::Kind::Taken);
        ASSERT_EQ(queue->QueueShort(EncodeShortMessage(0x00003C80)).kind, QueueResult::Kind::Taken);
        ASSERT_TRUE(message.WaitDone(5s));
        ASSERT_TRUE(WaitDrained(*queue, 5000ms));
        queue->Close();
    }
    const std::vector<Recorder::Sent> sent = recorder.Taken();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].type, SND_SEQ_EVENT_NOTEON);
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(sent[i].type, SND_SEQ_EVENT_SYSEX);
        EXPECT_LE(sent[i].bytes.size(), 256u);
        // Each chunk is drained before the next one goes.
        EXPECT_EQ(sent[i].drainsBefore, static_cast<int>(i));
        joined.insert(joined.end(), sent[i].bytes.begin(), sent[i].bytes.end());
    }
    EXPECT_EQ(joined, message.bytes);
    EXPECT_EQ(sent[5].type, SND_SEQ_EVENT_NOTEOFF);
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(message.header.dwOffset.load(), 1000u);
    EXPECT_EQ(message.header.dwFlags.load() & MHDR_INQUEUE, 0u);
}

TEST(HandleQueue, ASequencerErrorEndsTheTransferWithItsResult) {
    Recorder recorder;
    recorder.failAfter = 2;
    Message message(1000);
    auto queue = QueueOver(recorder, Pacing{256, 0});
    ASSERT_EQ(queue->QueueLong(message.header).kind, QueueResult::Kind::Taken);
    ASSERT_TRUE(message.WaitDone(5s));
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NODRIVER);
    EXPECT_EQ(message.header.dwOffset.load(), 512u);
}

TEST(HandleQueue, ResetStopsAPacedTransferAndAbandonsTheQueue) {
    Recorder recorder;
    Message slow(25419);  // ~1.6 s at the default pacing
    Message waiting(11);
    auto queue = QueueOver(recorder, Pacing{});
    ASSERT_EQ(queue->QueueLong(slow.header).kind, QueueResult::Kind::Taken);
    ASSERT_EQ(queue->QueueLong(waiting.header).kind, QueueResult::Kind::Taken);
    EXPECT_EQ(queue->PendingLongBytes(), 25419u + 11u);
    std::this_thread::sleep_for(40ms);
    EXPECT_FALSE(queue->Reset());
    EXPECT_TRUE(slow.WaitDone(0ms));
    EXPECT_TRUE(waiting.WaitDone(0ms));
    EXPECT_EQ(slow.header.dwResult.load(), kResetResult);
    EXPECT_EQ(waiting.header.dwResult.load(), kResetResult);
    EXPECT_LT(slow.header.dwOffset.load(), 25419u);
    EXPECT_EQ(queue->PendingLongBytes(), 0u);
    EXPECT_TRUE(queue->Drained());
}

// Without pacing the kernel drops what does not fit the device's buffer and says nothing: a
// longer message is refused before anything goes.
TEST(HandleQueue, AnUnpacedLongMessageLongerThanTheKernelsBufferIsRefusedUnsent) {
    struct Case {
        std::size_t length;
        bool taken;
    };
    for (const Case c : {Case{kUnpacedLongMessageLimit, true}, Case{kUnpacedLongMessageLimit + 1, false},
                         Case{25419, false}}) {
        Recorder recorder;
        auto queue = QueueOver(recorder, Pacing{256, 0});
        Message message(c.length);
        const QueueResult result = queue->QueueLong(message.header);
        if (!c.taken) {
            EXPECT_EQ(result.kind, QueueResult::Kind::Refused) << c.length;
            EXPECT_EQ(result.refusal.code, MMSYSERR_NOTSUPPORTED);
            EXPECT_NE(result.refusal.text.find("pace it"), std::string::npos) << result.refusal.text;
            EXPECT_TRUE(recorder.Taken().empty());
            continue;
        }
        ASSERT_EQ(result.kind, QueueResult::Kind::Taken) << c.length;
        ASSERT_TRUE(message.WaitDone(5000ms));
        EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
    }
}

// Another writer's events would land between the chunks of a message of several events; one
// event cannot be broken into, and the user may say the other writer carries nothing.
TEST(HandleQueue, AnotherWriterRefusesAMessageOfSeveralEventsUnlessAllowed) {
    struct Case {
        std::size_t length;
        bool allowOtherWriters;
        bool taken;
    };
    for (const Case c : {Case{1000, false, false}, Case{256, false, true}, Case{1000, true, true}}) {
        Recorder recorder;
        recorder.otherWriters = {"peer:one", "peer:two"};
        Pacing pacing;
        pacing.allowOtherWriters = c.allowOtherWriters;
        auto queue = QueueOver(recorder, pacing);
        Message message(c.length);
        const QueueResult result = queue->QueueLong(message.header);
        if (!c.taken) {
            EXPECT_EQ(result.kind, QueueResult::Kind::Refused) << c.length;
            EXPECT_EQ(result.refusal.code, MMSYSERR_ALLOCATED);
            EXPECT_EQ(
                result.refusal.text,
                "another program writes to the device's port (peer:one, peer:two): its data would break "
                "into the message");
            EXPECT_TRUE(recorder.Taken().empty());
            continue;
        }
        ASSERT_EQ(result.kind, QueueResult::Kind::Taken) << c.length;
        ASSERT_TRUE(message.WaitDone(5000ms));
        EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR) << c.length;
    }
}

// A subscription lost after a chunk went out fails the transfer there, with the reason for
// the header's owner; nothing more is sent.
TEST(HandleQueue, ADestinationLostHalfWayFailsTheTransferAtTheNextChunk) {
    Recorder recorder;
    recorder.lostAfter = 2;
    auto queue = QueueOver(recorder, Pacing{256, 1000000});
    Message message(2000);
    ASSERT_EQ(queue->QueueLong(message.header).kind, QueueResult::Kind::Taken);
    ASSERT_TRUE(message.WaitDone(5000ms));
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_ERROR);
    EXPECT_EQ(recorder.Taken().size(), 2u);
    EXPECT_EQ(queue->TakeFailureText(message.header), "gone during the transfer");
    EXPECT_EQ(queue->TakeFailureText(message.header), "") << "given once";
}

// Short messages cannot fail one by one: once the subscription is found gone after one went,
// the link is lost, what is still queued is abandoned and every later call hears why.
TEST(HandleQueue, ADestinationLostUnderShortMessagesLosesTheLinkAndAbandonsTheRest) {
    Recorder recorder;
    recorder.lostAfter = 3;
    recorder.gateOpen = false;
    auto queue = QueueOver(recorder, Pacing{});
    for (std::uint8_t note = 0; note < 10; ++note)
        ASSERT_EQ(queue->QueueShort({{0x90, note, 0x40}, 3}).kind, QueueResult::Kind::Taken);
    EXPECT_FALSE(queue->Lost());
    recorder.Open();
    ASSERT_TRUE(WaitDrained(*queue, 5000ms));
    EXPECT_EQ(recorder.Taken().size(), 3u) << "nothing after the loss was seen";
    EXPECT_EQ(queue->Lost().code, MMSYSERR_ERROR);
    EXPECT_EQ(queue->Lost().text, "gone");
    Message late(1000);
    const QueueResult refused = queue->QueueLong(late.header);
    EXPECT_EQ(refused.kind, QueueResult::Kind::Refused);
    EXPECT_EQ(refused.refusal.code, MMSYSERR_ERROR);
    EXPECT_EQ(recorder.Taken().size(), 3u);
}

// The service over ALSA links whose sink is the test's: the queue and Close as users get them.
class SinkTransport final : public Transport {
  public:
    SinkTransport(Recorder& recorder, std::size_t capacity) : recorder_(recorder), capacity_(capacity) {}
    std::string_view Name() const override { return "alsa"; }
    const TransportWords& Words() const override { return kWords; }
    std::vector<Destination> ListDestinations(Failure&) override { return {{"stand-in", "0:0", 0}}; }
    std::unique_ptr<Link> Open(const Destination&, const Pacing& pacing, Failure&) override {
        return QueueOver(recorder_, pacing, capacity_);
    }
    Budget Overhead(std::size_t) const override { return Budget::zero(); }

  private:
    static constexpr TransportWords kWords{"the stand-in", "stand-in port", "stand-in", "the stand-in sink"};
    Recorder& recorder_;
    std::size_t capacity_;
};

// Short limits for the refusals; the default ones where a wait must succeed.
constexpr ServiceLimits kShortLimits{50ms, 50ms, 200us};

constexpr DWORD NoteOn(DWORD note) {
    return 0x00400090u | (note << 8);
}

// A service over one stand-in destination that takes nothing until the test opens it, with
// one message already in the sink's hands.
struct StalledDestination {
    explicit StalledDestination(ServiceLimits limits)
        : service(std::make_unique<SinkTransport>(recorder, kCapacity), Pacing{}, limits) {
        recorder.gateOpen = false;
        EXPECT_EQ(service.Open(&handle, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(service.ShortMsg(handle, NoteOn(0)), MMSYSERR_NOERROR);
        EXPECT_TRUE(recorder.WaitInHand(5s));
    }
    static constexpr std::size_t kCapacity = 8;
    Recorder recorder;
    TransportService service;
    HMIDIOUT handle = 0;
};

TEST(AlsaService, TheQueueIsBoundedAndASenderFindingNoRoomInTimeIsRefused) {
    StalledDestination destination(kShortLimits);
    for (DWORD note = 1; note <= StalledDestination::kCapacity; ++note)
        ASSERT_EQ(destination.service.ShortMsg(destination.handle, NoteOn(note)), MMSYSERR_NOERROR) << note;
    EXPECT_EQ(destination.service.ShortMsg(destination.handle, NoteOn(99)), MIDIERR_NOTREADY);
    EXPECT_EQ(destination.service.LastErrorText(), "stand-in queue stays full");
    destination.recorder.Open();
    ASSERT_EQ(destination.service.Close(destination.handle), MMSYSERR_NOERROR);
    const std::vector<Recorder::Sent> sent = destination.recorder.Taken();
    ASSERT_EQ(sent.size(), StalledDestination::kCapacity + 1)
        << "the refused one never went, the rest all did";
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].bytes[1], i) << "in order";
}

TEST(AlsaService, ASenderWaitsForRoomUntilTheDestinationReadsAgain) {
    StalledDestination destination({});
    for (DWORD note = 1; note <= StalledDestination::kCapacity; ++note)
        ASSERT_EQ(destination.service.ShortMsg(destination.handle, NoteOn(note)), MMSYSERR_NOERROR) << note;
    std::thread reader([&] {
        std::this_thread::sleep_for(20ms);
        destination.recorder.Open();
    });
    EXPECT_EQ(destination.service.ShortMsg(destination.handle, NoteOn(9)), MMSYSERR_NOERROR);
    reader.join();
    ASSERT_EQ(destination.service.Close(destination.handle), MMSYSERR_NOERROR);
    const std::vector<Recorder::Sent> sent = destination.recorder.Taken();
    ASSERT_EQ(sent.size(), StalledDestination::kCapacity + 2);
    EXPECT_EQ(sent.back().bytes[1], 9);
}

// A short message still in the sink's hands is no long message: the close waits for it
// instead of refusing with "Buffers are still in the queue.".
TEST(AlsaService, ACloseWhileAShortMessageIsBeingHandedOnWaitsForIt) {
    StalledDestination destination({});
    std::thread reader([&] {
        std::this_thread::sleep_for(20ms);
        destination.recorder.Open();
    });
    EXPECT_EQ(destination.service.Close(destination.handle), MMSYSERR_NOERROR);
    reader.join();
    EXPECT_EQ(destination.recorder.Taken().size(), 1u);
}

TEST(AlsaService, ACloseWithShortMessagesTheDestinationNeverTookFails) {
    StalledDestination destination(kShortLimits);
    for (DWORD note = 1; note <= 3; ++note)
        ASSERT_EQ(destination.service.ShortMsg(destination.handle, NoteOn(note)), MMSYSERR_NOERROR);
    // The close lets go of the sink once the message in its hands is out.
    std::thread reader([&] {
        std::this_thread::sleep_for(200ms);
        destination.recorder.Open();
    });
    EXPECT_EQ(destination.service.Close(destination.handle), MIDIERR_NOTREADY);
    reader.join();
    EXPECT_EQ(destination.service.LastErrorText(),
              "closed with short messages unsent: the stand-in sink did not take them within 50 ms");
    EXPECT_EQ(destination.recorder.Taken().size(), 1u) << "what the close abandoned never reached the sink";
    EXPECT_EQ(destination.service.Close(destination.handle), MMSYSERR_INVALHANDLE)
        << "the handle is gone all the same";
}

}  // namespace
}  // namespace zepo::midi::alsa
