// The platform seam on this build's side: programs started with exactly the arguments given
// (checked by the child itself), the environment as getenv and children see it, the running
// executable, and the desktop opener built on the program start.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "ui/toolkit/shell_open.h"

namespace zepo::platform {
namespace {

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A folder of the test's own, gone afterwards.
class ScratchFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zepo-platform-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path dir_;
};

class StartedProgram : public ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        ASSERT_TRUE(SetEnvironmentValue("ZEPO_RECORD_ARGUMENTS_TO", PathText(dir_ / "args").c_str()));
    }
    void TearDown() override {
        SetEnvironmentValue("ZEPO_RECORD_ARGUMENTS_TO", nullptr);
        ScratchFolder::TearDown();
    }

    // The recorder is built beside this test program.
    static std::string Recorder() {
        const std::filesystem::path self(reinterpret_cast<const char8_t*>(RunningExecutablePath().c_str()));
        return PathText(self.parent_path() / ("argument_recorder" + self.extension().string()));
    }

    // The arguments the recorder got, or a note that it never wrote them.
    std::vector<std::string> RecordedArguments() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(dir_ / "args", std::ios::binary);
            if (in) {
                std::vector<std::string> arguments;
                for (std::string argument; std::getline(in, argument, '\0');) {
                    arguments.push_back(argument);
                }
                return arguments;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {"(the recorder never wrote its arguments)"};
    }
};

TEST(RunningExecutablePath, NamesThisTestProgram) {
    const std::filesystem::path self(reinterpret_cast<const char8_t*>(RunningExecutablePath().c_str()));
    EXPECT_TRUE(self.is_absolute()) << PathText(self);
    EXPECT_EQ(self.stem(), "platform_tests");
    EXPECT_TRUE(std::filesystem::exists(self));
}

// A file whose name is outside every ANSI code page: made through the path, found under its
// own name by the directory listing, and opened by fopen's stand-in.
TEST_F(ScratchFolder, FilesAreNamedByTheirUtf8PathsWhateverTheCodePage) {
    const std::string name = "d\xc3\xa9j\xc3\xa0-\xe6\x97\xa5\xe6\x9c\xac.bin";  // déjà-日本.bin
    const std::string path = PathText(dir_) + "/" + name;
    std::ofstream(PathFromUtf8(path), std::ios::binary) << "firmware";
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        listed.push_back(PathText(entry.path().filename()));
    }
    EXPECT_EQ(listed, std::vector<std::string>{name});
    std::FILE* file = OpenFile(path, "rb");
    ASSERT_NE(file, nullptr);
    char content[16] = {};
    EXPECT_EQ(std::fread(content, 1, sizeof content, file), 8u);
    std::fclose(file);
    EXPECT_STREQ(content, "firmware");
    EXPECT_EQ(std::filesystem::file_size(PathFromUtf8(path)), 8u);
}

TEST(SetEnvironmentValue, GetenvSeesTheValueAndTheRemoval) {
    ASSERT_TRUE(SetEnvironmentValue("ZEPO_PLATFORM_TEST", "128"));
    ASSERT_NE(std::getenv("ZEPO_PLATFORM_TEST"), nullptr);
    EXPECT_STREQ(std::getenv("ZEPO_PLATFORM_TEST"), "128");
    ASSERT_TRUE(SetEnvironmentValue("ZEPO_PLATFORM_TEST", "0"));
    EXPECT_STREQ(std::getenv("ZEPO_PLATFORM_TEST"), "0");
    ASSERT_TRUE(SetEnvironmentValue("ZEPO_PLATFORM_TEST", nullptr));
    EXPECT_EQ(std::getenv("ZEPO_PLATFORM_TEST"), nullptr);
}

// Each argument must come out of the child's own command-line reading as it went in: Windows
// passes one command line, so quotes, blanks and backslashes before quotes need escaping there.
TEST_F(StartedProgram, EveryArgumentArrivesWholeAndUninterpreted) {
    const std::vector<std::string> arguments = {
        "plain",
        "two words",
        "",
        "a \"quoted\" word",
        "trailing backslash\\",
        "C:\\Program Files\\",
        "back\\\\\"slash",
        "tab\there",
        "http://www.example.com/; touch " + PathText(dir_ / "pwned") + " $(id) `id` %PATH% & echo",
        "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",  // été 日本
    };
    std::vector<std::string> argv = {Recorder()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int error = -1;
    ASSERT_TRUE(StartDetachedProgram(argv, error)) << "error " << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(RecordedArguments(), arguments);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
}

TEST_F(StartedProgram, TheDesktopOpenerPassesTheUrlAsItsOneArgument) {
    const std::string url = "http://www.example.com/?a=1&b=2; touch " + PathText(dir_ / "pwned");
    ASSERT_TRUE(ui::OpenWithDesktop(url, Recorder().c_str()));
    EXPECT_EQ(RecordedArguments(), std::vector<std::string>{url});
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
}

// A detached program's end is told from the background, without the caller waiting for it.
class ProgramEnds : public StartedProgram {
  protected:
    void TearDown() override {
        SetEnvironmentValue("ZEPO_RECORDER_EXIT_STATUS", nullptr);
        StartedProgram::TearDown();
    }

    // What arrives from the background within 20 s; nullopt if nothing does.
    template <class T>
    static std::optional<T> Within20s(std::future<T>& future) {
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            return std::nullopt;
        }
        return future.get();
    }
};

TEST_F(ProgramEnds, TheExitStatusOfADetachedProgramArrivesOnceItHasEnded) {
    for (const int status : {0, 3, 4}) {
        SCOPED_TRACE(status);
        ASSERT_TRUE(SetEnvironmentValue("ZEPO_RECORDER_EXIT_STATUS", std::to_string(status).c_str()));
        auto told = std::make_shared<std::promise<ProgramEnd>>();
        std::future<ProgramEnd> end = told->get_future();
        int error = -1;
        ASSERT_TRUE(StartDetachedProgram({Recorder(), "x"}, error,
                                         [told](const ProgramEnd& e) { told->set_value(e); }));
        const std::optional<ProgramEnd> got = Within20s(end);
        ASSERT_TRUE(got.has_value()) << "no end was told";
        EXPECT_TRUE(got->exited);
        EXPECT_EQ(got->status, status);
        EXPECT_EQ(RecordedArguments(), std::vector<std::string>{"x"});
    }
}

// No browser: xdg-open ends with status 3. The dialog keeps its unexamined call; the reason
// must still reach somebody.
TEST_F(ProgramEnds, TheDesktopOpenerSaysWhyNothingOpened) {
    const std::string url = "http://www.example.com";
    ASSERT_TRUE(SetEnvironmentValue("ZEPO_RECORDER_EXIT_STATUS", "3"));
    auto told = std::make_shared<std::promise<std::string>>();
    std::future<std::string> why = told->get_future();
    ASSERT_TRUE(
        ui::OpenWithDesktop(url, Recorder().c_str(), [told](const std::string& w) { told->set_value(w); }));
    const std::optional<std::string> said = Within20s(why);
    ASSERT_TRUE(said.has_value()) << "the failure was not told";
    EXPECT_NE(said->find("\"" + url + "\""), std::string::npos) << *said;
    EXPECT_NE(said->find("status 3"), std::string::npos) << *said;
    EXPECT_NE(said->find("web browser"), std::string::npos) << *said;

    // An opener that is not there at all: said at once, and the answer is false.
    std::string missing;
    EXPECT_FALSE(ui::OpenWithDesktop(url, PathText(dir_ / "no-such-opener").c_str(),
                                     [&missing](const std::string& w) { missing = w; }));
    EXPECT_NE(missing.find("was not found"), std::string::npos) << missing;
}

TEST_F(StartedProgram, AMissingProgramIsTheSystemsErrorNotACrash) {
    int error = 0;
    EXPECT_FALSE(StartDetachedProgram({"zepo-no-such-program-anywhere"}, error));
    EXPECT_EQ(error, kErrorNoSuchProgram);
    EXPECT_FALSE(StartDetachedProgram({PathText(dir_ / "no-such-opener")}, error));
    EXPECT_FALSE(ui::OpenWithDesktop("http://www.example.com", PathText(dir_ / "no-such-opener").c_str()));
    EXPECT_FALSE(StartDetachedProgram({}, error));
    EXPECT_NE(error, 0);
}

#ifndef _WIN32
// Each case runs in a child of its own: an interrupt is the whole process's. Codes: 0 as
// expected; otherwise the step that went wrong.
class Interrupts : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Interrupts, OneCaughtIsAnsweredAtTheNextLookAndOnlyThere) {
    const auto run = [] {
        InterruptWait wait;
        wait.Catch();
        if (wait.SleepUnlessInterrupted(std::chrono::milliseconds(20)))
            std::_Exit(1);  // none came
        // From a thread started after Catch: it holds them too, and the process still gets it.
        std::thread([] { kill(getpid(), SIGINT); }).join();
        if (!wait.SleepUnlessInterrupted(std::chrono::seconds(10)))
            std::_Exit(2);
        if (wait.SleepUnlessInterrupted(std::chrono::nanoseconds::zero()))
            std::_Exit(3);  // answered twice
        kill(getpid(), SIGTERM);
        for (int looks = 0; !wait.SleepUnlessInterrupted(std::chrono::nanoseconds::zero()); ++looks) {
            if (looks == 10000)
                std::_Exit(4);  // never seen by a look that does not sleep
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Interrupts, AfterReleaseOneEndsTheProcessAsUsual) {
    const auto run = [] {
        InterruptWait wait;
        wait.Catch();
        wait.Release();
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(Interrupts, OneLeftUnansweredAtReleaseEndsTheProcessThen) {
    const auto run = [] {
        InterruptWait wait;
        wait.Catch();
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wait.Release();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(Interrupts, CaughtAgainAfterReleaseTheyAreHeldAgain) {
    const auto run = [] {
        InterruptWait wait;
        wait.Catch();
        wait.Release();
        wait.Catch();
        kill(getpid(), SIGINT);
        std::_Exit(wait.SleepUnlessInterrupted(std::chrono::seconds(10)) ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace zepo::platform
