// The built emulator as the device on a real JACK server: what zepoctl sends arrives and is
// recognised there, a transfer cut short shows as a broken message, and the emulator ends
// cleanly when its server goes away.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "midi/jack/service.h"
#include "protocol/firmware_message.h"
#include "tests/support/emulator_process.h"
#include "tests/support/jack_test_support.h"

namespace zepo::emulator::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zepo::test::EmulatorProcess;
using zepo::test::EmulatorRecord;
using zepo::test::Milliseconds;
using Bytes = std::vector<std::uint8_t>;

// Exit statuses the tests expect. The first two are compared with both zepoctl's and the
// emulator's status, the last only with the emulator's.
constexpr int kExitSuccess = 0;
constexpr int kExitServiceError = 1;
constexpr int kExitUnexpectedImage = 3;
// Counts all tries, the first included: a fifth xrun failure is no longer retried and fails the
// test.
constexpr int kTriesWithXruns = 5;

// The same seed gives the same image on every run, as the output of std::mt19937 is fixed by the
// standard. The cast keeps the low eight bits of each number drawn.
Bytes TestImage(unsigned seed) {
    std::mt19937 generator(seed);
    Bytes image(protocol::kFirmwareImageSize);
    for (std::uint8_t& byte : image)
        byte = static_cast<std::uint8_t>(generator());
    return image;
}

// Builds a name only; no file exists until somebody writes to the path.
std::string TempPath(const std::string& what) {
    return (std::filesystem::temp_directory_path() / zepo::test::UniqueName("zepo-emulator-" + what))
        .string();
}

// Owns a path rather than an open file, so a child process can read or create the file by name.
// The destructor removes whatever is there by then, and a path that was never written is no error.
class TempFile {
  public:
    explicit TempFile(const std::string& what) : path_(TempPath(what)) {}
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& Path() const { return path_; }
    void Write(const Bytes& bytes) const {
        // The stream is a temporary, flushed and closed at the end of this statement, so a process
        // started afterwards sees the whole file.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Read() const {
        std::ifstream file(path_, std::ios::binary);
        // The stream buffer iterators take every byte as it is, whitespace included. A file that
        // cannot be opened gives an empty vector.
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

  private:
    std::string path_;
};

// zepoctl as a child process on `server`; its streams go to files.
class Zepoctl {
  public:
    Zepoctl(const std::string& server, const std::vector<std::string>& args) : out_("out"), err_("err") {
        std::vector<std::string> argv{ZEPOCTL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        const int fd = open(out_.Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The environment points the child's JACK library at the test's server and keeps it from
        // launching one of its own when that server is absent.
        pid_ = zepo::test::SpawnProcess(argv, {"JACK_DEFAULT_SERVER=" + server, "JACK_NO_START_SERVER=1"}, fd,
                                        err_.Path());
        close(fd);
    }
    ~Zepoctl() {
        // The guard matters: kill with -1 would signal every process this user may signal. Kill
        // and a successful Wait set pid_ to -1 after reaping, while a Wait that timed out leaves
        // it set, so a hung child is ended here. The members go after this body, so the child is
        // dead before its output files are removed.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // SIGKILL cannot be caught, so zepoctl gets no chance to finish or close its message. Call it
    // only while the child has not been reaped, that is, not after a Wait that saw it end.
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Its exit status once it ended by itself within the limit; -1 otherwise.
    int Wait(Milliseconds limit = Milliseconds(30000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs and its pid once it has ended, so
        // the loop polls every 5 ms until then or until the deadline.
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(Milliseconds(5));
        }
        pid_ = -1;
        // A child ended by a signal has no exit status and gives -1, just like a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Err() const {
        const Bytes bytes = err_.Read();
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    TempFile out_;
    TempFile err_;
    pid_t pid_ = -1;
};

// True once something is connected to `port`.
bool WaitForConnection(const std::string& server, const std::string& port, Milliseconds limit) {
    jack_status_t status;
    // A client of its own looks at the server's ports. JackServerName makes the call read the
    // server name from the extra argument, and JackNoStartServer makes it fail rather than start a
    // server.
    jack_client_t* client = jack_client_open(zepo::test::UniqueName("zepo-look").c_str(),
                                             static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, server.c_str());
    if (client == nullptr)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool connected = false;
    while (!connected && std::chrono::steady_clock::now() < deadline) {
        // Looked up afresh on each round, so a port that is not registered yet counts as not
        // connected instead of ending the wait.
        jack_port_t* found = jack_port_by_name(client, port.c_str());
        connected = found != nullptr && jack_port_connected(found) > 0;
        std::this_thread::sleep_for(Milliseconds(2));
    }
    jack_client_close(client);
    return connected;
}

// Gives each test the name of a running server: the shared one if there is one, otherwise a
// private server that lives as long as the fixture. Emulators and zepoctl processes are locals of
// the test bodies, so they are gone before a private server is destroyed.
class EmulatorOnJack : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = zepo::test::SharedTestServerName();
        if (server_.empty()) {
            std::string error;
            ownServer_ = zepo::test::PrivateJackServer::Start(error);
            ASSERT_NE(ownServer_, nullptr) << error;
            server_ = ownServer_->Name();
        }
    }

    // A failed start is recorded here but does not stop the test, so callers must still assert
    // that the result is not null.
    std::unique_ptr<EmulatorProcess> StartEmulator(std::vector<std::string> extraArgs = {}) {
        std::string error;
        auto emulator = EmulatorProcess::Start(server_, error, std::move(extraArgs));
        EXPECT_NE(emulator, nullptr) << error;
        return emulator;
    }

    // The emulator's port named exactly: the shared server has other tests' ports too.
    std::vector<std::string> To(const EmulatorProcess& emulator, std::vector<std::string> args) const {
        std::vector<std::string> line{"--backend", "jack", "--port", emulator.PortName()};
        line.insert(line.end(), args.begin(), args.end());
        return line;
    }

    std::string server_;
    // Stays null when the shared server is used.
    std::unique_ptr<zepo::test::PrivateJackServer> ownServer_;
};

TEST_F(EmulatorOnJack, TheFirmwareFromZepoctlUpdateDecodesBackToTheImage) {
    const Bytes image = TestImage(16);
    TempFile file("image");
    file.Write(image);
    TempFile saved("saved");
    // Each try gets a fresh emulator, so a broken transfer from an earlier try cannot disturb the
    // summary counts checked below.
    for (int tries = 1;; ++tries) {
        auto emulator = StartEmulator({"--expect-image", file.Path(), "--save-image", saved.Path()});
        ASSERT_NE(emulator, nullptr);
        Zepoctl zepoctl(server_, To(*emulator, {"update", "--yes", "--firmware", file.Path()}));
        const int status = zepoctl.Wait();
        const std::string err = zepoctl.Err();
        // The test server is not real-time: a transfer the sender failed for an xrun is tried again.
        if (status == kExitServiceError && err.find(midi::jack::kXrunErrorText) != std::string::npos &&
            tries < kTriesWithXruns) {
            // The property keeps the last value recorded under its key, so the report shows how
            // many tries were lost to xruns.
            RecordProperty("tries_failed_for_xruns", tries);
            continue;
        }
        ASSERT_EQ(status, kExitSuccess) << "try " << tries << ": " << err << emulator->Transcript();
        // Reported complete: the device has it already.
        const auto firmware = emulator->WaitFor("firmware", Milliseconds(2000));
        if (!firmware) {
            emulator->Stop();  // what was still open shows as broken, with where it stopped
            FAIL() << "try " << tries << ": reported complete, not at the device: " << emulator->Transcript();
        }
        // Written out as a number, so it also checks protocol::kFirmwareImageSize, which sized the
        // image.
        EXPECT_EQ(firmware->Number("size"), 12696);
        EXPECT_EQ(firmware->Field("expected"), "matches");
        EXPECT_EQ(firmware->Field("saved"), "true");
        // Read while the emulator is still running: the saved file must be complete once the
        // firmware record says so.
        EXPECT_EQ(saved.Read(), image) << "byte for byte";
        EXPECT_EQ(emulator->Stop(), kExitSuccess) << emulator->Transcript();
        ASSERT_TRUE(emulator->Summary());
        EXPECT_EQ(emulator->Summary()->Number("images"), 1);
        EXPECT_EQ(emulator->Summary()->Number("broken"), 0);
        EXPECT_EQ(emulator->Summary()->Field("expected_image"), "true");
        return;
    }
}

TEST_F(EmulatorOnJack, EveryCommandOfZepoctlIsRecognisedWithItsMeaning) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
        long long parameter;
        std::string rf;       // the device's state after it
        std::string channel;  // "null": not set yet
        std::string mode;
    };
    // The order of the rows matters, because one emulator runs through them all and keeps its
    // state. Channel 32, set in the second row, still stands after "rf-off" in the fourth and
    // changes only with "channel 64" in the fifth. For channels the parameter is the number
    // itself: 64 is 0x40.
    const Case cases[] = {
        {{"rf-on"}, "RF ON", 0x6F, "on", "null", "null"},
        {{"set-channel", "32"}, "Set Channel 32", 0x20, "on", "32", "null"},
        {{"auto-search"}, "Auto Search", 0x50, "on", "32", "Auto Search"},
        {{"rf-off"}, "RF OFF", 0x60, "off", "32", "Auto Search"},
        {{"channel", "64"}, "Set Channel 64", 0x40, "off", "64", "Auto Search"},
        {{"auto-change"}, "Auto Change", 0x5F, "off", "64", "Auto Change"},
        {{"command-7f"}, "command 7F", 0x7F, "off", "64", "Auto Change"},
        {{"set-channel", "0"}, "Set Channel 0", 0x00, "off", "0", "Auto Change"},
    };
    auto emulator = StartEmulator();
    ASSERT_NE(emulator, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before zepoctl starts, so that the wait below looks at new records only and the
        // command of an earlier row cannot satisfy it.
        const std::size_t from = emulator->RecordCount();
        Zepoctl zepoctl(server_, To(*emulator, c.args));
        ASSERT_EQ(zepoctl.Wait(), kExitSuccess) << zepoctl.Err();
        const auto command = emulator->WaitFor("command", Milliseconds(2000), from);
        ASSERT_TRUE(command) << emulator->Transcript();
        EXPECT_EQ(command->Field("name"), c.name);
        EXPECT_EQ(command->Number("parameter"), c.parameter);
        EXPECT_EQ(command->Field("rf"), c.rf);
        EXPECT_EQ(command->Field("channel"), c.channel);
        EXPECT_EQ(command->Field("mode"), c.mode);
    }
    EXPECT_EQ(emulator->Stop(), kExitSuccess);
    ASSERT_TRUE(emulator->Summary());
    // The total also catches a command that arrived twice, which the checks row by row would miss.
    EXPECT_EQ(emulator->Summary()->Number("commands"), static_cast<long long>(std::size(cases)));
    EXPECT_EQ(emulator->Summary()->Number("other"), 0) << emulator->Transcript();
}

TEST_F(EmulatorOnJack, AnUpdateCutShortIsABrokenMessageAtTheDeviceNeverAnImage) {
    const Bytes image = TestImage(3);
    TempFile file("image");
    file.Write(image);
    auto emulator = StartEmulator({"--expect-image", file.Path()});
    ASSERT_NE(emulator, nullptr);
    // Slow enough (about 12 s) that it is surely under way when it is killed.
    Zepoctl update(server_, To(*emulator, {"--rate", "2000", "update", "--yes", "--firmware", file.Path()}));
    // How long zepoctl takes to start and connect is unknown, so the half second of sending is
    // counted from the connection. That is a small part of the whole transfer, and the kill lands
    // well inside the message.
    ASSERT_TRUE(WaitForConnection(server_, emulator->PortName(), Milliseconds(10000)));
    std::this_thread::sleep_for(Milliseconds(500));
    update.Kill();

    // This command's own F0 is what shows the emulator that the open message was cut short. Once
    // the command has been recognised, the broken record must be there already, so it is read
    // without a further wait.
    Zepoctl rfOn(server_, To(*emulator, {"rf-on"}));
    ASSERT_EQ(rfOn.Wait(), kExitSuccess) << rfOn.Err();
    ASSERT_TRUE(emulator->WaitFor("command", Milliseconds(2000))) << emulator->Transcript();
    const auto broken = emulator->RecordsOf("broken");
    ASSERT_EQ(broken.size(), 1u) << emulator->Transcript();
    EXPECT_EQ(broken[0].Field("kind"), "firmware");
    // A missing offset counts as 0 and fails here. The two bounds together demand a cut inside the
    // message, neither at its start nor at its end.
    EXPECT_GT(broken[0].Number("offset").value_or(0), 9);
    EXPECT_LT(broken[0].Number("offset").value_or(0), 25418);
    EXPECT_THAT(broken[0].Field("reason"), HasSubstr("System Exclusive start (F0) inside the message"));
    EXPECT_TRUE(emulator->RecordsOf("firmware").empty());
    EXPECT_EQ(emulator->Stop(), kExitUnexpectedImage) << emulator->Transcript();
    EXPECT_EQ(emulator->Summary()->Field("expected_image"), "false");
}

TEST_F(EmulatorOnJack, EndsWithASummaryWhenItsServerGoesAway) {
    if (const std::string why = zepo::test::OnlyOnJackd("a server of its own to stop"); !why.empty())
        GTEST_SKIP() << why;
    std::string error;
    // A private server even when a shared one exists, since stopping the shared one would break
    // other tests.
    auto server = zepo::test::PrivateJackServer::Start(error);
    ASSERT_NE(server, nullptr) << error;
    auto emulator = EmulatorProcess::Start(server->Name(), error);
    ASSERT_NE(emulator, nullptr) << error;
    ASSERT_TRUE(server->Stop(SIGTERM));
    // Waits without asking the emulator to stop: it has to notice the loss and exit by itself.
    EXPECT_EQ(emulator->WaitForExit(Milliseconds(10000)), kExitServiceError) << emulator->Transcript();
    ASSERT_TRUE(emulator->Summary()) << emulator->Transcript();
    EXPECT_THAT(emulator->Summary()->Field("reason"), StartsWith("the MIDI service went away: "));
}

TEST_F(EmulatorOnJack, CtrlCEndsItWhileItsServerDoesNotAnswer) {
    if (const std::string why = zepo::test::OnlyOnJackd("a server of its own to stop"); !why.empty())
        GTEST_SKIP() << why;
    std::string error;
    auto server = zepo::test::PrivateJackServer::Start(error);
    ASSERT_NE(server, nullptr) << error;
    auto emulator = EmulatorProcess::Start(server->Name(), error);
    ASSERT_NE(emulator, nullptr) << error;
    server->Pause();
    const int status = emulator->Stop(Milliseconds(10000));
    // The server runs again before the status is checked and before the emulator and server
    // objects are destroyed.
    server->Resume();
    EXPECT_EQ(status, kExitSuccess) << emulator->Transcript();
    EXPECT_TRUE(emulator->Summary()) << emulator->Transcript();
}

TEST_F(EmulatorOnJack, WithoutAServerItSaysSoAndEnds) {
    if (const std::string why = zepo::test::OnlyOnJackd("a server name that no server answers to");
        !why.empty())
        GTEST_SKIP() << why;
    std::string error;
    // Calls Start directly because StartEmulator would count the expected null as a failure. The
    // unique name makes sure that no running server matches, and the emulator's own message comes
    // back in error.
    EXPECT_EQ(EmulatorProcess::Start(zepo::test::UniqueName("no-such-server"), error), nullptr);
    EXPECT_THAT(error,
                HasSubstr("zepo-kq-emulator: no MIDI input could be opened: JACK server not available"));
}

}  // namespace
}  // namespace zepo::emulator::test
