// The built zepoctl.exe as a Windows user runs it: a separate process whose standard output and
// error go to files, judged by the bytes in those files and the exit code. Under wine too.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "platform/wide_text.h"
#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"

// Last: its macros would rename what the headers above declare.
#include <windows.h>

namespace zepo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path Utf8Path(const std::string& text) {
    return std::filesystem::path(reinterpret_cast<const char8_t*>(text.c_str()));
}

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct Outcome {
    bool ended = false;  // false: still running at the limit, and killed
    DWORD status = 0;
    std::string out;
    std::string err;
};

class ZepoctlProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zepoctl-program-" + std::to_string(::GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The program as this build made it, found from this test program's own place.
    static std::filesystem::path Program() {
        return (Utf8Path(platform::RunningExecutablePath()).parent_path() / ZEPOCTL_FROM_TEST_DIR)
            .lexically_normal();
    }

    // Runs zepoctl.exe with `args` (no blanks or quotes in them), standard input from `input`
    // (NUL when empty).
    Outcome Run(const std::vector<std::string>& args, DWORD limitMs = 60000,
                const std::filesystem::path& input = {}) {
        std::wstring line = L"\"" + Program().wstring() + L"\"";
        for (const std::string& arg : args) {
            line += L" " + platform::WideFromUtf8(arg);
        }
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const auto open = [&inherit](const std::filesystem::path& path, DWORD access, DWORD creation) {
            return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, creation,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        const HANDLE in =
            open(input.empty() ? std::filesystem::path(L"NUL") : input, GENERIC_READ, OPEN_EXISTING);
        const HANDLE out = open(dir_ / "out", GENERIC_WRITE, CREATE_ALWAYS);
        const HANDLE err = open(dir_ / "err", GENERIC_WRITE, CREATE_ALWAYS);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                              nullptr, &startup, &process);
        ::CloseHandle(in);
        ::CloseHandle(out);
        ::CloseHandle(err);
        Outcome outcome;
        if (!started) {
            ADD_FAILURE() << "cannot start " << Program().string() << ": error " << ::GetLastError();
            return outcome;
        }
        outcome.ended = ::WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0;
        if (!outcome.ended) {
            ::TerminateProcess(process.hProcess, 255);
            ::WaitForSingleObject(process.hProcess, 10000);
        }
        ::GetExitCodeProcess(process.hProcess, &outcome.status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        outcome.out = ReadWhole(dir_ / "out");
        outcome.err = ReadWhole(dir_ / "err");
        return outcome;
    }

    std::filesystem::path dir_;
};

TEST_F(ZepoctlProgram, SyxWritesTheFrameByteForByte) {
    const Outcome rfOn = Run({"syx", "rf-on"});
    ASSERT_TRUE(rfOn.ended);
    EXPECT_EQ(rfOn.status, 0u) << rfOn.err;
    const protocol::CommandFrame frame = protocol::BuildCommandFrame(0x6F);
    EXPECT_EQ(AsBytes(rfOn.out), Bytes(frame.begin(), frame.end()));

    // Channel 10 is parameter 0x0A, the byte text mode would turn into 0D 0A.
    const Outcome channel = Run({"syx", "channel", "10"});
    ASSERT_TRUE(channel.ended);
    EXPECT_EQ(channel.status, 0u) << channel.err;
    ASSERT_EQ(channel.out.size(), protocol::kCommandFrameSize);
    EXPECT_EQ(static_cast<std::uint8_t>(channel.out[9]), 0x0A);
}

// send-syx - reads standard input as bytes: in text mode 1A would end the input, and the message
// would be refused for the F7 it then lacks. Whole, it is taken and only the missing device fails.
TEST_F(ZepoctlProgram, SendSyxReadsStandardInputByteForByte) {
    const Bytes syx{0xF0, 0x1A, 0x0D, 0x0A, 0x01, 0xF7};
    std::ofstream(dir_ / "in.syx", std::ios::binary)
        .write(reinterpret_cast<const char*>(syx.data()), static_cast<std::streamsize>(syx.size()));
    const Outcome run = Run({"send-syx", "-"}, 60000, dir_ / "in.syx");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.err.find("has no F7"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1u) << "no output device here: " << run.err;
}

TEST_F(ZepoctlProgram, SyxWritesTheWholeFirmwareMessageUnchanged) {
    // Every byte value, so the message carries plenty of 0A and 1A bytes.
    Bytes image(protocol::kFirmwareImageSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    std::ofstream(dir_ / "image.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const auto built = protocol::BuildFirmwareMessage(image);
    ASSERT_TRUE(std::holds_alternative<protocol::FirmwareMessage>(built));
    const protocol::FirmwareMessage& expected = std::get<protocol::FirmwareMessage>(built);

    // In a folder whose name the ANSI code page cannot hold.
    const std::filesystem::path folder = dir_ / std::u8string(u8"d\u00e9j\u00e0-\u65e5\u672c");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(dir_ / "image.bin", folder / "image.bin");
    const std::u8string imagePath = (folder / "image.bin").u8string();
    const Outcome syx =
        Run({"syx", "firmware", "--firmware", std::string(imagePath.begin(), imagePath.end())});
    ASSERT_TRUE(syx.ended);
    EXPECT_EQ(syx.status, 0u) << syx.err;
    EXPECT_EQ(syx.out.size(), protocol::kFirmwareMessageSize);
    EXPECT_TRUE(AsBytes(syx.out) == expected) << "the message differs from the one built here";
}

// The exit codes of the help text, as a shell or a script sees them.
TEST_F(ZepoctlProgram, ExitCodesHoldAsProcessStatus) {
    struct Case {
        std::vector<std::string> args;
        DWORD status;
    };
    const Case cases[] = {
        {{"--version"}, 0},
        {{"syx", "set-channel", "64"}, 0},
        {{"no-such-command"}, 2},
        {{"syx", "set-channel", "65"}, 2},
        {{"rf-on", "--chunk", "0"}, 2},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Run(c.args);
        ASSERT_TRUE(outcome.ended) << c.args.front();
        EXPECT_EQ(outcome.status, c.status) << c.args.front() << ": " << outcome.err;
    }
}

// Through WinMM for real: wine on the build machine has no MIDI devices. The list is empty and
// still a success; a command has no device to go to, and fails.
TEST_F(ZepoctlProgram, WithoutMidiDevicesListsNoneAndSendsNothing) {
    const Outcome list = Run({"list"});
    ASSERT_TRUE(list.ended);
    EXPECT_EQ(list.status, 0u) << list.err;
    EXPECT_EQ(list.out, "");
    EXPECT_NE(list.err.find("WinMM"), std::string::npos) << list.err;

    const Outcome rfOn = Run({"rf-on"});
    ASSERT_TRUE(rfOn.ended);
    EXPECT_EQ(rfOn.status, 1u) << rfOn.err;
    EXPECT_EQ(rfOn.out, "");
    EXPECT_NE(rfOn.err.find("there is no output device"), std::string::npos) << rfOn.err;
}

// A .syx file in a folder the ANSI code page cannot name is read (and then has no device to
// go to here), not "cannot read".
TEST_F(ZepoctlProgram, SendSyxReadsItsFileFromAUtf8Path) {
    const std::filesystem::path folder = dir_ / std::u8string(u8"d\u00e9j\u00e0-\u65e5\u672c");
    std::filesystem::create_directories(folder);
    const protocol::CommandFrame frame = protocol::BuildCommandFrame(0x6F);
    std::ofstream(folder / "rf-on.syx", std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    const std::u8string path = (folder / "rf-on.syx").u8string();
    const Outcome outcome = Run({"send-syx", std::string(path.begin(), path.end())});
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.err.find("cannot read"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("there is no output device"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.status, 1u);
}

// The arguments reach the program as UTF-8, whatever the ANSI code page can hold.
TEST_F(ZepoctlProgram, ArgumentsArriveAsUtf8) {
    const std::string name = "\xc3\xa9t\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac";  // été-日本
    const Outcome outcome = Run({name});
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.status, 2u);
    EXPECT_NE(outcome.err.find(name), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace zepo::test
