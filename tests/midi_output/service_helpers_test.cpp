/*
 * Tests the small helpers an output service builds its calls from: copying and reading device
 * names in fixed-size records, checking record sizes, deciding whether a header may be prepared,
 * queued or unprepared, marking it queued, and keeping the last error text. The header checks are
 * driven by a table that runs one header state through the three refusal functions, which shows
 * where their answers differ.
 */
#include "midi/output/service_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zepo::midi {
namespace {

TEST(CopyDeviceName, CutsANameToWhatTheRecordHolds) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{5}, kMaxDeviceNameLength, kMaxDeviceNameLength + 40}) {
        MIDIOUTCAPSA caps;
        // With the empty name, only a terminator written at index 0 turns this "x" into "".
        caps.szPname[0] = 'x';
        const std::string name(size, 'n');
        CopyDeviceName(name, caps);
        // Building the string reads up to the terminator, so this also needs CopyDeviceName to end
        // the names it cuts.
        EXPECT_EQ(std::string(caps.szPname), name.substr(0, kMaxDeviceNameLength)) << size;
    }
}

TEST(DeviceNameIn, ReadsNoFurtherThanTheRecordHolds) {
    MIDIOUTCAPSA caps;
    CopyDeviceName("client:port", caps);
    EXPECT_EQ(DeviceNameIn(caps), "client:port");
    // A service that left no terminator: the name ends at the record's last name byte.
    std::memset(caps.szPname, 'n', sizeof caps.szPname);
    // All name bytes are 'n', so the length limit alone stops the read.
    EXPECT_EQ(DeviceNameIn(caps), std::string(kMaxDeviceNameLength, 'n'));
}

TEST(WholeRecords, AreThereAndAtLeastOurSize) {
    MIDIOUTCAPSA caps;
    MIDIHDR header;
    EXPECT_TRUE(IsWholeCapsRecord(&caps, sizeof caps));
    // A larger size is accepted, since the caller's record still holds all the fields used here.
    EXPECT_TRUE(IsWholeCapsRecord(&caps, sizeof caps + 1));
    EXPECT_FALSE(IsWholeCapsRecord(&caps, sizeof caps - 1));
    EXPECT_FALSE(IsWholeCapsRecord(nullptr, sizeof caps));
    EXPECT_TRUE(IsWholeHeaderRecord(&header, kMidiHdrSize));
    EXPECT_FALSE(IsWholeHeaderRecord(&header, kMidiHdrSize - 1));
    EXPECT_FALSE(IsWholeHeaderRecord(nullptr, kMidiHdrSize));
}

// A header with `flags` and, unless `empty`, one byte of data.
struct HeaderCase {
    const char* what;
    DWORD flags;
    bool empty;
    UINT size;
    MMRESULT prepare;
    MMRESULT queue;
    MMRESULT unprepare;
    // Text expected from RefuseToQueue only; the other two calls are compared by code in the
    // table.
    std::string queueText;
};

TEST(HeaderRefusals, NameTheFirstThingWrongInTheOrderTheCallsCheck) {
    // The short record is also marked prepared, yet all three calls refuse it, so size is checked
    // before flags. An empty buffer stops preparing and queueing but not unpreparing, and
    // unpreparing a fresh header succeeds.
    const HeaderCase cases[] = {
        {"fresh", 0, false, kMidiHdrSize, MMSYSERR_NOERROR, MIDIERR_UNPREPARED, MMSYSERR_NOERROR,
         "header not prepared"},
        {"prepared", MHDR_PREPARED, false, kMidiHdrSize, MMSYSERR_NOERROR, MMSYSERR_NOERROR, MMSYSERR_NOERROR,
         ""},
        {"queued", MHDR_PREPARED | MHDR_INQUEUE, false, kMidiHdrSize, MMSYSERR_NOERROR, MIDIERR_STILLPLAYING,
         MIDIERR_STILLPLAYING, "header already queued"},
        {"prepared, empty", MHDR_PREPARED, true, kMidiHdrSize, MMSYSERR_INVALPARAM, MMSYSERR_INVALPARAM,
         MMSYSERR_NOERROR, "header without a buffer"},
        {"short record", MHDR_PREPARED, false, kMidiHdrSize - 1, MMSYSERR_INVALPARAM, MMSYSERR_INVALPARAM,
         MMSYSERR_INVALPARAM, "bad header"},
    };
    for (const HeaderCase& c : cases) {
        char byte = 0x7F;
        MIDIHDR header;
        header.lpData = &byte;
        // The data pointer stays valid even in the empty case, so the length alone must cause the
        // refusal.
        header.dwBufferLength = c.empty ? 0 : 1;
        header.dwFlags = c.flags;
        EXPECT_EQ(RefuseToPrepare(&header, c.size).code, c.prepare) << c.what;
        const Refusal queue = RefuseToQueue(&header, c.size);
        EXPECT_EQ(queue.code, c.queue) << c.what;
        EXPECT_EQ(queue.text, c.queueText) << c.what;
        EXPECT_EQ(RefuseToUnprepare(&header, c.size).code, c.unprepare) << c.what;
    }
    EXPECT_EQ(std::string(RefuseToPrepare(nullptr, kMidiHdrSize).text), "bad header");
    EXPECT_EQ(std::string(RefuseToUnprepare(nullptr, kMidiHdrSize).text), "bad header");
}

TEST(MarkQueued, ClearsResultAndProgressAndDoneAndKeepsTheRest) {
    MIDIHDR header;
    header.dwFlags = MHDR_PREPARED | MHDR_DONE;
    header.dwOffset = 9;
    header.dwResult = MMSYSERR_ERROR;
    MarkQueued(header);
    // The prepared flag has to survive, because RefuseToQueue and the later unprepare depend on
    // the header's flags.
    EXPECT_EQ(header.dwFlags.load(), MHDR_PREPARED | MHDR_INQUEUE);
    EXPECT_EQ(header.dwOffset.load(), 0u);
    EXPECT_EQ(header.dwResult.load(), MMSYSERR_NOERROR);
}

TEST(LastError, KeepsTheTextOfTheLatestFailureAndAnswersItsCode) {
    LastError error;
    EXPECT_EQ(error.Text(), "");
    // Fail hands back the code it was given, so a caller can record the text and return the code
    // in one statement.
    EXPECT_EQ(error.Fail(MMSYSERR_NODRIVER, "first"), MMSYSERR_NODRIVER);
    EXPECT_EQ(error.Fail(MIDIERR_NOTREADY, "second"), MIDIERR_NOTREADY);
    EXPECT_EQ(error.Text(), "second");
}

}  // namespace
}  // namespace zepo::midi
