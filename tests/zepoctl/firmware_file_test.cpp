// --firmware on every kind of path a user may name: a usage error that names the path and what
// is wrong with it, before any MIDI service starts; never a crash or a hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/firmware_message.h"
#include "tests/support/firmware_files.h"
#include "tests/zepoctl/zepoctl_harness.h"

namespace zepo::zepoctl::test {
namespace {

using ::testing::HasSubstr;

TEST(FirmwareFile, EveryBadPathIsAUsageErrorNamingItBeforeAnyServiceStarts) {
    const zepo::test::FirmwareFiles files("zepoctl");
    for (const zepo::test::RefusedFile& bad : files.Refused()) {
        for (const std::vector<std::string_view>& args :
             {std::vector<std::string_view>{"update", "--yes", "--firmware", bad.path},
              std::vector<std::string_view>{"syx", "firmware", "--firmware", bad.path}}) {
            Harness h;
            RunResult r;
            ASSERT_TRUE(files.RunsUnblocked([&] { r = h.Run(args); }))
                << args[0] << " " << bad.path << " blocked";
            EXPECT_EQ(r.status, kExitUsage) << args[0] << " " << bad.path;
            EXPECT_THAT(r.err, HasSubstr("zepoctl: " + bad.path + " " + bad.problem + "\n")) << args[0];
            EXPECT_EQ(r.out, "") << args[0] << " " << bad.path;
            EXPECT_EQ(h.services.createCount, 0) << args[0] << " " << bad.path;
        }
    }
}

TEST(FirmwareFile, ARightFileIsSentWhole) {
    const zepo::test::FirmwareFiles files("zepoctl");
    Harness h;
    const RunResult r = h.Run({"update", "--yes", "--firmware", files.RightSize()});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(h.memory.BytesSentTo(0),
              std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(files.Image())));
}

}  // namespace
}  // namespace zepo::zepoctl::test
