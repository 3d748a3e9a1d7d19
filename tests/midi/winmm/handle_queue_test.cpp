// The WinMM handle queue over a driver of the tests' own, which keeps every header it is handed
// and finishes it when the test says (or at once): what reaches the driver, in which headers
// and in which order, and what a Reset and a vanished device leave behind.
#include "midi/winmm/handle_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "midi/output/records.h"

namespace zepo::midi::winmm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// What the driver was handed: short messages and headers, in order.
struct Handed {
    bool isLong = false;
    DWORD message = 0;
    Bytes bytes;
    Clock::time_point at;
};

struct DriverState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Handed> handed;
    bool inFlight = false;
    bool done = false;
    bool finishAtOnce = true;
    bool honoursReset = true;
    int resets = 0;
    MMRESULT shortAnswer = MMSYSERR_NOERROR;
    MMRESULT longAnswer = MMSYSERR_NOERROR;

    void FinishHeader() {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
    // Looks every millisecond, for at most 10 s: `condition` may read the queue's records too.
    bool WaitUntil(const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::unique_lock lock(mutex);
        while (!condition()) {
            if (Clock::now() > deadline) {
                return false;
            }
            changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
};

class RecordingDriver final : public DriverPort {
  public:
    explicit RecordingDriver(std::shared_ptr<DriverState> state) : state_(std::move(state)) {}

    MMRESULT ShortMsg(DWORD message) override {
        std::lock_guard lock(state_->mutex);
        if (state_->shortAnswer == MMSYSERR_NOERROR) {
            state_->handed.push_back({false, message, {}, Clock::now()});
        }
        return state_->shortAnswer;
    }
    MMRESULT StartLong(const char* data, DWORD length) override {
        std::lock_guard lock(state_->mutex);
        if (state_->longAnswer != MMSYSERR_NOERROR) {
            return state_->longAnswer;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        state_->handed.push_back({true, 0, Bytes(bytes, bytes + length), Clock::now()});
        state_->inFlight = true;
        state_->done = state_->finishAtOnce;
        state_->changed.notify_all();
        return MMSYSERR_NOERROR;
    }
    bool LongDone(std::chrono::milliseconds limit) override {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [this] { return state_->done; });
    }
    MMRESULT EndLong() override {
        std::lock_guard lock(state_->mutex);
        state_->inFlight = false;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Reset() override {
        std::lock_guard lock(state_->mutex);
        ++state_->resets;
        if (state_->honoursReset) {
            state_->done = true;
        }
        state_->changed.notify_all();
        return MMSYSERR_NOERROR;
    }
    std::string ErrorText(MMRESULT result) override { return "driver error " + std::to_string(result); }

  private:
    std::shared_ptr<DriverState> state_;
};

// A long message of `length` bytes, F0 ... F7, every value in between.
struct LongMessage {
    explicit LongMessage(std::size_t length) : bytes(length) {
        for (std::size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<std::uint8_t>(i % 0x80);
        }
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        header.lpData = reinterpret_cast<char*>(bytes.data());
        header.dwBufferLength = static_cast<DWORD>(length);
        header.dwBytesRecorded = static_cast<DWORD>(length);
        MarkQueued(header);
    }
    bool Done() const { return (header.dwFlags.load() & MHDR_DONE) != 0; }
    Bytes bytes;
    MIDIHDR header;
};

ShortMessageBytes NoteOn() {
    return EncodeShortMessage(0x00603C90);
}

Pacing ChosenPacing(std::size_t chunk, std::uint32_t rate) {
    Pacing pacing{chunk, rate};
    pacing.chunkChosen = true;
    pacing.rateChosen = true;
    return pacing;
}

class WinmmQueue : public ::testing::Test {
  protected:
    std::unique_ptr<HandleQueue> Queue(const Pacing& pacing = Pacing{}) {
        return std::make_unique<HandleQueue>(std::make_unique<RecordingDriver>(driver), pacing);
    }
    std::vector<Handed> HandedSoFar() {
        std::lock_guard lock(driver->mutex);
        return driver->handed;
    }
    std::shared_ptr<DriverState> driver = std::make_shared<DriverState>();
};

// WinMM drivers pace themselves: with nothing chosen, the firmware message is one header.
TEST_F(WinmmQueue, AWholeMessageIsOneHeaderUnlessPacingWasChosen) {
    auto queue = Queue();
    LongMessage firmware(25419);
    ASSERT_EQ(queue->QueueLong(firmware.header).kind, QueueResult::Kind::Taken);
    ASSERT_TRUE(driver->WaitUntil([&] { return firmware.Done(); }));
    EXPECT_EQ(firmware.header.dwResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(firmware.header.dwOffset.load(), 25419u);
    const std::vector<Handed> handed = HandedSoFar();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].bytes, firmware.bytes);
    EXPECT_TRUE(queue->Drained());
    queue->Close();
    EXPECT_EQ(driver->resets, 0);
}

// Chosen settings: consecutive chunks, one header each, together the message, each leaving
// its share of the rate (256 bytes at 16,000 bytes/s: 16 ms) after the driver's done.
TEST_F(WinmmQueue, ChosenPacingSendsChunksSpacedByTheRate) {
    auto queue = Queue(ChosenPacing(256, 16000));
    LongMessage message(1000);
    ASSERT_EQ(queue->QueueLong(message.header).kind, QueueResult::Kind::Taken);
    ASSERT_TRUE(driver->WaitUntil([&] { return message.Done(); }));
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
    const std::vector<Handed> handed = HandedSoFar();
    ASSERT_EQ(handed.size(), 4u);
    Bytes joined;
    for (std::size_t i = 0; i < handed.size(); ++i) {
        EXPECT_EQ(handed[i].bytes.size(), i < 3 ? 256u : 232u);
        joined.insert(joined.end(), handed[i].bytes.begin(), handed[i].bytes.end());
        if (i > 0) {
            EXPECT_GE(handed[i].at - handed[i - 1].at, std::chrono::milliseconds(16));
        }
    }
    EXPECT_EQ(joined, message.bytes);
}

// A short message sent after a long one waits for it (Full, so the service waits for room)
// instead of landing in the middle of the System Exclusive message.
TEST_F(WinmmQueue, AShortMessageNeverOvertakesALongOne) {
    driver->finishAtOnce = false;
    auto queue = Queue();
    LongMessage message(64);
    ASSERT_EQ(queue->QueueLong(message.header).kind, QueueResult::Kind::Taken);
    ASSERT_TRUE(driver->WaitUntil([&] { return driver->inFlight; }));
    EXPECT_EQ(queue->QueueShort(NoteOn()).kind, QueueResult::Kind::Full);
    EXPECT_FALSE(queue->Drained());
    EXPECT_EQ(queue->PendingLongBytes(), 64u);
    driver->FinishHeader();
    ASSERT_TRUE(driver->WaitUntil([&] { return message.Done(); }));
    EXPECT_EQ(queue->QueueShort(NoteOn()).kind, QueueResult::Kind::Taken);
    const std::vector<Handed> handed = HandedSoFar();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_TRUE(handed[0].isLong);
    EXPECT_EQ(handed[1].message, 0x00603C90u);
    EXPECT_EQ(queue->PendingLongBytes(), 0u);
}

TEST_F(WinmmQueue, TheDriversShortAnswersPassThrough) {
    auto queue = Queue();
    driver->shortAnswer = MIDIERR_NOTREADY;  // busy: the service waits and tries again
    EXPECT_EQ(queue->QueueShort(NoteOn()).kind, QueueResult::Kind::Full);
    driver->shortAnswer = MMSYSERR_INVALPARAM;
    const QueueResult refused = queue->QueueShort(NoteOn());
    EXPECT_EQ(refused.kind, QueueResult::Kind::Refused);
    EXPECT_EQ(refused.refusal.code, MMSYSERR_INVALPARAM);
    EXPECT_NE(refused.refusal.text.find("driver error 11"), std::string::npos) << refused.refusal.text;
    EXPECT_FALSE(queue->Lost());
}

// A Reset gives back the header the driver holds and the one waiting behind it, both with
// the reset's result; the driver is reset once. With nothing in flight, no midiOutReset:
// it would send every channel its notes off.
TEST_F(WinmmQueue, ResetGivesEveryHeaderBackAndAnIdleCloseResetsNothing) {
    driver->finishAtOnce = false;
    auto queue = Queue();
    LongMessage first(100);
    LongMessage second(200);
    queue->QueueLong(first.header);
    queue->QueueLong(second.header);
    ASSERT_TRUE(driver->WaitUntil([&] { return driver->inFlight; }));
    EXPECT_FALSE(queue->Reset());
    EXPECT_TRUE(first.Done());
    EXPECT_TRUE(second.Done());
    EXPECT_EQ(first.header.dwResult.load(), kResetResult);
    EXPECT_EQ(second.header.dwResult.load(), kResetResult);
    EXPECT_TRUE(queue->Drained());
    EXPECT_EQ(driver->resets, 1);
    EXPECT_EQ(HandedSoFar().size(), 1u);  // the second never reached the driver

    auto idle = Queue();
    idle->QueueShort(NoteOn());
    idle->Close();
    EXPECT_EQ(driver->resets, 1);
}

TEST_F(WinmmQueue, AVanishedDeviceRefusesEverythingAfter) {
    auto queue = Queue();
    driver->longAnswer = MMSYSERR_NODRIVER;
    LongMessage message(32);
    queue->QueueLong(message.header);
    ASSERT_TRUE(driver->WaitUntil([&] { return message.Done(); }));
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NODRIVER);
    const Failure lost = queue->Lost();
    EXPECT_EQ(lost.code, MMSYSERR_NODRIVER);
    EXPECT_EQ(queue->QueueShort(NoteOn()).kind, QueueResult::Kind::Refused);
    LongMessage later(32);
    EXPECT_EQ(queue->QueueLong(later.header).kind, QueueResult::Kind::Refused);
}

// A driver that keeps its header after midiOutReset is given up within a bound, and the link
// is of no further use.
TEST_F(WinmmQueue, ADriverThatKeepsItsHeaderIsGivenUpWithinABound) {
    driver->finishAtOnce = false;
    driver->honoursReset = false;
    auto queue = Queue();
    LongMessage message(50);
    queue->QueueLong(message.header);
    ASSERT_TRUE(driver->WaitUntil([&] { return driver->inFlight; }));
    const Failure failure = queue->Reset();
    EXPECT_TRUE(failure);
    ASSERT_TRUE(driver->WaitUntil([&] { return message.Done(); }));
    EXPECT_NE(message.header.dwResult.load(), MMSYSERR_NOERROR);
    EXPECT_TRUE(queue->Lost());
}

}  // namespace
}  // namespace zepo::midi::winmm
