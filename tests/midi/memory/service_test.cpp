/*
 * Drives the in-memory MIDI output service through its device, handle and header calls and checks
 * return codes, header flags and the bytes it recorded as sent. A long message goes from open to
 * prepare, send, unprepare and close. By default it finishes inside the send, while a completion
 * setting makes it advance only as the test calls Tick, so no test needs a thread or a sleep.
 * Recorded bytes, the call log and the counts of open handles and prepared headers show what the
 * service did beyond its return codes.
 */
#include "midi/memory/service.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace zepo::midi::memory {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A message buffer with a header describing it. Despite the name, the header is not yet prepared:
// tests pass it to PrepareHeader themselves. The header points into `data`, so the vector must not
// be resized while the header is in use; changing a byte in place keeps the pointer valid.
struct Prepared {
    Bytes data;
    MIDIHDR header;
    explicit Prepared(Bytes bytes) : data(std::move(bytes)) {
        header.lpData = reinterpret_cast<char*>(data.data());
        header.dwBufferLength = static_cast<DWORD>(data.size());
        header.dwBytesRecorded = header.dwBufferLength;
        // A flag the service does not own, set beforehand so that tests can see it survive
        // preparing, sending and unpreparing.
        header.dwFlags = MHDR_ISSTRM;
    }
    bool Done() const { return (header.dwFlags.load() & MHDR_DONE) != 0; }
};

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. After a failed open the test therefore carries on with whatever
// handle came back.
HMIDIOUT OpenOrFail(MemoryOutputService& service, UINT id) {
    HMIDIOUT handle = 0;
    EXPECT_EQ(service.Open(&handle, id), MMSYSERR_NOERROR);
    return handle;
}

TEST(MemoryOutputService, GivesDistinctNonZeroHandlesAndCountsThem) {
    MemoryOutputService service({"one", "two"});
    const HMIDIOUT a = OpenOrFail(service, 0);
    const HMIDIOUT b = OpenOrFail(service, 0);  // no exclusive use: a second open is allowed
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(service.OpenHandleCount(), 2);
    EXPECT_EQ(service.Close(a), MMSYSERR_NOERROR);
    EXPECT_EQ(service.Close(b), MMSYSERR_NOERROR);
    EXPECT_EQ(service.OpenHandleCount(), 0);
}

TEST(MemoryOutputService, RefusesDeviceIdsItDoesNotHaveAndTheMapper) {
    MemoryOutputService service({"one", "two"});
    // With two devices the valid ids are 0 and 1, so 2 is the first one past the end.
    for (const UINT id : {2u, 200u, MIDI_MAPPER}) {
        // A non-zero start value shows that the refused Open itself writes 0 to the handle.
        HMIDIOUT handle = 77;
        EXPECT_EQ(service.Open(&handle, id), MMSYSERR_BADDEVICEID) << id;
        EXPECT_EQ(handle, 0u) << id;
        MIDIOUTCAPSA caps;
        EXPECT_EQ(service.GetDevCaps(id, &caps, sizeof caps), MMSYSERR_BADDEVICEID) << id;
    }
    // The mapper is the last id in the loop, so the text still standing comes from its refusal.
    EXPECT_NE(service.LastErrorText().find("mapper"), std::string::npos);
    EXPECT_EQ(service.OpenHandleCount(), 0);
}

TEST(MemoryOutputService, AnswersInvalidHandleForHandlesThatAreNotOpen) {
    MemoryOutputService service({"one"});
    const HMIDIOUT closed = OpenOrFail(service, 0);
    ASSERT_EQ(service.Close(closed), MMSYSERR_NOERROR);
    Prepared message({0xF0, 0x7E, 0xF7});
    // Zero, a handle already closed, and a number Open did not give out. The header is unprepared
    // as well, yet LongMsg answers for the handle, so the handle is checked before the header.
    for (const HMIDIOUT handle : {HMIDIOUT{0}, closed, HMIDIOUT{12345}}) {
        EXPECT_EQ(service.ShortMsg(handle, 0x00403C90), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.PrepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.UnprepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.Reset(handle), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(service.Close(handle), MMSYSERR_INVALHANDLE);
    }
    EXPECT_TRUE(service.BytesSentTo(0).empty());
}

TEST(MemoryOutputService, PutsShortMessagesOnTheWireAsEncodedAndRefusesMalformedOnes) {
    MemoryOutputService service({"one"});
    const HMIDIOUT handle = OpenOrFail(service, 0);
    // The lowest byte goes out first: 0x00403C90 becomes 90 3C 40.
    EXPECT_EQ(service.ShortMsg(handle, 0x00403C90), MMSYSERR_NOERROR);
    // Status C0 takes a single data byte, so the FF above it is neither sent nor refused, although
    // it has bit 7 set.
    EXPECT_EQ(service.ShortMsg(handle, 0x00FF05C0), MMSYSERR_NOERROR);     // two bytes on the wire
    EXPECT_EQ(service.ShortMsg(handle, 0x0000403C), MMSYSERR_INVALPARAM);  // no status byte
    EXPECT_EQ(service.ShortMsg(handle, 0x00808090), MMSYSERR_INVALPARAM);  // data byte with bit 7
    EXPECT_EQ(service.BytesSent(handle), (Bytes{0x90, 0x3C, 0x40, 0xC0, 0x05}));
    // Entry 0 of the call log is the Open, so entry 1 is the first short message.
    EXPECT_EQ(service.Calls().at(1).value, 0x00403C90u);
    ASSERT_EQ(service.Close(handle), MMSYSERR_NOERROR);
}

TEST(MemoryOutputService, RefusesALongMessageOnAnUnpreparedHeader) {
    MemoryOutputService service({"one"});
    const HMIDIOUT handle = OpenOrFail(service, 0);
    Prepared message({0xF0, 0x01, 0xF7});
    EXPECT_EQ(service.LongMsg(handle, &message.header, kMidiHdrSize), MIDIERR_UNPREPARED);
    // Prepared on another handle is not prepared on this one.
    const HMIDIOUT other = OpenOrFail(service, 0);
    ASSERT_EQ(service.PrepareHeader(other, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service.LongMsg(handle, &message.header, kMidiHdrSize), MIDIERR_UNPREPARED);
    EXPECT_TRUE(service.BytesSent(handle).empty());
    EXPECT_EQ(service.UnprepareHeader(other, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service.PreparedHeaderCount(), 0);
    // Unpreparing clears MHDR_PREPARED and leaves the caller's own flag. MHDR_DONE is absent
    // because both sends were refused.
    EXPECT_EQ(message.header.dwFlags.load(), MHDR_ISSTRM);
    service.Close(handle);
    service.Close(other);
}

TEST(MemoryOutputService, HandsALongMessageOnWithinLongMsgByDefault) {
    MemoryOutputService service({"one"});
    const HMIDIOUT handle = OpenOrFail(service, 0);
    Prepared message({0xF0, 0x01, 0x02, 0xF7});
    ASSERT_EQ(service.PrepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(message.header.dwFlags.load(), MHDR_ISSTRM | MHDR_PREPARED);
    ASSERT_EQ(service.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    // Done without a Tick, and no longer queued. MHDR_PREPARED stays set until UnprepareHeader,
    // which the caller still owes.
    EXPECT_EQ(message.header.dwFlags.load(), MHDR_ISSTRM | MHDR_PREPARED | MHDR_DONE);
    EXPECT_EQ(message.header.dwOffset.load(), 4u);
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(service.BytesSentTo(0), message.data);
    EXPECT_EQ(service.UnprepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service.Close(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(service.PreparedHeaderCount(), 0);
    // Queries such as BytesSentTo and PreparedHeaderCount leave no entry in the log, so the
    // sequence holds just the MIDI calls.
    EXPECT_EQ(service.CallNames(),
              (std::vector<std::string>{"Open", "PrepareHeader", "LongMsg", "UnprepareHeader", "Close"}));
}

TEST(MemoryOutputService, HandsOnInStepsAndIsDoneAfterTheLastTick) {
    MemoryOutputService service({"one"});
    // Four ticks for 100 bytes makes 25 bytes a tick, which gives the offsets 25, 50, 75 and 100
    // below.
    service.SetCompletion({.afterTicks = 4});
    const HMIDIOUT handle = OpenOrFail(service, 0);
    Prepared message(Bytes(100, 0x11));
    service.PrepareHeader(handle, &message.header, kMidiHdrSize);
    ASSERT_EQ(service.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(message.header.dwFlags.load() & (MHDR_DONE | MHDR_INQUEUE), MHDR_INQUEUE);
    std::vector<DWORD> offsets;
    for (int i = 0; i < 4; ++i) {
        // Checked before each tick, so the header is seen unfinished even at 75 bytes, just ahead
        // of the last one.
        EXPECT_FALSE(message.Done());
        service.Tick();
        offsets.push_back(message.header.dwOffset.load());
    }
    EXPECT_EQ(offsets, (std::vector<DWORD>{25, 50, 75, 100}));
    EXPECT_EQ(message.header.dwFlags.load() & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    EXPECT_EQ(service.BytesSent(handle).size(), 100u);
    service.UnprepareHeader(handle, &message.header, kMidiHdrSize);
    service.Close(handle);
}

TEST(MemoryOutputService, KeepsAPendingHeaderFromUnprepareAndCloseUntilResetAbandonsIt) {
    MemoryOutputService service({"one"});
    // The transfer stays queued however often Tick runs, which leaves Reset as the way to end it.
    service.SetCompletion({.never = true});
    const HMIDIOUT handle = OpenOrFail(service, 0);
    Prepared message({0xF0, 0x01, 0xF7});
    service.PrepareHeader(handle, &message.header, kMidiHdrSize);
    ASSERT_EQ(service.LongMsg(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    for (int i = 0; i < 10; ++i)
        service.Tick();
    EXPECT_FALSE(message.Done());
    EXPECT_EQ(service.LongMsg(handle, &message.header, kMidiHdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service.UnprepareHeader(handle, &message.header, kMidiHdrSize), MIDIERR_STILLPLAYING);
    EXPECT_EQ(service.Close(handle), MIDIERR_STILLPLAYING);
    // The refused Close left the handle open, so Reset can still use it.
    EXPECT_EQ(service.OpenHandleCount(), 1);

    ASSERT_EQ(service.Reset(handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(message.Done());
    // An abandoned message is marked done just like a sent one; dwResult is what tells them apart.
    EXPECT_EQ(message.header.dwResult.load(), kResetResult);
    EXPECT_TRUE(service.BytesSent(handle).empty());
    EXPECT_EQ(service.UnprepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service.Close(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(service.OpenHandleCount(), 0);
    EXPECT_EQ(service.PreparedHeaderCount(), 0);
}

TEST(MemoryOutputService, EndsAFailingTransferWithItsResultAfterHalfTheBytes) {
    MemoryOutputService service({"one"});
    // With an error result, 8 bytes over two ticks stop at the half: F0 1 2 3 are recorded and the
    // rest is not. The header still becomes done, so a wait for MHDR_DONE ends on failure too.
    service.SetCompletion({.afterTicks = 2, .result = MMSYSERR_NOTENABLED});
    const HMIDIOUT handle = OpenOrFail(service, 0);
    Prepared message(Bytes{0xF0, 1, 2, 3, 4, 5, 6, 0xF7});
    service.PrepareHeader(handle, &message.header, kMidiHdrSize);
    service.LongMsg(handle, &message.header, kMidiHdrSize);
    service.Tick();
    service.Tick();
    EXPECT_TRUE(message.Done());
    EXPECT_EQ(message.header.dwResult.load(), MMSYSERR_NOTENABLED);
    EXPECT_EQ(service.BytesSent(handle), (Bytes{0xF0, 1, 2, 3}));
    service.UnprepareHeader(handle, &message.header, kMidiHdrSize);
    service.Close(handle);
}

TEST(MemoryOutputService, NoticesABufferChangedWhileItBelongedToTheService) {
    MemoryOutputService service({"one"});
    // One tick of delay leaves a gap between LongMsg and completion in which the buffer belongs to
    // the service. With the default completion the message would be done before the change below.
    service.SetCompletion({.afterTicks = 1});
    const HMIDIOUT handle = OpenOrFail(service, 0);
    Prepared message({0xF0, 0x01, 0xF7});
    service.PrepareHeader(handle, &message.header, kMidiHdrSize);
    service.LongMsg(handle, &message.header, kMidiHdrSize);
    message.data[1] = 0x02;
    service.Tick();
    EXPECT_EQ(service.BufferChangesWhileOwned(), 1);
    service.UnprepareHeader(handle, &message.header, kMidiHdrSize);
    service.Close(handle);
}

TEST(MemoryOutputService, CountsAHeaderLeftPreparedAtCloseAsStillPrepared) {
    MemoryOutputService service({"one"});
    const HMIDIOUT handle = OpenOrFail(service, 0);
    Prepared message({0xF0, 0x01, 0xF7});
    service.PrepareHeader(handle, &message.header, kMidiHdrSize);
    service.PrepareHeader(handle, &message.header, kMidiHdrSize);  // again: still one header
    EXPECT_EQ(service.PreparedHeaderCount(), 1);
    // A header that is prepared but not queued does not block Close, unlike a pending one. The
    // count stays at 1 afterwards, so a forgotten UnprepareHeader remains visible to a test.
    EXPECT_EQ(service.Close(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(service.PreparedHeaderCount(), 1);
}

TEST(MemoryOutputService, AppliesTheFaultsItIsGiven) {
    MemoryOutputService service({"one", "two"});
    // The fault is tied to device 1; device 0 goes on answering normally.
    service.FailCapabilities(1, MMSYSERR_NOMEM);
    MIDIOUTCAPSA caps;
    EXPECT_EQ(service.GetDevCaps(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "one");
    EXPECT_EQ(service.GetDevCaps(1, &caps, sizeof caps), MMSYSERR_NOMEM);

    service.RefuseOpen(MMSYSERR_ALLOCATED);
    HMIDIOUT handle = 0;
    EXPECT_EQ(service.Open(&handle, 0), MMSYSERR_ALLOCATED);
    EXPECT_EQ(handle, 0u);
    // The refusal stays in force until it is replaced, and MMSYSERR_NOERROR lifts it.
    service.RefuseOpen(MMSYSERR_NOERROR);
    handle = OpenOrFail(service, 0);

    service.RefuseLongMessages(MIDIERR_NOTREADY);
    Prepared message({0xF0, 0x01, 0xF7});
    service.PrepareHeader(handle, &message.header, kMidiHdrSize);
    // A refused send leaves the header prepared but neither queued nor done, so it can be
    // unprepared and the handle closed without a Reset.
    EXPECT_EQ(service.LongMsg(handle, &message.header, kMidiHdrSize), MIDIERR_NOTREADY);
    EXPECT_FALSE(message.Done());
    EXPECT_TRUE(service.BytesSent(handle).empty());
    EXPECT_EQ(service.UnprepareHeader(handle, &message.header, kMidiHdrSize), MMSYSERR_NOERROR);
    EXPECT_EQ(service.Close(handle), MMSYSERR_NOERROR);
}

TEST(MemoryOutputService, StatesTheBudgetItIsGiven) {
    MemoryOutputService service;
    EXPECT_EQ(service.TransferBudget(1000), Budget{0});
    service.SetBudgetPerByte(std::chrono::microseconds(320));
    // 25419 bytes at 320 microseconds each are 8,134,080 microseconds, about 8.1 seconds. Until a
    // rate is set the budget is zero.
    EXPECT_EQ(service.TransferBudget(25419), std::chrono::microseconds(8134080));
}

}  // namespace
}  // namespace zepo::midi::memory
