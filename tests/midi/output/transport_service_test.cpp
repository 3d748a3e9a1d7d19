// The service every backend runs, over a transport of the test's own whose destination
// records what reached it: the rules of the service as callers see them, and what the
// transport was handed.
#include "midi/output/transport_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zepo::midi {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// What one destination received and how its link behaves, as the test sets it.
struct Destinations {
    // The link and Complete hold this while they touch the plain fields. The two queue-call fields
    // are atomics because QueueShort uses them before it takes the lock.
    std::mutex mutex;
    // Everything that arrived, in order of arrival: short messages when queued, long ones when
    // completed. receivedAt gets the short messages only.
    Bytes received;
    std::map<std::string, Bytes> receivedAt;  // by destination address
    // Queue calls inside the link at once: a backend's queue takes one producer at a time.
    std::atomic<int> queueCallsNow{0};
    std::atomic<bool> overlappingQueueCalls{false};
    std::vector<MIDIHDR*> pending;  // long messages taken and not yet completed
    // One flag for two things: queue calls answer Full, and Drained stays false as if something
    // were still waiting.
    bool full = false;
    // A Failure left as constructed tests false and means that nothing is wrong. A test fills one
    // of these in to make the matching link or transport call fail.
    Failure lost;
    Failure refuseLong;
    Failure refuseOpen;
    Failure resetFailure;
    std::string failureText;  // given once for the next header unprepared
    int resets = 0;
    int closes = 0;

    // Hands the oldest pending long message on whole and completes it with `result`.
    void Complete(MMRESULT result, DWORD handedOn) {
        std::lock_guard lock(mutex);
        // A message must be pending, since front() on an empty vector is undefined. The tests call
        // this after a LongMsg that was taken.
        MIDIHDR& header = *pending.front();
        pending.erase(pending.begin());
        // handedOn may be less than the message but never more than its buffer. For F0 01 02 03 F7
        // with handedOn 2, only F0 01 arrives, as in a transfer that broke off.
        received.insert(received.end(), header.lpData, header.lpData + handedOn);
        // The offset is written before CompleteHeader marks the header done, because from then on
        // its owner may read it or send it again.
        header.dwOffset = handedOn;
        CompleteHeader(header, result);
    }
};

// Holds no message state of its own: everything goes to the shared Destinations, so a test can
// still look at it after the service has dropped the link. The Destinations must therefore outlive
// the service.
class StandInLink final : public Link {
  public:
    StandInLink(Destinations& state, std::string address) : state_(state), address_(std::move(address)) {}
    QueueResult QueueShort(const ShortMessageBytes& wire) override {
        // fetch_add returns the count before this call, so anything but 0 means another thread is
        // inside. This has to happen before Record takes the mutex; behind the lock an overlap
        // could never be seen.
        if (state_.queueCallsNow.fetch_add(1) != 0)
            state_.overlappingQueueCalls = true;
        const QueueResult result = Record(wire);
        state_.queueCallsNow.fetch_sub(1);
        return result;
    }
    QueueResult QueueLong(MIDIHDR& header) override {
        std::lock_guard lock(state_.mutex);
        // A refusal goes before a full queue, since the service waits and tries again on Full but
        // passes a refusal on to the caller.
        if (state_.refuseLong)
            return QueueResult::Refused(state_.refuseLong);
        if (state_.full)
            return QueueResult::Full();
        // Only the pointer is kept. The header and its bytes stay the caller's and must remain in
        // place until Complete or Reset gives them back.
        state_.pending.push_back(&header);
        return QueueResult::Taken();
    }
    bool Drained() const override {
        std::lock_guard lock(state_.mutex);
        return state_.pending.empty() && !state_.full;
    }
    std::size_t PendingLongBytes() const override {
        std::lock_guard lock(state_.mutex);
        std::size_t bytes = 0;
        for (const MIDIHDR* header : state_.pending)
            bytes += header->dwBufferLength;
        return bytes;
    }
    Failure Lost() const override {
        std::lock_guard lock(state_.mutex);
        return state_.lost;
    }
    std::string TakeFailureText(const MIDIHDR&) override {
        std::lock_guard lock(state_.mutex);
        // exchange empties the stored text, so a second header does not get the first one's
        // account.
        return std::exchange(state_.failureText, {});
    }
    Failure Reset() override {
        std::lock_guard lock(state_.mutex);
        ++state_.resets;
        // A failing reset returns before touching the pending headers, so they stay queued.
        if (state_.resetFailure)
            return state_.resetFailure;
        // Every header is completed and the list cleared under one lock, so Complete can't find a
        // header that has already gone back to its owner.
        for (MIDIHDR* header : state_.pending)
            CompleteHeader(*header, kResetResult);
        state_.pending.clear();
        return {};
    }
    void Close() override {
        std::lock_guard lock(state_.mutex);
        // Only counts. Headers still pending are not given back here, so they have to come back
        // through Reset or Complete first.
        ++state_.closes;
    }

  private:
    QueueResult Record(const ShortMessageBytes& wire) {
        std::lock_guard lock(state_.mutex);
        if (state_.full)
            return QueueResult::Full();
        const auto* end = wire.bytes.begin() + wire.size;
        state_.received.insert(state_.received.end(), wire.bytes.begin(), end);
        // Indexing creates the entry on the first message, so an address that got nothing has no
        // entry until a test asks for it.
        Bytes& here = state_.receivedAt[address_];
        here.insert(here.end(), wire.bytes.begin(), end);
        return QueueResult::Taken();
    }

    Destinations& state_;
    // A copy, because Open gets the destination by reference and the link may live longer than
    // that object.
    const std::string address_;
};

class StandInTransport final : public Transport {
  public:
    StandInTransport(Destinations& state, std::vector<Destination> listed,
                     std::optional<Destination> mapper = {})
        : state_(state), listed_(std::move(listed)), mapper_(std::move(mapper)) {}
    std::string_view Name() const override { return "stand-in"; }
    const TransportWords& Words() const override { return kWords; }
    std::vector<Destination> ListDestinations(Failure&) override { return listed_; }
    std::optional<Destination> Mapper() override { return mapper_; }
    std::unique_ptr<Link> Open(const Destination& destination, const Pacing&, Failure& failure) override {
        // Noted before the refusal check, so the list holds every address the service tried,
        // including those that were refused.
        opened.push_back(destination.address);
        if (state_.refuseOpen) {
            // A failed open returns a null link and puts the reason in failure; the service turns
            // that into its result and its error text.
            failure = state_.refuseOpen;
            return nullptr;
        }
        return std::make_unique<StandInLink>(state_, destination.address);
    }
    // 1 ms a byte is far more than the default pacing's 62.5 us a byte, so a budget that left this
    // part out could not pass.
    Budget Overhead(std::size_t bytes) const override { return 1ms * static_cast<Budget::rep>(bytes); }

    std::vector<std::string> opened;

  private:
    static constexpr TransportWords kWords{"the stand-in", "stand-in port", "stand-in",
                                           "the stand-in sender"};
    Destinations& state_;
    std::vector<Destination> listed_;
    std::optional<Destination> mapper_;
};

// Short waits for tests in which the queue stays full; the 30 ms shows up again in the error text
// of a close that gives up. Tests that need more patience leave this argument out and get the
// default limits.
constexpr ServiceLimits kShortLimits{30ms, 30ms, 100us};

struct Message {
    explicit Message(Bytes data) : bytes(std::move(data)) {
        // The header points into this object's own vector, so a Message must stay alive until its
        // header is given back.
        header.lpData = reinterpret_cast<char*>(bytes.data());
        header.dwBufferLength = static_cast<DWORD>(bytes.size());
        // A flag the service has no part in. The tests check that it is still there after
        // preparing, queueing, completing and unpreparing.
        header.dwFlags = MHDR_ISSTRM;
    }
    DWORD Flags() const { return header.dwFlags.load(); }
    Bytes bytes;
    MIDIHDR header;
};

class TransportServiceTest : public ::testing::Test {
  protected:
    // The service takes ownership of the transport, and transport_ is a plain pointer kept to look
    // at it. Members are built in the order of their declaration, so transport_ must stay declared
    // before service_, which is built from it.
    explicit TransportServiceTest(std::vector<Destination> listed = {{"one", "@1", 0}, {"two", "@2", 0}})
        : transport_(new StandInTransport(state_, std::move(listed))),
          service_(std::unique_ptr<Transport>(transport_), Pacing{}, kShortLimits) {}

    // Uses EXPECT because the ASSERT macros need a function that returns void. After a failed open
    // it returns a handle that later calls refuse.
    HMIDIOUT OpenOrFail(UINT id = 0) {
        HMIDIOUT handle = 0;
        EXPECT_EQ(service_.Open(&handle, id), MMSYSERR_NOERROR);
        return handle;
    }

    // Declared first and so destroyed last: the service's destructor may still reset and close
    // links that write here.
    Destinations state_;
    StandInTransport* transport_;
    TransportService service_;
};

TEST_F(TransportServiceTest, HandlesCountUpAndAreNeverReused) {
    const HMIDIOUT first = OpenOrFail(1);
    ASSERT_EQ(service_.Close(first), MMSYSERR_NOERROR);
    const HMIDIOUT second = OpenOrFail(1);
    EXPECT_EQ(first, kFirstHandle);
    EXPECT_EQ(second, kFirstHandle + 1);
    EXPECT_EQ(transport_->opened, (std::vector<std::string>{"@2", "@2"}));
    // The old number is refused although the same destination is open again under a new one, so a
    // stale handle can't reach somebody else's link.
    EXPECT_EQ(service_.ShortMsg(first, 0x00403C90), MMSYSERR_INVALHANDLE);
    EXPECT_TRUE(state_.received.empty());
    ASSERT_EQ(service_.Close(second), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, RefusesTheMapperAndIdsPastTheListInTheTransportsWords) {
    // Any value but 0 would do: it shows that a refused open overwrites the caller's variable.
    HMIDIOUT handle = 77;
    EXPECT_EQ(service_.Open(&handle, MIDI_MAPPER), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(service_.LastErrorText(), "the stand-in has no MIDI mapper");
    MIDIOUTCAPSA caps;
    // Ids start at 0, so with two destinations 2 is the first one past the end.
    EXPECT_EQ(service_.GetDevCaps(2, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service_.LastErrorText(), "no such stand-in port");
    EXPECT_TRUE(transport_->opened.empty());
}

TEST(TransportService, OpensTheMapperOfATransportThatHasOneAndPassesOnUnreadableCapabilities) {
    Destinations state;
    // A destination listed with an error still has its place and its id: it counts in GetNumDevs,
    // and GetDevCaps answers with that error.
    auto* transport = new StandInTransport(state, {{"one", "@1", 0}, {"broken", "@2", MMSYSERR_NOMEM}},
                                           Destination{"mapper", "@mapper", 0});
    TransportService service(std::unique_ptr<Transport>(transport), Pacing{}, kShortLimits);
    MIDIOUTCAPSA caps;
    EXPECT_EQ(service.GetNumDevs(), 2u);
    EXPECT_EQ(service.GetDevCaps(1, &caps, sizeof caps), MMSYSERR_NOMEM);
    // The mapper is reached by its own id only; it is not one of the two devices counted above.
    ASSERT_EQ(service.GetDevCaps(MIDI_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "mapper");
    HMIDIOUT handle = 0;
    ASSERT_EQ(service.Open(&handle, MIDI_MAPPER), MMSYSERR_NOERROR);
    EXPECT_EQ(transport->opened, (std::vector<std::string>{"@mapper"}));
    EXPECT_EQ(service.Close(handle), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, ARefusedOpenGivesNoHandleAndSaysWhy) {
    state_.refuseOpen = {MMSYSERR_ALLOCATED, "taken by another client"};
    HMIDIOUT handle = 77;
    EXPECT_EQ(service_.Open(&handle, 0), MMSYSERR_ALLOCATED);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(service_.LastErrorText(), "taken by another client");
    // The failed open left nothing registered under the number that the first handle would have
    // had.
    EXPECT_EQ(service_.Close(kFirstHandle), MMSYSERR_INVALHANDLE);
}

// Each header call on a header in a given state, in the order a caller makes them.
struct HeaderCase {
    const char* what;
    DWORD flags;        // before PrepareHeader (or, unprepared, before LongMsg)
    bool prepare;       // PrepareHeader on this handle first
    DWORD length;       // 0: a header without bytes
    UINT size;          // the record size passed
    MMRESULT prepared;  // PrepareHeader's answer
    MMRESULT queued;    // LongMsg's answer
    std::string text;   // LastErrorText after LongMsg
};

TEST_F(TransportServiceTest, HeaderRefusalsNameTheFirstThingWrongAndHandNothingOn) {
    // Where several things are wrong, the order of the checks decides. The short record is turned
    // away for its size before its missing preparation matters. The header without bytes fails in
    // PrepareHeader, so LongMsg then finds it unprepared.
    const HeaderCase cases[] = {
        {"never prepared", 0, false, 3, kMidiHdrSize, MMSYSERR_NOERROR, MIDIERR_UNPREPARED,
         "header not prepared"},
        {"flag set, prepared nowhere", MHDR_PREPARED, false, 3, kMidiHdrSize, MMSYSERR_NOERROR,
         MIDIERR_UNPREPARED, "header prepared on another handle"},
        {"already queued", MHDR_INQUEUE, true, 3, kMidiHdrSize, MMSYSERR_NOERROR, MIDIERR_STILLPLAYING,
         "header already queued"},
        {"without bytes", 0, true, 0, kMidiHdrSize, MMSYSERR_INVALPARAM, MIDIERR_UNPREPARED,
         "header not prepared"},
        {"short record", 0, true, 3, kMidiHdrSize - 1, MMSYSERR_INVALPARAM, MMSYSERR_INVALPARAM,
         "bad header"},
    };
    const HMIDIOUT handle = OpenOrFail();
    for (const HeaderCase& c : cases) {
        Message message({0xF0, 0x7E, 0xF7});
        message.header.dwBufferLength = c.length;
        message.header.dwFlags = c.flags;
        if (c.prepare) {
            EXPECT_EQ(service_.PrepareHeader(handle, &message.header, c.size), c.prepared) << c.what;
        }
        EXPECT_EQ(service_.LongMsg(handle, &message.header, c.size), c.queued) << c.what;
        EXPECT_EQ(service_.LastErrorText(), c.text) << c.what;
        // Takes back the flag that the "already queued" row set by hand. With it still set,
        // UnprepareHeader would answer MIDIERR_STILLPLAYING and the handle would keep a header
        // that dies at the end of this turn.
        message.header.dwFlags &= ~MHDR_INQUEUE;
        service_.UnprepareHeader(handle, &message.header, kMidiHdrSize);
    }
    EXPECT_TRUE(state_.pending.empty());
    EXPECT_TRUE(state_.received.empty());
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, AHeaderIsQueuedOnlyOnTheHandleItWasPreparedOn) {
    const HMIDIOUT one = OpenOrFail(0);
    const HMIDIOUT other = OpenOrFail(1);
    Message message({0xF0, 0x01, 0xF7});
    ASSERT_EQ(service_.PrepareHeader(other, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    // MHDR_PREPARED is set at this point, so the flag alone is not enough: the service also has to
    // know which handle the header was prepared on.
    EXPECT_EQ(service_.LongMsg(one, &message.header, kMidiHdrSize), MIDIERR_UNPREPARED);
    // Unpreparing it where it was never prepared changes nothing.
    EXPECT_EQ(service_.UnprepareHeader(one, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(message.Flags(), MHDR_ISSTRM | MHDR_PREPARED);
    EXPECT_EQ(service_.UnprepareHeader(other, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(message.Flags(), MHDR_ISSTRM);
    EXPECT_TRUE(state_.pending.empty());
    service_.Close(one);
    service_.Close(other);
}

TEST_F(TransportServiceTest, AHeaderSentAgainCarriesNothingOfItsLastTransfer) {
    const HMIDIOUT handle = OpenOrFail();
    Message message({0xF0, 1, 2, 3, 0xF7});
    ASSERT_EQ(service_.PrepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service_.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    // Breaks off after 2 of 5 bytes, which leaves MHDR_DONE, an error result and an offset of 2 in
    // the header for the next LongMsg to clear.
    state_.Complete(MMSYSERR_NODRIVER, 2);
    ASSERT_EQ(message.Flags(), MHDR_ISSTRM | MHDR_PREPARED | MHDR_DONE);
    ASSERT_EQ(message.header.dwResult.load(), MMSYSERR_NODRIVER);

    ASSERT_EQ(service_.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(message.Flags(), MHDR_ISSTRM | MHDR_PREPARED | MHDR_INQUEUE) << "queued, not done";
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(message.header.dwOffset.load(), 0u);
    EXPECT_EQ(service_.UnprepareHeader(handle, &message.header, kMidiHdrSize), MIDIERR_STILLPLAYING);
    // This refusal leaves the handle open, unlike a close that fails over short messages: the
    // pending message can still complete, and the last Close succeeds.
    EXPECT_EQ(service_.Close(handle), MIDIERR_STILLPLAYING);
    state_.Complete(MMSYSERR_NOERROR, 5);
    EXPECT_EQ(service_.UnprepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
    // The first two bytes are from the transfer that broke off, the other five from the second
    // one, which started again at the beginning.
    EXPECT_EQ(state_.received, (Bytes{0xF0, 1, 0xF0, 1, 2, 3, 0xF7}));
}

TEST_F(TransportServiceTest, ALongMessageTheTransportRefusesIsNotLeftQueued) {
    const HMIDIOUT handle = OpenOrFail();
    state_.refuseLong = {MIDIERR_NOTREADY, "the driver is busy"};
    Message message({0xF0, 0x01, 0xF7});
    service_.PrepareHeader(handle, &message.header, kMidiHdrSize);
    EXPECT_EQ(service_.LongMsg(handle, &message.header, kMidiHdrSize), MIDIERR_NOTREADY);
    EXPECT_EQ(service_.LastErrorText(), "the driver is busy");
    // The refused message was never under way, so it is neither queued nor done. A leftover
    // MHDR_INQUEUE would also block the UnprepareHeader and the Close that follow.
    EXPECT_EQ(message.Flags() & (MHDR_INQUEUE | MHDR_DONE), 0u);
    EXPECT_EQ(service_.UnprepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, AFullQueueMakesTheSenderWaitThenRefusesWithoutTakingIt) {
    const HMIDIOUT handle = OpenOrFail();
    state_.full = true;
    // Nothing makes room during this call, so it tries until its short limit has passed and then
    // gives up.
    EXPECT_EQ(service_.ShortMsg(handle, 0x00403C90), MIDIERR_NOTREADY);
    EXPECT_EQ(service_.LastErrorText(), "stand-in queue stays full");
    // Makes room after 5 ms, while the patient service below is expected to be waiting with its
    // longer default limit.
    std::thread reader([this] {
        std::this_thread::sleep_for(5ms);
        std::lock_guard lock(state_.mutex);
        state_.full = false;
    });
    // With the default limit, room that comes is room taken.
    TransportService patient(
        std::make_unique<StandInTransport>(state_, std::vector<Destination>{{"one", "@1", 0}}), Pacing{});
    HMIDIOUT waiting = 0;
    ASSERT_EQ(patient.Open(&waiting, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(patient.ShortMsg(waiting, 0x00403C90), MMSYSERR_NOERROR);
    reader.join();
    // Three bytes, not six: the message refused earlier was not kept and sent once there was room.
    EXPECT_EQ(state_.received, (Bytes{0x90, 0x3C, 0x40}));
    EXPECT_EQ(patient.Close(waiting), MMSYSERR_NOERROR);
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, ALostDestinationAnswersEveryQueueCallAndTheCloseSaysWhatWasLost) {
    const HMIDIOUT handle = OpenOrFail();
    state_.lost = {MMSYSERR_NODRIVER, "server gone"};
    Message message({0xF0, 0x01, 0xF7});
    service_.PrepareHeader(handle, &message.header, kMidiHdrSize);
    EXPECT_EQ(service_.ShortMsg(handle, 0x00403C90), MMSYSERR_NODRIVER);
    EXPECT_EQ(service_.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NODRIVER);
    EXPECT_EQ(service_.LastErrorText(), "server gone");
    EXPECT_TRUE(state_.received.empty());
    state_.full = true;  // something was still queued when it went
    // The destination's own error is returned here, not the MIDIERR_NOTREADY of a close that
    // merely ran out of time, and its text is added to the one about unsent messages.
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NODRIVER);
    EXPECT_EQ(service_.LastErrorText(), "closed with short messages unsent: server gone");
    EXPECT_EQ(state_.closes, 1);
}

TEST_F(TransportServiceTest, ACloseWhileShortMessagesStayQueuedFailsAndStillLetsGo) {
    const HMIDIOUT handle = OpenOrFail();
    state_.full = true;  // not drained
    // Close waits for Drained, which stays false, and gives up when the limit has passed. The link
    // is still closed, once, and the handle is gone, so a caller must not try the close again.
    EXPECT_EQ(service_.Close(handle), MIDIERR_NOTREADY);
    EXPECT_EQ(service_.LastErrorText(),
              "closed with short messages unsent: the stand-in sender did not take them within 30 ms");
    EXPECT_EQ(state_.closes, 1);
    EXPECT_EQ(service_.Close(handle), MMSYSERR_INVALHANDLE);
}

TEST_F(TransportServiceTest, ResetGivesEveryPendingHeaderBackAndPassesOnATransportsFailure) {
    const HMIDIOUT handle = OpenOrFail();
    Message message({0xF0, 0x01, 0xF7});
    service_.PrepareHeader(handle, &message.header, kMidiHdrSize);
    ASSERT_EQ(service_.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    ASSERT_EQ(service_.Reset(handle), MMSYSERR_NOERROR);
    // Masking both flags checks two things at once: done is set and queued is cleared.
    EXPECT_EQ(message.Flags() & (MHDR_INQUEUE | MHDR_DONE), MHDR_DONE);
    EXPECT_EQ(message.header.dwResult.load(), kResetResult);
    // No header is pending any more, so this failure concerns the reset alone, and the handle can
    // still be closed normally.
    state_.resetFailure = {MIDIERR_NOTREADY, "the callback kept the queue"};
    EXPECT_EQ(service_.Reset(handle), MIDIERR_NOTREADY);
    EXPECT_EQ(service_.LastErrorText(), "the callback kept the queue");
    EXPECT_EQ(service_.UnprepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, TheTransportsAccountOfAFailedTransferIsTheTextOnceTheHeaderIsBack) {
    const HMIDIOUT handle = OpenOrFail();
    Message message({0xF0, 0x01, 0xF7});
    service_.PrepareHeader(handle, &message.header, kMidiHdrSize);
    ASSERT_EQ(service_.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    state_.failureText = "an xrun during the transfer";
    state_.Complete(MMSYSERR_ERROR, 3);
    // The transfer failed outside any call to the service, so there is no error text yet.
    // UnprepareHeader fetches it from the link with TakeFailureText, and sets it although the call
    // itself succeeds.
    EXPECT_EQ(service_.LastErrorText(), "");
    EXPECT_EQ(service_.UnprepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service_.LastErrorText(), "an xrun during the transfer");
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, TheLastErrorTextIsTheLatestFailuresAndOutlivesSuccesses) {
    HMIDIOUT handle = 0;
    EXPECT_EQ(service_.LastErrorText(), "");
    EXPECT_EQ(service_.Open(&handle, 5), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service_.LastErrorText(), "no such stand-in port");
    handle = OpenOrFail();
    // The successful open in between did not clear the text, so callers have to look at the result
    // code first and at the text only after a failure.
    EXPECT_EQ(service_.LastErrorText(), "no such stand-in port");
    // The low byte 0x01 has no status bit, so the message is refused before anything reaches the
    // link.
    EXPECT_EQ(service_.ShortMsg(handle, 0x00000001), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service_.LastErrorText(), "not a well-formed short message");
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, TheBudgetIsThePacingsTimePlusTheTransportsOwn) {
    // 1,000 bytes at the default 16,000 bytes/s, plus the stand-in's 1 ms a byte.
    EXPECT_EQ(service_.TransferBudget(1000), 62500us + 1000ms);
}

// Short messages to one handle take a way of their own (no look-up, no lock); these hold it
// to the rules of the long way.
TEST_F(TransportServiceTest, ShortMessagesToTwoHandlesInTurnEachReachTheirOwnDestination) {
    const HMIDIOUT one = OpenOrFail(0);
    const HMIDIOUT two = OpenOrFail(1);
    for (std::uint8_t i = 0; i < 5; ++i) {
        // The key is the second byte of the packed message. For i = 3 the first call sends
        // 0x00400390, which arrives as 90 03 40.
        const DWORD key = static_cast<DWORD>(i) << 8;
        // Two messages to one handle and then one to the other cover both staying on a handle and
        // changing it. The last byte, 0x40, 0x41 or 0x42, tells which of the three calls a message
        // came from.
        ASSERT_EQ(service_.ShortMsg(one, 0x00400090u | key), MMSYSERR_NOERROR);
        ASSERT_EQ(service_.ShortMsg(one, 0x00410090u | key), MMSYSERR_NOERROR);
        ASSERT_EQ(service_.ShortMsg(two, 0x00420090u | key), MMSYSERR_NOERROR);
    }
    Bytes toOne;
    Bytes toTwo;
    for (std::uint8_t i = 0; i < 5; ++i) {
        toOne.insert(toOne.end(), {0x90, i, 0x40, 0x90, i, 0x41});
        toTwo.insert(toTwo.end(), {0x90, i, 0x42});
    }
    EXPECT_EQ(state_.receivedAt["@1"], toOne);
    EXPECT_EQ(state_.receivedAt["@2"], toTwo);
    EXPECT_EQ(service_.Close(one), MMSYSERR_NOERROR);
    EXPECT_EQ(service_.Close(two), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, AClosedHandleTakesNoShortMessageEvenRightAfterOneWentThrough) {
    const HMIDIOUT handle = OpenOrFail();
    ASSERT_EQ(service_.ShortMsg(handle, 0x00403C90), MMSYSERR_NOERROR);
    ASSERT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
    // The message before the close went through on this same handle, so anything remembered from
    // it must no longer count.
    EXPECT_EQ(service_.ShortMsg(handle, 0x00403D90), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(service_.LastErrorText(), "handle not open");
    // A bad message to an open handle is refused on the same way as before.
    const HMIDIOUT next = OpenOrFail();
    ASSERT_EQ(service_.ShortMsg(next, 0x00403E90), MMSYSERR_NOERROR);
    // The first data byte is 0x80, and bit 7 is reserved for status bytes. The handle is open, so
    // the answer is about the message and not about the handle.
    EXPECT_EQ(service_.ShortMsg(next, 0x00008090), MMSYSERR_INVALPARAM);
    EXPECT_EQ(state_.received, (Bytes{0x90, 0x3C, 0x40, 0x90, 0x3E, 0x40}));
    EXPECT_EQ(service_.Close(next), MMSYSERR_NOERROR);
}

// Each thread sends its own numbered run; the link must see one queue call at a time and every
// message once, each thread's in its order.
TEST_F(TransportServiceTest, ShortAndLongMessagesFromSeveralThreadsReachTheLinkOneCallAtATime) {
    const HMIDIOUT handle = OpenOrFail();
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The status byte carries the thread and the key carries the running number modulo
                // 128. Thread 2 at i = 130 sends 92 02 00.
                const DWORD message = (0x90u + static_cast<DWORD>(t)) | static_cast<DWORD>(i % 128) << 8;
                if (service_.ShortMsg(handle, message) != MMSYSERR_NOERROR)
                    ++failures;
            }
        });
    }
    // A long message now and then takes the long way on the same handle meanwhile.
    Message message({0xF0, 0x01, 0xF7});
    service_.PrepareHeader(handle, &message.header, kMidiHdrSize);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(service_.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
        // Completed at once, because the same header can't be queued again while it is still
        // pending.
        state_.Complete(MMSYSERR_NOERROR, 3);
    }
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(state_.overlappingQueueCalls.load());
    std::vector<int> next(kThreads, 0);
    std::size_t longBytes = 0;
    // Every message here is three bytes long, and each is added whole under the mutex, so the
    // record can be read in steps of three.
    for (std::size_t at = 0; at + 2 < state_.received.size(); at += 3) {
        const std::uint8_t status = state_.received[at];
        if (status == 0xF0) {
            longBytes += 3;
            continue;
        }
        const int thread = status - 0x90;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << "at byte " << at;
        // The key must be the thread's next number. A lost, doubled or swapped message breaks the
        // sequence, and a gap of exactly 128, which the key can't show, is caught by the totals
        // below.
        EXPECT_EQ(state_.received[at + 1], next[thread] % 128) << "thread " << thread;
        ++next[thread];
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
    EXPECT_EQ(longBytes, 50u * 3);
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
}

// A caller may close a handle while another thread still sends to it: what was taken before the
// close went, what comes after is refused, and nothing touches the closed link.
TEST(TransportService, ACloseWhileAnotherThreadSendsToTheHandleLosesNothingTakenAndRefusesTheRest) {
    // Where the close falls among the sender's calls is up to the scheduler, so many rounds with a
    // fresh service give different timings a chance.
    for (int round = 0; round < 50; ++round) {
        Destinations state;
        TransportService service(
            std::make_unique<StandInTransport>(state, std::vector<Destination>{{"one", "@1", 0}}), Pacing{});
        HMIDIOUT handle = 0;
        ASSERT_EQ(service.Open(&handle, 0), MMSYSERR_NOERROR);
        std::atomic<std::size_t> taken{0};
        std::atomic<MMRESULT> last{MMSYSERR_NOERROR};
        std::thread sender([&] {
            // Runs until a call is refused. The close is what brings that refusal, so a close that
            // did not stop later messages would leave this thread running for ever.
            for (;;) {
                const MMRESULT result = service.ShortMsg(handle, 0x00403C90);
                if (result != MMSYSERR_NOERROR) {
                    last = result;
                    return;
                }
                ++taken;
            }
        });
        // Lets at least 100 messages through first, so that the close meets a sender in full flow
        // and not one that is just starting.
        while (taken.load() < 100)
            std::this_thread::yield();
        ASSERT_EQ(service.Close(handle), MMSYSERR_NOERROR);
        // The join comes before taken is read: the sender may have had a message accepted and not
        // yet have counted it when Close returned.
        sender.join();
        EXPECT_EQ(last.load(), MMSYSERR_INVALHANDLE);
        std::lock_guard lock(state.mutex);
        // Three bytes for each call that reported success. More would mean that a refused message
        // was sent, fewer that an accepted one was lost.
        EXPECT_EQ(state.received.size(), 3 * taken.load()) << "round " << round;
        EXPECT_EQ(state.closes, 1);
    }
}

TEST(TransportService, GoingAwayResetsAndClosesWhatIsStillOpen) {
    Destinations state;
    // Declared outside the inner block because the service's destructor still writes to this
    // header.
    Message message({0xF0, 0x01, 0xF7});
    {
        TransportService service(
            std::make_unique<StandInTransport>(state, std::vector<Destination>{{"one", "@1", 0}}), Pacing{});
        HMIDIOUT handle = 0;
        ASSERT_EQ(service.Open(&handle, 0), MMSYSERR_NOERROR);
        service.PrepareHeader(handle, &message.header, kMidiHdrSize);
        ASSERT_EQ(service.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(state.resets, 1);
    EXPECT_EQ(state.closes, 1);
    EXPECT_EQ(message.header.dwResult.load(), kResetResult);
    EXPECT_NE(message.Flags() & MHDR_DONE, 0u);
}

}  // namespace
}  // namespace zepo::midi
