// Reading .syx files: which files are taken, where each message is, and what a refusal says.
#include "tools/zepoctl/syx_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "tests/zepoctl/zepoctl_harness.h"
#include "tools/zepoctl/file_reader.h"

namespace zepo::zepoctl::test {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// Reduces each message to an offset and length pair, which gtest can compare and print without
// help.
std::vector<std::pair<std::size_t, std::size_t>> Spans(const SyxParse& parse) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const SyxMessage& m : parse.messages)
        spans.emplace_back(m.offset, m.length);
    return spans;
}

TEST(ParseSyx, FindsEveryMessageWhereItIs) {
    // Three messages back to back, the middle one with no data bytes at all. Each offset is the
    // previous offset plus length: 0+4=4, 4+2=6, and 6+6=12 is the file's size.
    const Bytes file{0xF0, 0x7E, 0x00, 0xF7, 0xF0, 0xF7, 0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7};
    const SyxParse parse = ParseSyx(file);
    ASSERT_TRUE(parse.ok()) << parse.error;
    EXPECT_EQ(Spans(parse), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}, {4, 2}, {6, 6}}));
}

// One refused file. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct Refusal {
    std::string name;
    Bytes file;
    std::string error;
};

// gtest finds this by the argument's namespace, so it must stay beside Refusal; otherwise a
// failure would print the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class ParseSyxRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ParseSyxRefuses, TheWholeFileNamingTheOffset) {
    const SyxParse parse = ParseSyx(GetParam().file);
    EXPECT_FALSE(parse.ok());
    // Matters most for the cases that begin with a whole message, such as NoEnd: that good message
    // must be dropped too.
    EXPECT_TRUE(parse.messages.empty()) << "nothing of a refused file is offered for sending";
    EXPECT_EQ(parse.error, GetParam().error);
}

// The first offending byte decides the error. TextFile is hex written as text, so its first byte
// is the letter F, 46. NoEnd reports offset 6, the file's size, one past its last byte. An F0
// inside a message does not restart it, and F8 is refused although MIDI lets real-time bytes occur
// inside a message on the wire.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSyxRefuses,
    ::testing::Values(
        Refusal{"Empty", {}, "holds no System Exclusive message"},
        Refusal{"TextFile",
                {'F', '0', ' ', '7', 'E'},
                "byte 46 at offset 0 (0x0) is outside a message; a message starts with F0"},
        Refusal{"ByteBetweenMessages",
                {0xF0, 0x01, 0xF7, 0x0A, 0xF0, 0x02, 0xF7},
                "byte 0A at offset 3 (0x3) is outside a message; a message starts with F0"},
        Refusal{"NoEnd",
                {0xF0, 0x01, 0xF7, 0xF0, 0x01, 0x02},
                "the message at offset 3 (0x3) has no F7: the file ends inside it, at offset 6 (0x6)"},
        Refusal{"StatusInside",
                {0xF0, 0x00, 0x20, 0x90, 0x3C, 0xF7},
                "byte 90 at offset 3 (0x3) inside the message at offset 0 (0x0) is not a data byte "
                "(00..7f); the message must end with F7 first"},
        Refusal{"StartInside",
                {0xF0, 0x01, 0xF0, 0x02, 0xF7},
                "byte F0 at offset 2 (0x2) inside the message at offset 0 (0x0) is not a data byte "
                "(00..7f); the message must end with F7 first"},
        Refusal{"RealTimeInside",
                {0xF0, 0x01, 0xF8, 0xF7},
                "byte F8 at offset 2 (0x2) inside the message at offset 0 (0x0) is not a data byte "
                "(00..7f); the message must end with F7 first"},
        Refusal{
            "EndAlone", {0xF7}, "byte F7 at offset 0 (0x0) is outside a message; a message starts with F0"}),
    [](const auto& testInfo) { return testInfo.param.name; });

// ---- the file reader ---------------------------------------------------------------------

TEST(ReadRegularFile, TakesARegularFileWhole) {
    const Bytes bytes = TestImage(70000);  // more than one read
    TempFile file(bytes);
    // The limit equals the size exactly, so this also covers the largest file allowed.
    const FileBytes read = ReadRegularFile(file.Path(), bytes.size());
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.bytes, bytes);
}

TEST(ReadRegularFile, RefusesADirectoryAndAMissingFile) {
    TempFile file(Bytes{});
    const std::string missing = file.Path() + ".missing";
    // Cutting the path at its last slash gives a directory that surely exists, while the missing
    // path is a sibling in it.
    const std::string dir = file.Path().substr(0, file.Path().rfind('/'));
    EXPECT_EQ(ReadRegularFile(dir, 100).error, dir + " is a directory");
    // Only the start is compared, because the system's own reason follows and its wording differs
    // between platforms.
    EXPECT_THAT(ReadRegularFile(missing, 100).error, ::testing::StartsWith("cannot read " + missing + ": "));
}

#if !defined(_WIN32)
// Runs `read` with a limit of its own: a reader that blocks fails the test instead of hanging it.
FileBytes WithinTenSeconds(std::function<FileBytes()> read) {
    // Shared with the thread, because after a timeout this function returns while the reader may
    // still be using the promise.
    auto promise = std::make_shared<std::promise<FileBytes>>();
    std::future<FileBytes> result = promise->get_future();
    // Detached, since joining a blocked reader would hang the test just as the read does.
    std::thread([promise, read] { promise->set_value(read()); }).detach();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the read blocked";
        return {{}, "blocked"};
    }
    return result.get();
}

TEST(ReadRegularFile, RefusesWhatIsNotOneNamingWhatItIs) {
    TempFile file(Bytes{});
    const std::string fifo = file.Path() + ".fifo";
    // Nobody opens the pipe for writing, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    // The limit is 100 for each of these, yet /dev/zero is refused as a device and not as too
    // large: the kind of file is checked before its size.
    const std::vector<Case> cases{
        {"/tmp", "/tmp is a directory"},
        {fifo, fifo + " is a named pipe (FIFO), not a regular file"},
        {"/dev/zero", "/dev/zero is a device, not a regular file"},
        {"/nonexistent/x.syx", "cannot read /nonexistent/x.syx: No such file or directory"},
    };
    for (const Case& c : cases) {
        const FileBytes read = WithinTenSeconds([&c] { return ReadRegularFile(c.path, 100); });
        EXPECT_EQ(read.error, c.error);
        EXPECT_TRUE(read.bytes.empty());
    }
    // The pipe was made by mkfifo and not by a TempFile, so it is removed by hand.
    unlink(fifo.c_str());
}
#endif

TEST(ReadRegularFile, AFileOverTheLimitIsRefusedAndALimitSizedOneTaken) {
    TempFile file(TestImage(101));
    // The limit is inclusive: 101 bytes are refused at 100 and taken at 101.
    EXPECT_EQ(ReadRegularFile(file.Path(), 100).error,
              file.Path() + " is larger than 100 bytes, more than this reads");
    EXPECT_TRUE(ReadRegularFile(file.Path(), 101).ok());
}

TEST(ReadStream, StopsOneBytePastTheLimit) {
    std::istringstream fits(std::string(100, 'x'));
    EXPECT_EQ(ReadStream(fits, "standard input", 100).bytes.size(), 100u);
    // A stream does not tell its size beforehand, so going over shows only when a byte past the
    // limit arrives. The bytes already read are then dropped, not returned cut short.
    std::istringstream over(std::string(100000, 'x'));
    const FileBytes read = ReadStream(over, "standard input", 100);
    EXPECT_EQ(read.error, "standard input is larger than 100 bytes, more than this reads");
    EXPECT_TRUE(read.bytes.empty());
}

}  // namespace
}  // namespace zepo::zepoctl::test
