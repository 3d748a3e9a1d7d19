#include "midi/send.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "midi/memory/service.h"
#include "tests/midi/test_doubles.h"

namespace zepo::midi {
namespace {

using memory::Completion;
using memory::MemoryOutputService;
using test::ErrorBox;
using test::FakeClock;
using test::RecordingBoxes;
using test::ShownBox;
using test::SuccessBox;
using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// Eleven bytes, from 0xF0 to 0xF7, the bytes that begin and end a MIDI system exclusive message.
// Several tests pass the length 11 as a literal, and one counts on half of it being 5.
const Bytes kRfOn{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x6F, 0xF7};

// The header as the service sees it at preparation.
struct HeaderSeen {
    // Kept for comparing addresses only. The fields are copied because the header belongs to the
    // send and changes as soon as it is prepared and queued.
    const char* lpData = nullptr;
    DWORD dwBufferLength = 0, dwBytesRecorded = 0, dwFlags = 0, dwOffset = 0;
    DWORD_PTR dwUser = 0, reserved = 0;
    const MIDIHDR* lpNext = nullptr;
    // The reserved array folded into one answer: true if each of its elements was zero.
    bool dwReservedZero = false;
    UINT cbHeader = 0;
};

// Passes every call on to the memory service, noting the header at preparation.
class HeaderSpy final : public OutputService {
  public:
    explicit HeaderSpy(MemoryOutputService& inner) : inner_(inner) {}
    std::vector<HeaderSeen> seen;

    std::string_view Name() const override { return inner_.Name(); }
    UINT GetNumDevs() override { return inner_.GetNumDevs(); }
    MMRESULT GetDevCaps(UINT id, MIDIOUTCAPSA* caps, UINT cb) override {
        return inner_.GetDevCaps(id, caps, cb);
    }
    MMRESULT Open(HMIDIOUT* handle, UINT id) override { return inner_.Open(handle, id); }
    MMRESULT ShortMsg(HMIDIOUT handle, DWORD message) override { return inner_.ShortMsg(handle, message); }
    // Notes the header before passing it on, so the flags are those the sender set, without the
    // prepared flag the service adds.
    MMRESULT PrepareHeader(HMIDIOUT handle, MIDIHDR* h, UINT cb) override {
        bool reservedZero = true;
        for (const DWORD_PTR r : h->dwReserved)
            reservedZero = reservedZero && r == 0;
        // Filled by position, so the order here has to follow the order of the fields in
        // HeaderSeen.
        seen.push_back({h->lpData, h->dwBufferLength, h->dwBytesRecorded, h->dwFlags.load(),
                        h->dwOffset.load(), h->dwUser, h->reserved, h->lpNext, reservedZero, cb});
        return inner_.PrepareHeader(handle, h, cb);
    }
    MMRESULT LongMsg(HMIDIOUT handle, MIDIHDR* h, UINT cb) override { return inner_.LongMsg(handle, h, cb); }
    MMRESULT UnprepareHeader(HMIDIOUT handle, MIDIHDR* h, UINT cb) override {
        return inner_.UnprepareHeader(handle, h, cb);
    }
    MMRESULT Reset(HMIDIOUT handle) override { return inner_.Reset(handle); }
    MMRESULT Close(HMIDIOUT handle) override { return inner_.Close(handle); }
    Budget TransferBudget(std::size_t bytes) const override { return inner_.TransferBudget(bytes); }
    std::string LastErrorText() const override { return inner_.LastErrorText(); }

  private:
    // Not owned: the memory service has to outlive the spy.
    MemoryOutputService& inner_;
};

// One command sent through the memory service, and what the user saw.
class SendCommandFrameTest : public ::testing::Test {
  protected:
    // 256 devices give ids 0 to 255, so an id up to 255 is not refused for want of a device.
    MemoryOutputService service{Names(256, "ZEPO KQ")};
    RecordingBoxes boxes;
    FakeClock clock;

    SendCommandFrameTest() {
        // One sleep is one tick. Without this a completion set in ticks would make no progress,
        // and the send would run into its time limit.
        clock.onSleep = [this] { service.Tick(); };
    }
    SendOutcome Send(UINT deviceId, const Bytes& frame = kRfOn) {
        return SendCommandFrame(service, boxes, deviceId, frame.data(), static_cast<DWORD>(frame.size()),
                                clock);
    }
    // Runs after each test of the fixture, the failing sends included, so a handle left open or a
    // header left prepared on any path is noticed. It sees only the fixture's own service.
    void TearDown() override {
        EXPECT_EQ(service.OpenHandleCount(), 0);
        EXPECT_EQ(service.PreparedHeaderCount(), 0);
        EXPECT_EQ(service.BufferChangesWhileOwned(), 0);
    }
};

const Names kWholeSend{"Open", "PrepareHeader", "LongMsg", "UnprepareHeader", "Close"};

TEST_F(SendCommandFrameTest, SendsTheFrameWholeThenShowsTheSuccessBoxAfterTheClose) {
    // Runs while the box is up, so it sees the service as it is at that moment. It would check
    // nothing if no box came; the comparison of the shown boxes below makes sure that one did.
    boxes.whileShown = [this](const ShownBox&) {
        EXPECT_EQ(service.OpenHandleCount(), 0);
        EXPECT_EQ(service.CallNames().back(), "Close");
    };
    const Bytes frame = kRfOn;
    const SendOutcome outcome = Send(3, frame);
    EXPECT_EQ(outcome.status, SendStatus::Sent);
    EXPECT_EQ(outcome.code, MMSYSERR_NOERROR);
    EXPECT_EQ(service.CallNames(), kWholeSend);
    EXPECT_EQ(service.BytesSentTo(3), kRfOn);
    EXPECT_EQ(frame, kRfOn);  // the caller's bytes untouched
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownBox>{SuccessBox()}));
    EXPECT_EQ(clock.Sleeps(), 0);  // done within LongMsg: the wait ends at the first look
}

TEST_F(SendCommandFrameTest, FillsTheHeaderAsWinMmCallersDo) {
    HeaderSpy spy(service);
    const Bytes frame = kRfOn;
    SendCommandFrame(spy, boxes, 0, frame.data(), 11, clock);
    ASSERT_EQ(spy.seen.size(), 1u);
    const HeaderSeen& h = spy.seen[0];
    EXPECT_EQ(h.lpData, reinterpret_cast<const char*>(frame.data()));
    EXPECT_EQ(h.dwBufferLength, 11u);
    EXPECT_EQ(h.dwBytesRecorded, 11u);
    EXPECT_EQ(h.dwUser, 0u);
    EXPECT_EQ(h.dwFlags, MHDR_ISSTRM);
    EXPECT_EQ(h.lpNext, nullptr);
    EXPECT_EQ(h.reserved, 0u);
    EXPECT_EQ(h.dwOffset, 0u);
    EXPECT_TRUE(h.dwReservedZero);
    EXPECT_EQ(h.cbHeader, kMidiHdrSize);
}

// Goes around the limit of 255 on both sides. Id 200 is beyond the slots of the device name table
// and is still sent to: sending has a limit of its own.
TEST_F(SendCommandFrameTest, RefusesIdsAbove255WithoutOpeningAndTakesThoseUpTo255) {
    struct Case {
        UINT id;
        bool sent;
    };
    for (const Case c : {Case{0xFFFFFFFFu, false}, Case{256, false}, Case{200, true}, Case{255, true}}) {
        // A new service and new boxes for each case, so calls and texts do not add up. The
        // fixture's closing checks do not see this service, so the loop repeats two of them at its
        // end.
        MemoryOutputService fresh{Names(256, "ZEPO KQ")};
        RecordingBoxes shown;
        const SendOutcome outcome = SendCommandFrame(fresh, shown, c.id, kRfOn.data(), 11, clock);
        if (c.sent) {
            EXPECT_EQ(outcome.status, SendStatus::Sent) << c.id;
            EXPECT_EQ(fresh.CallNames(), kWholeSend) << c.id;
            EXPECT_EQ(fresh.BytesSentTo(c.id), kRfOn) << c.id;
            EXPECT_EQ(shown.Shown(), (std::vector<ShownBox>{SuccessBox()})) << c.id;
        } else {
            EXPECT_EQ(outcome.status, SendStatus::Failed) << c.id;
            EXPECT_EQ(outcome.code, MMSYSERR_BADDEVICEID) << c.id;
            // The empty call list shows that the id is refused before the service is asked for
            // anything.
            EXPECT_TRUE(fresh.CallNames().empty()) << c.id;
            EXPECT_EQ(shown.Shown(), (std::vector<ShownBox>{ErrorBox("device ID out of range!")})) << c.id;
        }
        EXPECT_EQ(fresh.OpenHandleCount(), 0) << c.id;
        EXPECT_EQ(fresh.PreparedHeaderCount(), 0) << c.id;
    }
}

TEST_F(SendCommandFrameTest, ReportsARefusedOpenAndSendsNothing) {
    service.RefuseOpen(MMSYSERR_ALLOCATED);
    const SendOutcome outcome = Send(0);
    EXPECT_EQ(outcome.status, SendStatus::Failed);
    EXPECT_EQ(outcome.code, MMSYSERR_ALLOCATED);
    // No Close follows a refused open, since there is no handle to close.
    EXPECT_EQ(service.CallNames(), (Names{"Open"}));
    EXPECT_TRUE(service.BytesSentTo(0).empty());
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownBox>{ErrorBox("device already allocated!")}));
}

// The box comes up before the cleanup here, while on success it comes after the close. Unpreparing
// and closing still follow, so the call list is the same as for a whole send.
TEST_F(SendCommandFrameTest, ReportsARefusedLongMessageWhileTheDeviceIsStillOpenThenClosesIt) {
    service.RefuseLongMessages(MIDIERR_NOTREADY);
    // Starts at -1, so a box that was not shown can be told from one shown with the device closed.
    int openWhileShown = -1;
    boxes.whileShown = [&](const ShownBox&) { openWhileShown = service.OpenHandleCount(); };
    const SendOutcome outcome = Send(0);
    EXPECT_EQ(outcome.status, SendStatus::Failed);
    EXPECT_EQ(outcome.code, MIDIERR_NOTREADY);
    EXPECT_EQ(openWhileShown, 1);
    EXPECT_EQ(service.CallNames(), kWholeSend);
    EXPECT_TRUE(service.BytesSentTo(0).empty());
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownBox>{ErrorBox("The hardware is busy with other data. ")}));
}

// The header is looked at before the first sleep and after each one. With three ticks needed that
// makes four looks and three sleeps, and the fourth look finds it done.
TEST_F(SendCommandFrameTest, WaitsForAHeaderTheServiceFinishesLater) {
    service.SetCompletion({.afterTicks = 3});
    EXPECT_EQ(Send(0).status, SendStatus::Sent);
    EXPECT_EQ(clock.Sleeps(), 3);
    EXPECT_EQ(clock.Elapsed(), 3 * kPollInterval);
    EXPECT_EQ(service.BytesSentTo(0), kRfOn);
    EXPECT_EQ(service.CallNames(), kWholeSend);
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownBox>{SuccessBox()}));
}

// Reset has to come before the rest of the cleanup, because the service refuses to unprepare a
// header that is still queued or to close its handle. The upper bound leaves ten poll intervals of
// slack.
TEST_F(SendCommandFrameTest, RecoversFromAHeaderThatIsNeverDone) {
    service.SetCompletion({.never = true});
    const SendOutcome outcome = Send(0);
    EXPECT_EQ(outcome.status, SendStatus::TimedOut);
    EXPECT_EQ(service.CallNames(),
              (Names{"Open", "PrepareHeader", "LongMsg", "Reset", "UnprepareHeader", "Close"}));
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownBox>{ErrorBox(kTimedOutText)}));
    EXPECT_GE(clock.Elapsed(), kWaitFloor);
    EXPECT_LT(clock.Elapsed(), kWaitFloor + 10 * kPollInterval);
}

// The header is marked done here too, so the send has to read its result before it reports
// success. Half of 11 bytes, rounded down, is 5.
TEST_F(SendCommandFrameTest, ReportsATransferTheServiceEndedWithAnError) {
    service.SetCompletion({.afterTicks = 2, .result = MMSYSERR_NODRIVER});
    const SendOutcome outcome = Send(0);
    EXPECT_EQ(outcome.status, SendStatus::Failed);
    EXPECT_EQ(outcome.code, MMSYSERR_NODRIVER);
    EXPECT_EQ(service.CallNames(), kWholeSend);
    EXPECT_EQ(service.BytesSentTo(0).size(), 5u);  // cut short: never reported as sent
    EXPECT_EQ(boxes.Shown(), (std::vector<ShownBox>{ErrorBox("no device driver present!")}));
}

TEST(SendLongMessage, ShowsNothingOnSuccessAndReportsProgressAtEveryLook) {
    MemoryOutputService service({"ZEPO KQ"});
    service.SetCompletion({.afterTicks = 4});
    RecordingBoxes boxes;
    FakeClock clock;
    clock.onSleep = [&] { service.Tick(); };
    const Bytes message(400, 0x55);
    std::vector<std::pair<DWORD, DWORD>> progress;
    const SendOutcome outcome =
        SendLongMessage(service, boxes, 0, message.data(), 400, clock, [&](DWORD handedOn, DWORD total) {
            progress.emplace_back(handedOn, total);
            return true;
        });
    EXPECT_EQ(outcome.status, SendStatus::Sent);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(progress, (std::vector<std::pair<DWORD, DWORD>>{
                            {0, 400}, {100, 400}, {200, 400}, {300, 400}, {400, 400}}));
    EXPECT_EQ(service.OpenHandleCount(), 0);
    EXPECT_EQ(service.PreparedHeaderCount(), 0);
}

// The caller stops a transfer half-way: the service gets the buffer back (Reset) before it is
// released, nothing stays open, no box is shown (the caller says what it did), and what went
// out is only the first part.
TEST(SendLongMessage, AProgressThatSaysStopAbandonsTheTransferAtOnce) {
    MemoryOutputService service({"ZEPO KQ"});
    service.SetCompletion({.afterTicks = 4});
    RecordingBoxes boxes;
    FakeClock clock;
    clock.onSleep = [&] { service.Tick(); };
    const Bytes message(400, 0x55);
    int looks = 0;
    const SendOutcome outcome = SendLongMessage(service, boxes, 0, message.data(), 400, clock,
                                                [&](DWORD, DWORD) { return ++looks < 3; });
    EXPECT_EQ(outcome.status, SendStatus::Abandoned);
    EXPECT_EQ(looks, 3) << "no look after the answer to stop";
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(service.BytesSentTo(0).size(), 200u);
    const auto calls = service.Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3].name, "Reset");
    EXPECT_EQ(calls[calls.size() - 2].name, "UnprepareHeader");
    EXPECT_EQ(calls[calls.size() - 1].name, "Close");
    EXPECT_EQ(service.OpenHandleCount(), 0);
    EXPECT_EQ(service.PreparedHeaderCount(), 0);
}

// No clock is passed, so the wait takes real time while another thread ticks the service. Ticks
// can fall before the message is queued or after it is done.
TEST(SendLongMessage, WaitsForAServiceThatFinishesOnItsOwnThread) {
    MemoryOutputService service({"ZEPO KQ"});
    service.SetCompletion({.afterTicks = 20});
    RecordingBoxes boxes;
    std::atomic<bool> stop{false};
    std::thread transport([&] {
        while (!stop.load()) {
            service.Tick();
            std::this_thread::sleep_for(100us);
        }
    });
    const Bytes message(2000, 0x22);
    const SendOutcome outcome = SendLongMessage(service, boxes, 0, message.data(), 2000);
    // Stopped and joined before the checks: the thread uses local variables by reference, and
    // destroying a std::thread that was not joined ends the program.
    stop = true;
    transport.join();
    EXPECT_EQ(outcome.status, SendStatus::Sent);
    EXPECT_EQ(service.BytesSentTo(0), message);
    EXPECT_EQ(service.OpenHandleCount(), 0);
    EXPECT_EQ(service.PreparedHeaderCount(), 0);
}

// The limit is twice the budget plus 2 s, but at least 5 s. At 320 us a byte, 4687 bytes give 2 x
// 1.49984 + 2 = 4.99968 s and so the floor; one byte more gives 5.00032 s, which is above it.
TEST(WaitLimitFor, HasAFloorAndGrowsWithTheBackendsBudget) {
    struct Case {
        Budget perByte;
        std::size_t bytes;
        WaitClock::Duration limit;
    };
    const Case cases[] = {
        {0us, 25419, 5s},                    // unpaced: the floor
        {320us, 11, 5s},                     // a command frame at the wire rate
        {320us, 4687, 5s},                   // 2 x 1.49984 s + 2 s is still under the floor
        {320us, 4688, 2 * 1500160us + 2s},   // the first length above it
        {320us, 25419, 2 * 8134080us + 2s},  // the firmware message: 18.27 s
    };
    MemoryOutputService service;
    for (const Case& c : cases) {
        service.SetBudgetPerByte(c.perByte);
        EXPECT_EQ(WaitLimitFor(service, c.bytes), c.limit) << c.bytes;
    }
}

TEST(WaitForHeaderDone, GivesUpAtTheLimitLookingOnceMoreAfterTheLastSleep) {
    MemoryOutputService service;
    service.SetBudgetPerByte(1ms);
    MIDIHDR header;
    // No message is sent in this test: the wait needs only the length, for its limit, and the
    // flags. 8 s in 8000 sleeps makes 1 ms a sleep.
    header.dwBufferLength = 3000;  // limit 2 x 3 s + 2 s = 8 s
    FakeClock clock;
    EXPECT_FALSE(WaitForHeaderDone(service, header, clock));
    EXPECT_EQ(clock.Elapsed(), 8s);
    EXPECT_EQ(clock.Sleeps(), 8000);

    FakeClock finishing;
    // The header becomes done in the very last sleep, when the elapsed time has already reached
    // the limit. A wait that checked the time before the flags would report a timeout here. The
    // fake clock has to advance before it runs this callback, or 8 s would not be seen in it.
    finishing.onSleep = [&] {
        if (finishing.Elapsed() == 8s)
            header.dwFlags = MHDR_DONE;
    };
    EXPECT_TRUE(WaitForHeaderDone(service, header, finishing));
}

// The texts are compared whole, so the trailing spaces and the space before an exclamation mark
// are part of what is expected.
TEST(MidiErrorText, GivesTheTableTextsAndNothingForOtherCodes) {
    const std::pair<MMRESULT, std::string_view> table[] = {
        {1, "unspecified error!"},
        {2, "device ID out of range!"},
        {3, "driver failed enable!"},
        {4, "device already allocated!"},
        {5, "device handle is invalid!"},
        {6, "no device driver present!"},
        {7, "memory allocation error!"},
        {8, "function isn't supported!"},
        {9, "error value out of range !"},
        {10, "invalid flag passed!"},
        {11, "invalid parameter passed!"},
        {12, "handle being used!"},
        {13, "specified alias not found!"},
        {14, "bad registry database!"},
        {15, "registry key not found!"},
        {16, "registry read error!"},
        {17, "registry write error!"},
        {18, "registry delete error!"},
        {19, "registry value not found!"},
        {20, "driver does not call DriverCallback!"},
        {64, "The buffer pointed to by lpMidiOutHdr has not been prepared. "},
        {65, "Buffers are still in the queue. "},
        {67, "The hardware is busy with other data. "},
    };
    for (const auto& [code, text] : table)
        EXPECT_EQ(MidiErrorText(code), text) << code;
    // Codes next to the table's runs and in its gaps: 21 and 63 bound the gap after 20, and 66
    // lies between two codes that have texts.
    for (const MMRESULT code : {0u, 21u, 63u, 66u, 68u, 69u, 300u, 0xFFFFFFFFu}) {
        EXPECT_EQ(MidiErrorText(code), "") << code;
    }
}

// A code without a text still brings up a box, with nothing in it, so a failure with an unlisted
// code does not pass silently.
TEST(ReportMidiError, ShowsAnOwnerlessErrorBoxEvenWithAnEmptyText) {
    for (const MMRESULT code : {0u, 66u, 300u}) {
        RecordingBoxes boxes;
        ReportMidiError(boxes, code);
        EXPECT_EQ(boxes.Shown(), (std::vector<ShownBox>{ErrorBox("")})) << code;
    }
    RecordingBoxes boxes;
    ReportMidiError(boxes, MIDIERR_UNPREPARED);
    EXPECT_EQ(
        boxes.Shown(),
        (std::vector<ShownBox>{ErrorBox("The buffer pointed to by lpMidiOutHdr has not been prepared. ")}));
}

}  // namespace
}  // namespace zepo::midi
