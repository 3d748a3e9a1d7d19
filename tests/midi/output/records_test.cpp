/*
 * Checks how device names go into and out of the fixed szPname field, and how records given by a
 * caller are judged by pointer and size. A name is cut to kMaxDeviceNameLength when written, and
 * reading stops there even without a terminator.
 */
#include "midi/output/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zepo::midi {
namespace {

TEST(CopyDeviceName, CutsANameToWhatTheRecordHolds) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{5}, kMaxDeviceNameLength, kMaxDeviceNameLength + 40}) {
        MIDIOUTCAPSA caps;
        // A non-zero first byte shows that an empty name still writes its terminator.
        caps.szPname[0] = 'x';
        const std::string name(size, 'n');
        CopyDeviceName(name, caps);
        EXPECT_EQ(std::string(caps.szPname), name.substr(0, kMaxDeviceNameLength)) << size;
    }
}

TEST(DeviceNameIn, ReadsNoFurtherThanTheRecordHolds) {
    MIDIOUTCAPSA caps;
    CopyDeviceName("client:port", caps);
    EXPECT_EQ(DeviceNameIn(caps), "client:port");
    // A service that left no terminator: the name ends at the record's last name byte.
    std::memset(caps.szPname, 'n', sizeof caps.szPname);
    EXPECT_EQ(DeviceNameIn(caps), std::string(kMaxDeviceNameLength, 'n'));
}

TEST(WholeRecords, AreThereAndAtLeastOurSize) {
    MIDIOUTCAPSA caps;
    MIDIHDR header;
    EXPECT_TRUE(IsWholeCapsRecord(&caps, sizeof caps));
    // A larger record is accepted; one byte too few is refused, as is a null pointer whatever the
    // size.
    EXPECT_TRUE(IsWholeCapsRecord(&caps, sizeof caps + 1));
    EXPECT_FALSE(IsWholeCapsRecord(&caps, sizeof caps - 1));
    EXPECT_FALSE(IsWholeCapsRecord(nullptr, sizeof caps));
    EXPECT_TRUE(IsWholeHeaderRecord(&header, kMidiHdrSize));
    EXPECT_FALSE(IsWholeHeaderRecord(&header, kMidiHdrSize - 1));
    EXPECT_FALSE(IsWholeHeaderRecord(nullptr, kMidiHdrSize));
}

}  // namespace
}  // namespace zepo::midi
