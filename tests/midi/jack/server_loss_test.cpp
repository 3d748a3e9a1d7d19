// Servers that vanish or were never there: errors within the bounded wait, nothing left
// open, nobody hangs, and a server started later is used again. Each test kills a private
// server of its own, never the runner's.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "midi/jack/connection.h"
#include "midi/send.h"
#include "tests/midi/jack/fixture.h"

namespace zepo::midi::jack {
namespace {

using namespace std::chrono_literals;
using test::Milliseconds;
using test::PrivateJackServer;

// Servers end by SIGTERM. SIGKILL is left out on purpose: a server killed that way leaves
// the JACK metadata database every server and client of the user shares (/dev/shm/jack_db-UID)
// in a state that makes other clients fail to open or crash, the test runner's server's too.
constexpr int kStopSignal = SIGTERM;

class JackServerLoss : public ::testing::Test {
  protected:
    // Stops the server and waits until our receiver and the service have had its notice
    // (each client gets its own, a few milliseconds apart).
    void StopServer() {
        ASSERT_TRUE(server_->Stop(kStopSignal));
        ASSERT_TRUE(receiver_->WaitForServerGone(Milliseconds(5000)));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (service_->GetNumDevs() != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the service never saw the server go";
            std::this_thread::sleep_for(1ms);
        }
    }

    void SetUp() override {
        if (const std::string why = test::OnlyOnJackd("a server of its own to stop and start again");
            !why.empty())
            GTEST_SKIP() << why;
        std::string error;
        server_ = PrivateJackServer::Start(error);
        ASSERT_NE(server_, nullptr) << error;
        receiver_ = test::JackReceiver::Open(server_->Name(), "receiver", error);
        ASSERT_NE(receiver_, nullptr) << error;
        JackOptions options;
        options.serverName = server_->Name();
        service_ = CreateWithOptions(error, options);
        ASSERT_NE(service_, nullptr) << error;
        deviceId_ = DeviceIdOf(*service_, receiver_->PortName());
        ASSERT_NE(deviceId_, kNoDevice);
    }

    std::unique_ptr<PrivateJackServer> server_;
    std::unique_ptr<test::JackReceiver> receiver_;
    std::unique_ptr<OutputService> service_;
    UINT deviceId_ = kNoDevice;
    RecordingBoxes boxes_;
};

TEST_F(JackServerLoss, InTheMiddleOfTheFirmwareMessageTheSenderGetsAnErrorInTime) {
    const std::vector<std::uint8_t> message = FirmwareLikeMessage();
    const auto limit = WaitLimitFor(*service_, message.size());
    const auto start = std::chrono::steady_clock::now();
    auto sending = std::async(std::launch::async, [&] {
        return SendLongMessage(*service_, boxes_, deviceId_, message.data(),
                               static_cast<DWORD>(message.size()));
    });
    ASSERT_TRUE(receiver_->WaitForBytes(2048, Milliseconds(5000)));
    ASSERT_TRUE(server_->Stop(kStopSignal));
    ASSERT_EQ(sending.wait_for(limit + 2s), std::future_status::ready) << "the sender hangs";
    const SendOutcome outcome = sending.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit);
    EXPECT_EQ(outcome.status, SendStatus::Failed);
    EXPECT_EQ(outcome.code, MMSYSERR_NODRIVER);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, MidiErrorText(MMSYSERR_NODRIVER));
    EXPECT_LT(receiver_->ByteCount(), message.size());

    // Nothing usable is left: no devices, opens fail at once with the reason.
    ASSERT_TRUE(receiver_->WaitForServerGone(Milliseconds(5000)));
    const auto afterwards = std::chrono::steady_clock::now();
    EXPECT_EQ(service_->GetNumDevs(), 0u);
    HMIDIOUT handle = 0;
    EXPECT_EQ(service_->Open(&handle, deviceId_), MMSYSERR_BADDEVICEID);
    EXPECT_NE(service_->LastErrorText(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - afterwards, 1s);
}

TEST_F(JackServerLoss, ANewServerLaterWorksWithTheSameService) {
    const std::string name = server_->Name();
    ASSERT_NO_FATAL_FAILURE(StopServer());

    std::string error;
    PrivateJackServer::Settings settings;
    settings.name = name;
    server_ = PrivateJackServer::Start(error, settings);
    ASSERT_NE(server_, nullptr) << error;
    receiver_ = test::JackReceiver::Open(name, "receiver", error);
    ASSERT_NE(receiver_, nullptr) << error;
    const UINT id = DeviceIdOf(*service_, receiver_->PortName());
    ASSERT_NE(id, kNoDevice);
    std::size_t firstEvent = 0;
    const Delivery delivery = RepeatAfterXruns(
        *service_,
        [&](MessageBoxes& boxes) { return SendCommandFrame(*service_, boxes, id, kRfOnFrame.data(), 11); },
        [&] { firstEvent = receiver_->EventCount(); });
    EXPECT_EQ(delivery.outcome.status, SendStatus::Sent) << delivery.lastError;
    ASSERT_TRUE(receiver_->WaitForEvents(firstEvent + 1, Milliseconds(5000)));
    EXPECT_EQ(receiver_->BytesSince(firstEvent), kRfOnFrame);
}

TEST_F(JackServerLoss, AnOpenHandleAnswersErrorsAndClosesAtOnce) {
    HMIDIOUT handle = 0;
    ASSERT_EQ(service_->Open(&handle, deviceId_), MMSYSERR_NOERROR);
    ASSERT_NO_FATAL_FAILURE(StopServer());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service_->ShortMsg(handle, 0xFE), MMSYSERR_NODRIVER);
    std::vector<std::uint8_t> message = FirmwareLikeMessage(11);
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(message.data());
    header.dwBufferLength = 11;
    ASSERT_EQ(service_->PrepareHeader(handle, &header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service_->LongMsg(handle, &header, kMidiHdrSize), MMSYSERR_NODRIVER);
    EXPECT_EQ(header.dwFlags.load() & MHDR_INQUEUE, 0u);
    EXPECT_EQ(service_->UnprepareHeader(handle, &header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service_->Reset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(service_->Close(handle), MMSYSERR_NOERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// What the process writes on stderr (fd 2) while it lives.
class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        Restore();
        std::fclose(file_);
    }
    std::string Text() {
        Restore();
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

  private:
    void Restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};
// A server that runs no cycles: short messages queued when the handle closes were not handed
// on in time, and the close says so instead of passing them for sent. (Once the server runs
// again some may still go before the port leaves; the close cannot know, so it fails.)
TEST_F(JackServerLoss, ACloseWithShortMessagesNeverHandedOnFails) {
    HMIDIOUT handle = 0;
    ASSERT_EQ(service_->Open(&handle, deviceId_), MMSYSERR_NOERROR);
    server_->Pause();
    // Resumed after the close has given up on the server; its port goes once it answers.
    auto resume = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(3s);
        server_->Resume();
    });
    for (DWORD note = 0; note < 10; ++note) {
        ASSERT_EQ(service_->ShortMsg(handle, 0x400090u | note << 8), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(service_->Close(handle), MIDIERR_NOTREADY);
    EXPECT_NE(service_->LastErrorText().find("closed with short messages unsent"), std::string::npos)
        << service_->LastErrorText();
    resume.get();
    EXPECT_EQ(service_->Close(handle), MMSYSERR_INVALHANDLE) << "closed all the same";
    EXPECT_GT(service_->GetNumDevs(), 0u) << "the server runs again";
}

// SIGSTOP for the life of the object: the server stays running no cycles and answers no call
// until it is resumed, also when a check fails on the way.
class StoppedServer {
  public:
    explicit StoppedServer(const PrivateJackServer& server) : server_(server) { server_.Pause(); }
    ~StoppedServer() { Resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    void Resume() {
        if (stopped_)
            server_.Resume();
        stopped_ = false;
    }

  private:
    const PrivateJackServer& server_;
    bool stopped_ = true;
};

// Runs `call` on a thread of its own: false when it has not returned within `limit`, and then
// the server is resumed, so that it does.
template <typename Call>
bool ReturnsWithin(std::chrono::nanoseconds limit, StoppedServer& stopped, Call call) {
    auto running = std::async(std::launch::async, std::move(call));
    const bool inTime = running.wait_for(limit) == std::future_status::ready;
    if (!inTime)
        stopped.Resume();
    running.get();
    return inTime;
}

// A server that stops answering holds no call past its limit (the wait of a transfer, the
// listing, an open, a close), each says why, and once the server runs again the same service
// delivers what it is given, and nothing from the calls given up on.
TEST_F(JackServerLoss, AStoppedServerHoldsNoCallPastItsLimitAndOnceResumedAllWorksAgain) {
    const std::vector<std::uint8_t> message = FirmwareLikeMessage();
    const auto waitLimit = WaitLimitFor(*service_, message.size());
    const std::size_t firstEvent = receiver_->EventCount();
    auto sending = std::async(std::launch::async, [&] {
        return SendLongMessage(*service_, boxes_, deviceId_, message.data(),
                               static_cast<DWORD>(message.size()));
    });
    ASSERT_TRUE(receiver_->WaitForBytes(2048, Milliseconds(5000)));
    // Opened while the transfer goes, it leaves the device's port to the transfer (a second
    // writer there would fail it) and is closed while the server is stopped.
    HMIDIOUT earlier = 0;
    ASSERT_EQ(service_->Open(&earlier, deviceId_), MMSYSERR_NOERROR);
    StoppedServer stopped(*server_);
    ASSERT_EQ(sending.wait_for(waitLimit + 1s), std::future_status::ready)
        << "the sender waits for the server";
    EXPECT_EQ(sending.get().status, SendStatus::TimedOut);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, kTimedOutText);

    // Each behind the transfer's close, which the server holds.
    struct Call {
        const char* what;
        std::chrono::milliseconds limit;
        std::function<MMRESULT()> call;
        MMRESULT expected;
        bool saysWhy;
    };
    HMIDIOUT refused = 0;
    const Call calls[] = {
        {"open", kPortOpenLimit, [&] { return service_->Open(&refused, deviceId_); }, kNotAnsweringResult,
         true},
        {"close", kPortCloseLimit, [&] { return service_->Close(earlier); }, MMSYSERR_NOERROR, false},
        {"list", kListLimit, [&] { return service_->GetNumDevs() == 0 ? MMSYSERR_NOERROR : MMSYSERR_ERROR; },
         MMSYSERR_NOERROR, true},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.what);
        MMRESULT result = MMSYSERR_NOERROR;
        EXPECT_TRUE(ReturnsWithin(call.limit + 1s, stopped, [&] { result = call.call(); }));
        EXPECT_EQ(result, call.expected);
        if (call.saysWhy) {
            EXPECT_NE(service_->LastErrorText().find("did not answer within"), std::string::npos)
                << service_->LastErrorText();
        }
    }
    EXPECT_EQ(refused, 0u);
    stopped.Resume();

    // Running again: listed, opened, sent, and the receiver gets that frame alone.
    UINT id = kNoDevice;
    ASSERT_TRUE(test::WaitUntil(
        [&] { return (id = DeviceIdOf(*service_, receiver_->PortName())) != kNoDevice; }, Milliseconds(5000)))
        << service_->LastErrorText();
    std::size_t mark = 0;
    const Delivery delivery = RepeatAfterXruns(
        *service_,
        [&](MessageBoxes& boxes) { return SendCommandFrame(*service_, boxes, id, kRfOnFrame.data(), 11); },
        [&] { mark = receiver_->EventCount(); });
    EXPECT_EQ(delivery.outcome.status, SendStatus::Sent) << delivery.lastError;
    ASSERT_TRUE(receiver_->WaitForEvents(mark + 1, Milliseconds(5000)));
    EXPECT_EQ(receiver_->BytesSince(mark), kRfOnFrame);
    // Before it, the transfer's start and no more.
    std::vector<std::uint8_t> cutShort;
    const std::vector<test::ReceivedEvent> before = receiver_->EventsSince(firstEvent);
    for (std::size_t i = 0; i < mark - firstEvent; ++i)
        cutShort.insert(cutShort.end(), before[i].bytes.begin(), before[i].bytes.end());
    EXPECT_GE(cutShort.size(), 2048u);
    EXPECT_LT(cutShort.size(), message.size());
    EXPECT_TRUE(std::equal(cutShort.begin(), cutShort.end(), message.begin())) << "not the message's start";
}

// What the dialog and zepoctl do first: a service on a server stopped before they start is
// refused within the open's limit, with the reason; once the server answers, a new one works.
TEST_F(JackServerLoss, AServiceOnAStoppedServerIsRefusedInTimeWithTheReason) {
    JackOptions options;
    options.serverName = server_->Name();
    options.clientName = test::UniqueName("zepo-late");
    StoppedServer stopped(*server_);
    std::string reason;
    std::unique_ptr<OutputService> refused;
    EXPECT_TRUE(
        ReturnsWithin(kClientOpenLimit + 1s, stopped, [&] { refused = CreateWithOptions(reason, options); }));
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(reason, "JACK server not available: server \"" + server_->Name() +
                          "\" did not answer within 1000 ms (opening a client)");
    stopped.Resume();
    const std::unique_ptr<OutputService> later = CreateWithOptions(reason, options);
    ASSERT_NE(later, nullptr) << reason;
    EXPECT_NE(DeviceIdOf(*later, receiver_->PortName()), kNoDevice);
}

// Short messages sent while the server is stopped wait in the queue, and once it runs again
// they and every later one arrive, in order. (libjack's frame time is off by seconds for a
// while after such a stop: messages stamped with it were held, and every one behind them.)
// The cycle the stop hits is the server's: it may lose or repeat it, and then reports xruns.
TEST_F(JackServerLoss, ShortMessagesSentAcrossAStopAllArriveInOrderOnceItRunsAgain) {
    constexpr int kMessages = 1500;
    constexpr int kAtTheStop = 2;  // messages either side of the stop that share its cycles
    // Message i: note i / 127 with velocity i % 127 + 1, so every message is told apart.
    const auto indexOf = [](const std::vector<std::uint8_t>& bytes) {
        return bytes.size() == 3 && bytes[0] == 0x90 && bytes[2] > 0 ? bytes[1] * 127 + bytes[2] - 1 : -1;
    };
    HMIDIOUT handle = 0;
    ASSERT_EQ(service_->Open(&handle, deviceId_), MMSYSERR_NOERROR);
    const std::size_t first = receiver_->EventCount();
    std::atomic<int> sent{0};
    auto sending = std::async(std::launch::async, [&] {
        for (int i = 0; i < kMessages; ++i) {
            const auto note = static_cast<DWORD>(i / 127);
            const auto velocity = static_cast<DWORD>(i % 127 + 1);
            if (service_->ShortMsg(handle, 0x90u | note << 8 | velocity << 16) != MMSYSERR_NOERROR)
                return service_->LastErrorText();
            sent = i + 1;
            std::this_thread::sleep_for(10ms);
        }
        return std::string();
    });
    ASSERT_TRUE(receiver_->WaitForEvents(first + 50, Milliseconds(5000)));
    int sentAtTheStop = 0;
    {
        StoppedServer stopped(*server_);
        sentAtTheStop = sent.load();
        std::this_thread::sleep_for(10s);
    }
    ASSERT_EQ(sending.wait_for(20s), std::future_status::ready) << "the sender waits";
    EXPECT_EQ(sending.get(), "");
    ASSERT_EQ(sent.load(), kMessages);
    // The last one arrives soon after it was sent, and with it everything before it.
    const auto lastArrived = [&] {
        const std::vector<test::ReceivedEvent> events = receiver_->EventsSince(first);
        return !events.empty() && indexOf(events.back().bytes) == kMessages - 1;
    };
    EXPECT_TRUE(test::WaitUntil(lastArrived, Milliseconds(5000)))
        << receiver_->EventCount() - first << " events of " << kMessages << " messages arrived";
    std::vector<int> outside;
    int atTheStop = 0;
    for (const test::ReceivedEvent& event : receiver_->EventsSince(first)) {
        const int index = indexOf(event.bytes);
        if (index >= sentAtTheStop - kAtTheStop && index <= sentAtTheStop + kAtTheStop)
            ++atTheStop;
        else
            outside.push_back(index);
    }
    std::vector<int> expected;
    for (int i = 0; i < kMessages; ++i) {
        if (i < sentAtTheStop - kAtTheStop || i > sentAtTheStop + kAtTheStop)
            expected.push_back(i);
    }
    EXPECT_EQ(outside, expected) << "every message once and in order, but those at the stop";
    if (atTheStop != 2 * kAtTheStop + 1) {
        EXPECT_GT(receiver_->XrunCount(), 0) << atTheStop << " of the messages at the stop arrived";
    }
    EXPECT_FALSE(receiver_->Overflowed());
    EXPECT_EQ(service_->Close(handle), MMSYSERR_NOERROR) << service_->LastErrorText();
}

TEST(JackWithoutServer, CreateAnswersNullAndTheReasonAtOnceWithLibjacksWordsAndNoChatter) {
    if (const std::string why = test::OnlyOnJackd("a server name that no server answers to"); !why.empty())
        GTEST_SKIP() << why;
    JackOptions options;
    options.serverName = test::UniqueName("zepo-nobody-here");
    StderrCapture stderrText;
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    std::unique_ptr<OutputService> service = CreateWithOptions(reason, options);
    // A hang guard, not a benchmark: without JackNoStartServer this would take ~6 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(service, nullptr);
    EXPECT_NE(reason.find("JACK server not available"), std::string::npos) << reason;
    EXPECT_NE(reason.find(options.serverName), std::string::npos) << reason;
    EXPECT_NE(reason.find("(libjack: Cannot connect to server socket"), std::string::npos) << reason;
    EXPECT_EQ(stderrText.Text(), "");
}

TEST(JackWithoutServer, PacingFromTheCallerIsChecked) {
    std::string reason;
    EXPECT_EQ(Create(Pacing{0, 16000}, reason), nullptr);
    EXPECT_NE(reason.find("chunk"), std::string::npos) << reason;
}

}  // namespace
}  // namespace zepo::midi::jack
