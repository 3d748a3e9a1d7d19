// The service every backend runs, over a transport of the test's own whose destination
// records what reached it: the rules of the service as callers see them, and what the
// transport was handed.
#include "midi/output/transport_service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace zepo::midi {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// What one destination received and how its link behaves, as the test sets it.
struct Destinations {
    std::mutex mutex;
    Bytes received;
    std::vector<MIDIHDR*> pending;  // long messages taken and not yet completed
    bool full = false;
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
        MIDIHDR& header = *pending.front();
        pending.erase(pending.begin());
        received.insert(received.end(), header.lpData, header.lpData + handedOn);
        header.dwOffset = handedOn;
        CompleteHeader(header, result);
    }
};

class StandInLink final : public Link {
  public:
    explicit StandInLink(Destinations& state) : state_(state) {}
    QueueResult QueueShort(const ShortMessageBytes& wire) override {
        std::lock_guard lock(state_.mutex);
        if (state_.full)
            return QueueResult::Full();
        state_.received.insert(state_.received.end(), wire.bytes.begin(), wire.bytes.begin() + wire.size);
        return QueueResult::Taken();
    }
    QueueResult QueueLong(MIDIHDR& header) override {
        std::lock_guard lock(state_.mutex);
        if (state_.refuseLong)
            return QueueResult::Refused(state_.refuseLong);
        if (state_.full)
            return QueueResult::Full();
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
        return std::exchange(state_.failureText, {});
    }
    Failure Reset() override {
        std::lock_guard lock(state_.mutex);
        ++state_.resets;
        if (state_.resetFailure)
            return state_.resetFailure;
        for (MIDIHDR* header : state_.pending)
            CompleteHeader(*header, kResetResult);
        state_.pending.clear();
        return {};
    }
    void Close() override {
        std::lock_guard lock(state_.mutex);
        ++state_.closes;
    }

  private:
    Destinations& state_;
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
        opened.push_back(destination.address);
        if (state_.refuseOpen) {
            failure = state_.refuseOpen;
            return nullptr;
        }
        return std::make_unique<StandInLink>(state_);
    }
    Budget Overhead(std::size_t bytes) const override { return 1ms * static_cast<Budget::rep>(bytes); }

    std::vector<std::string> opened;

  private:
    static constexpr TransportWords kWords{"the stand-in", "stand-in port", "stand-in",
                                           "the stand-in sender"};
    Destinations& state_;
    std::vector<Destination> listed_;
    std::optional<Destination> mapper_;
};

constexpr ServiceLimits kShortLimits{30ms, 30ms, 100us};

struct Message {
    explicit Message(Bytes data) : bytes(std::move(data)) {
        header.lpData = reinterpret_cast<char*>(bytes.data());
        header.dwBufferLength = static_cast<DWORD>(bytes.size());
        header.dwFlags = MHDR_ISSTRM;
    }
    DWORD Flags() const { return header.dwFlags.load(); }
    Bytes bytes;
    MIDIHDR header;
};

class TransportServiceTest : public ::testing::Test {
  protected:
    explicit TransportServiceTest(std::vector<Destination> listed = {{"one", "@1", 0}, {"two", "@2", 0}})
        : transport_(new StandInTransport(state_, std::move(listed))),
          service_(std::unique_ptr<Transport>(transport_), Pacing{}, kShortLimits) {}

    HMIDIOUT OpenOrFail(UINT id = 0) {
        HMIDIOUT handle = 0;
        EXPECT_EQ(service_.Open(&handle, id), MMSYSERR_NOERROR);
        return handle;
    }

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
    EXPECT_EQ(service_.ShortMsg(first, 0x00403C90), MMSYSERR_INVALHANDLE);
    EXPECT_TRUE(state_.received.empty());
    ASSERT_EQ(service_.Close(second), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, RefusesTheMapperAndIdsPastTheListInTheTransportsWords) {
    HMIDIOUT handle = 77;
    EXPECT_EQ(service_.Open(&handle, MIDI_MAPPER), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(service_.LastErrorText(), "the stand-in has no MIDI mapper");
    MIDIOUTCAPSA caps;
    EXPECT_EQ(service_.GetDevCaps(2, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(service_.LastErrorText(), "no such stand-in port");
    EXPECT_TRUE(transport_->opened.empty());
}

TEST(TransportService, OpensTheMapperOfATransportThatHasOneAndPassesOnUnreadableCapabilities) {
    Destinations state;
    auto* transport = new StandInTransport(state, {{"one", "@1", 0}, {"broken", "@2", MMSYSERR_NOMEM}},
                                           Destination{"mapper", "@mapper", 0});
    TransportService service(std::unique_ptr<Transport>(transport), Pacing{}, kShortLimits);
    MIDIOUTCAPSA caps;
    EXPECT_EQ(service.GetNumDevs(), 2u);
    EXPECT_EQ(service.GetDevCaps(1, &caps, sizeof caps), MMSYSERR_NOMEM);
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
    state_.Complete(MMSYSERR_NODRIVER, 2);
    ASSERT_EQ(message.Flags(), MHDR_ISSTRM | MHDR_PREPARED | MHDR_DONE);
    ASSERT_EQ(message.header.dwResult.load(), MMSYSERR_NODRIVER);

    ASSERT_EQ(service_.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(message.Flags(), MHDR_ISSTRM | MHDR_PREPARED | MHDR_INQUEUE) << "queued, not done";
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(message.header.dwOffset.load(), 0u);
    EXPECT_EQ(service_.UnprepareHeader(handle, &message.header, kMidiHdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service_.Close(handle), MIDIERR_STILLPLAYING);
    state_.Complete(MMSYSERR_NOERROR, 5);
    EXPECT_EQ(service_.UnprepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(state_.received, (Bytes{0xF0, 1, 0xF0, 1, 2, 3, 0xF7}));
}

TEST_F(TransportServiceTest, ALongMessageTheTransportRefusesIsNotLeftQueued) {
    const HMIDIOUT handle = OpenOrFail();
    state_.refuseLong = {MIDIERR_NOTREADY, "the driver is busy"};
    Message message({0xF0, 0x01, 0xF7});
    service_.PrepareHeader(handle, &message.header, kMidiHdrSize);
    EXPECT_EQ(service_.LongMsg(handle, &message.header, kMidiHdrSize), MIDIERR_NOTREADY);
    EXPECT_EQ(service_.LastErrorText(), "the driver is busy");
    EXPECT_EQ(message.Flags() & (MHDR_INQUEUE | MHDR_DONE), 0u);
    EXPECT_EQ(service_.UnprepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, AFullQueueMakesTheSenderWaitThenRefusesWithoutTakingIt) {
    const HMIDIOUT handle = OpenOrFail();
    state_.full = true;
    EXPECT_EQ(service_.ShortMsg(handle, 0x00403C90), MIDIERR_NOTREADY);
    EXPECT_EQ(service_.LastErrorText(), "stand-in queue stays full");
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
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NODRIVER);
    EXPECT_EQ(service_.LastErrorText(), "closed with short messages unsent: server gone");
    EXPECT_EQ(state_.closes, 1);
}

TEST_F(TransportServiceTest, ACloseWhileShortMessagesStayQueuedFailsAndStillLetsGo) {
    const HMIDIOUT handle = OpenOrFail();
    state_.full = true;  // not drained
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
    EXPECT_EQ(message.Flags() & (MHDR_INQUEUE | MHDR_DONE), MHDR_DONE);
    EXPECT_EQ(message.header.dwResult.load(), kResetResult);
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
    EXPECT_EQ(service_.LastErrorText(), "no such stand-in port");
    EXPECT_EQ(service_.ShortMsg(handle, 0x00000001), MMSYSERR_INVALPARAM);
    EXPECT_EQ(service_.LastErrorText(), "not a well-formed short message");
    EXPECT_EQ(service_.Close(handle), MMSYSERR_NOERROR);
}

TEST_F(TransportServiceTest, TheBudgetIsThePacingsTimePlusTheTransportsOwn) {
    // 1,000 bytes at the default 16,000 bytes/s, plus the stand-in's 1 ms a byte.
    EXPECT_EQ(service_.TransferBudget(1000), 62500us + 1000ms);
}

TEST(TransportService, GoingAwayResetsAndClosesWhatIsStillOpen) {
    Destinations state;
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
