// The built zepoctl program on a real JACK server, run as a user runs it: a separate process
// with its own streams, exit status and signals; our receiver and jack_midi_dump listen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <variant>

#include "midi/jack/service.h"
#include "midi/send.h"
#include "protocol/firmware_message.h"
#include "tests/support/child_process.h"
#include "tests/support/jack_test_support.h"
#include "tests/zepoctl/zepoctl_harness.h"

namespace zepo::zepoctl::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Bytes = std::vector<std::uint8_t>;
using Milliseconds = std::chrono::milliseconds;

// Written out as literal bytes, from the SysEx start 0xF0 to its end 0xF7, so the expected frame
// does not come from the code under test.
const Bytes kRfOnFrame{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x6F, 0xF7};

// zepoctl as a child process on the test's server, without any JACK server or ZEPO_ setting of
// ours; its stdout and stderr go to files read after it ends.
class Zepoctl : public zepo::test::ChildProcess {
  public:
    // `stdoutTo`: a path for stdout instead of a file of its own (/dev/full).
    Zepoctl(const std::string& serverName, const std::vector<std::string>& args,
            const std::string& stdoutTo = {})
        : ChildProcess(Argv(args), Environment(serverName), stdoutTo) {}

    int Wait(Milliseconds limit = Milliseconds(20000)) { return ChildProcess::Wait(limit); }

  private:
    static std::vector<std::string> Argv(const std::vector<std::string>& args) {
        std::vector<std::string> argv{ZEPOCTL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    static std::vector<std::string> Environment(const std::string& serverName) {
        std::vector<std::string> env = zepo::test::EnvironmentWithout({"JACK_DEFAULT_SERVER=", "ZEPO_"});
        env.push_back("JACK_DEFAULT_SERVER=" + serverName);
        env.push_back("JACK_NO_START_SERVER=1");
        return env;
    }
};

// A client of the test's own, to see what is connected to a port.
class JackLook {
  public:
    explicit JackLook(const std::string& serverName) {
        jack_status_t status;
        client_ = jack_client_open(zepo::test::UniqueName("zepoctl-look").c_str(),
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   serverName.c_str());
    }
    ~JackLook() {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    bool Ok() const { return client_ != nullptr; }

    std::size_t ConnectionCount(const std::string& portName) const {
        jack_port_t* port = jack_port_by_name(client_, portName.c_str());
        // An unknown port counts as one without connections; the caller cannot tell the two apart.
        if (port == nullptr)
            return 0;
        // The variant that takes the client also works for ports of other clients, which is the
        // case here. The list ends with a null, is null itself when nothing is connected, and
        // belongs to the caller, who frees it with jack_free.
        const char** connections = jack_port_get_all_connections(client_, port);
        std::size_t count = 0;
        if (connections != nullptr) {
            while (connections[count] != nullptr)
                ++count;
            jack_free(connections);
        }
        return count;
    }

    bool WaitForConnections(const std::string& portName, std::size_t count, Milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Waits for exactly `count`, not for at least that many, so it can also wait for
        // connections to go away.
        while (ConnectionCount(portName) != count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(Milliseconds(5));
        }
        return true;
    }

  private:
    jack_client_t* client_ = nullptr;
};

// One client with MIDI input ports of its own naming, all alike for their first `sameFor`
// characters.
class ManyPorts {
  public:
    ManyPorts(const std::string& serverName, const std::vector<std::string>& portNames) {
        jack_status_t status;
        client_ = jack_client_open(zepo::test::UniqueName("zepoctl-many").c_str(),
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   serverName.c_str());
        if (client_ == nullptr)
            return;
        for (const std::string& name : portNames) {
            jack_port_t* port =
                jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            if (port != nullptr)
                fullNames_.emplace_back(jack_port_name(port));
        }
        if (jack_activate(client_) != 0)
            fullNames_.clear();
    }
    ~ManyPorts() {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    const std::vector<std::string>& FullNames() const { return fullNames_; }

  private:
    jack_client_t* client_ = nullptr;
    std::vector<std::string> fullNames_;
};

// A third client on the server: it can disconnect others' ports, and it has an output port of
// its own that, once told to, writes a Note On every cycle (another program playing to the
// device).
class ThirdClient {
  public:
    explicit ThirdClient(const std::string& serverName) {
        jack_status_t status;
        client_ = jack_client_open(zepo::test::UniqueName("zepoctl-third").c_str(),
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   serverName.c_str());
        if (client_ == nullptr)
            return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &ThirdClient::OnProcess, this);
        if (port_ == nullptr || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~ThirdClient() {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    bool Ok() const { return client_ != nullptr; }
    std::string PortName() const { return jack_port_name(port_); }

    // The full names of the ports connected to `portName`.
    std::vector<std::string> ConnectionsOf(const std::string& portName) const {
        std::vector<std::string> names;
        jack_port_t* port = jack_port_by_name(client_, portName.c_str());
        if (port == nullptr)
            return names;
        if (const char** connections = jack_port_get_all_connections(client_, port)) {
            for (const char** name = connections; *name != nullptr; ++name)
                names.emplace_back(*name);
            jack_free(connections);
        }
        return names;
    }
    bool Disconnect(const std::string& source, const std::string& destination) const {
        return jack_disconnect(client_, source.c_str(), destination.c_str()) == 0;
    }
    bool ConnectTo(const std::string& destination) const {
        return jack_connect(client_, jack_port_name(port_), destination.c_str()) == 0;
    }
    void StartPlaying() { playing_.store(true); }

  private:
    static int OnProcess(jack_nframes_t frames, void* self) {
        auto* third = static_cast<ThirdClient*>(self);
        void* buffer = jack_port_get_buffer(third->port_, frames);
        jack_midi_clear_buffer(buffer);
        if (third->playing_.load()) {
            const unsigned char noteOn[3] = {0x90, 0x40, 0x40};
            jack_midi_event_write(buffer, 0, noteOn, sizeof noteOn);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<bool> playing_{false};
};

// "1 2 3 ...": data 1 of each event received, to show where something is missing.
std::string DataBytesOf(const std::vector<zepo::test::ReceivedEvent>& events) {
    std::string text;
    // Events with data 1 of 1, 2 and 4 give "1 2 4 ", so the gap shows; an event of a single byte
    // or none gives "?".
    for (const auto& e : events)
        text += (e.bytes.size() > 1 ? std::to_string(e.bytes[1]) : "?") + " ";
    return text;
}

class ZepoctlOnJack : public ::testing::Test {
  protected:
    void SetUp() override {
        serverName_ = zepo::test::SharedTestServerName();
        if (serverName_.empty()) {
            std::string error;
            privateServer_ = zepo::test::PrivateJackServer::Start(error);
            // A fatal failure in SetUp keeps the test body from running, so the tests may use
            // receiver_ without checking it.
            ASSERT_NE(privateServer_, nullptr) << error;
            serverName_ = privateServer_->Name();
        }
        std::string error;
        receiver_ =
            zepo::test::JackReceiver::Open(serverName_, zepo::test::UniqueName("zepoctl-receiver"), error);
        ASSERT_NE(receiver_, nullptr) << error;
    }

    // The receiver's port named exactly: the shared server has other tests' ports too.
    Zepoctl Run(std::vector<std::string> args) {
        // These options come before the command, so `args` may begin with further general options,
        // as with --chunk and --rate below.
        std::vector<std::string> line{"--backend", "jack", "--port", receiver_->PortName()};
        line.insert(line.end(), args.begin(), args.end());
        // Returned as a temporary, so the caller's object is built in place. A copy would be
        // harmful: the destructor of either one kills the child and removes the files.
        return Zepoctl(serverName_, line);
    }

    // What an update run came to, and where the receiver stood before it.
    struct UpdateRun {
        int status = -1;
        std::string out;
        std::string err;
        std::size_t firstEvent = 0;
        std::size_t firstByte = 0;
    };

    // Runs zepoctl with `args` (an update); `during` acts on the running program. The test
    // server is not real-time: a run that failed saying JACK reported an xrun (data may be
    // lost) is repeated, a few times at most. Every other outcome is the caller's to check,
    // a success above all against what arrived.
    UpdateRun RunUpdate(const std::vector<std::string>& args,
                        const std::function<void(Zepoctl&, const UpdateRun&)>& during = {}) {
        UpdateRun run;
        for (int tries = 1;; ++tries) {
            // Taken anew before each attempt and before its child starts, so the partial data of a
            // failed attempt lies in front of these marks.
            run.firstEvent = receiver_->EventCount();
            run.firstByte = receiver_->ByteCount();
            Zepoctl zepoctl = Run(args);
            // Called once per attempt; whatever it records for the test is overwritten by the next
            // attempt.
            if (during)
                during(zepoctl, run);
            run.status = zepoctl.Wait();
            run.out = zepoctl.Out();
            run.err = zepoctl.Err();
            // Both are needed: another service error is not repeated, and neither is a successful
            // run that mentions an xrun.
            const bool xrun = run.status == kExitServiceError &&
                              run.err.find(midi::jack::kXrunErrorText) != std::string::npos;
            // The fifth attempt is returned however it ended.
            if (!xrun || tries == 5)
                return run;
            // The same key is overwritten, so two failed attempts followed by a good one leave the
            // value 2.
            RecordProperty("runs_failed_for_xruns", tries);
        }
    }

    std::string serverName_;
    // Null when a shared server is in use. Declared before the receiver, so it is destroyed after
    // it and the receiver closes while the server still runs.
    std::unique_ptr<zepo::test::PrivateJackServer> privateServer_;
    std::unique_ptr<zepo::test::JackReceiver> receiver_;
};

TEST_F(ZepoctlOnJack, ListShowsTheReceiversPort) {
    Zepoctl zepoctl(serverName_, {"--backend", "jack", "list"});
    ASSERT_TRUE(zepoctl.Started());
    EXPECT_EQ(zepoctl.Wait(), kExitSuccess) << zepoctl.Err();
    // MatchesRegex has to match the whole text; the optional groups at both ends let other ports
    // stand before and after the line with the id, a tab and the receiver's name.
    EXPECT_THAT(zepoctl.Out(), MatchesRegex("(.*\n)?[0-9]+\t" + receiver_->PortName() + "\n(.*\n)?"));
}

// The program's own streams: what cannot be written makes the run a failure.
TEST_F(ZepoctlOnJack, OutputToAFullDiskIsAFailure) {
    for (const std::vector<std::string>& line : {std::vector<std::string>{"--help"},
                                                 {"--version"},
                                                 {"--backend", "jack", "list"},
                                                 {"syx", "rf-on"}}) {
        SCOPED_TRACE(line.back());
        Zepoctl zepoctl(serverName_, line, "/dev/full");
        EXPECT_EQ(zepoctl.Wait(), kExitServiceError);
        EXPECT_THAT(zepoctl.Err(), HasSubstr("zepoctl: cannot write to standard output\n"));
    }
}

// Two ports whose names part only after 200 characters: both listed whole, each chosen by its
// own name.
TEST_F(ZepoctlOnJack, LongNamesStayWholeAndDistinct) {
    const std::string common(200, 'p');
    ManyPorts ports(serverName_, {common + "-one", common + "-two"});
    ASSERT_EQ(ports.FullNames().size(), 2u);
    Zepoctl list(serverName_, {"--backend", "jack", "list"});
    EXPECT_EQ(list.Wait(), kExitSuccess) << list.Err();
    for (const std::string& name : ports.FullNames()) {
        EXPECT_THAT(list.Out(), HasSubstr("\t" + name + "\n"));
        Zepoctl send(serverName_, {"--backend", "jack", "--port", name, "rf-on"});
        EXPECT_EQ(send.Wait(), kExitSuccess) << send.Err();
    }
}

TEST_F(ZepoctlOnJack, RfOnArrivesAtJackMidiDump) {
    std::string error;
    auto dump =
        zepo::test::MidiDumpProcess::Start(serverName_, zepo::test::UniqueName("zepoctl-dump"), error);
    ASSERT_NE(dump, nullptr) << error;
    // A frame that an xrun may have cost is honestly failed; such a run is repeated, a few times
    // at most, counting only what arrived after the last failed one had settled.
    int status = -1;
    std::string out;
    std::string err;
    std::size_t mark = 0;
    for (int tries = 1; tries <= 5; ++tries) {
        mark = dump->Events().size();
        Zepoctl zepoctl(serverName_, {"--backend", "jack", "--port", dump->PortName(), "rf-on"});
        status = zepoctl.Wait();
        out = zepoctl.Out();
        err = zepoctl.Err();
        if (!(status == kExitServiceError && err.find(midi::jack::kXrunErrorText) != std::string::npos))
            break;
        RecordProperty("runs_failed_for_xruns", tries);
        dump->WaitForBytes(dump->AllBytes().size() + kRfOnFrame.size(), Milliseconds(200));
    }
    EXPECT_EQ(status, kExitSuccess) << err;
    EXPECT_EQ(out, "Command has been sent successfully!\n");
    Bytes arrived;
    for (const auto& event : dump->EventsSince(mark, kRfOnFrame.size(), Milliseconds(5000)))
        arrived.insert(arrived.end(), event.begin(), event.end());
    EXPECT_EQ(arrived, kRfOnFrame);
}

TEST_F(ZepoctlOnJack, UpdateDeliversTheFirmwareMessageWhole) {
    const Bytes image = TestImage();
    TempFile file(image);
    // std::get throws when the builder returns something other than a message, which fails the
    // test before the child is started.
    const Bytes message = std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    const UpdateRun run = RunUpdate({"update", "--yes", "--firmware", file.Path()});
    ASSERT_EQ(run.status, kExitSuccess) << run.err;
    EXPECT_EQ(run.out, "Update Complete!\n");
    // Reported complete: every byte is there already.
    ASSERT_TRUE(receiver_->WaitForBytes(run.firstByte + message.size(), Milliseconds(1000)))
        << receiver_->ByteCount() - run.firstByte << " bytes, " << receiver_->XrunCount() << " xruns; "
        << run.err;
    EXPECT_EQ(receiver_->BytesSince(run.firstEvent), message);
    EXPECT_FALSE(receiver_->Overflowed());
}

TEST_F(ZepoctlOnJack, ChunkAndRateReachTheBackend) {
    const Bytes image = TestImage();
    TempFile file(image);
    const UpdateRun run =
        RunUpdate({"--chunk", "1000", "--rate", "0", "update", "--yes", "--firmware", file.Path()});
    ASSERT_EQ(run.status, kExitSuccess) << run.err;
    ASSERT_TRUE(receiver_->WaitForBytes(run.firstByte + 25419, Milliseconds(1000)));
    const auto events = receiver_->EventsSince(run.firstEvent);
    // 25 chunks of 1,000 bytes and a last one of 419. The loop below stops one short for that last
    // chunk.
    ASSERT_EQ(events.size(), 26u) << "25,419 bytes in chunks of 1,000";
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i].bytes.size(), 1000u);
}

// Stopping a firmware transfer half-way would leave the device a SysEx without its end: the
// program holds Ctrl-C (or SIGTERM), says why, finishes, and exits as the transfer went.
TEST_F(ZepoctlOnJack, AnInterruptDuringAnUpdateFinishesTheTransferAndSaysWhy) {
    const Bytes image = TestImage();
    TempFile file(image);
    const Bytes message = std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        bool interruptedMidway = false;
        const UpdateRun run = RunUpdate(
            {"update", "--yes", "--firmware", file.Path()}, [&](Zepoctl& zepoctl, const UpdateRun& at) {
                // The default pacing takes about 1.6 s: a tenth of the
                // message is well inside it.
                interruptedMidway = receiver_->WaitForBytes(at.firstByte + 2560, Milliseconds(10000)) &&
                                    receiver_->ByteCount() - at.firstByte < message.size();
                zepoctl.Signal(signal);
            });
        ASSERT_TRUE(interruptedMidway);
        ASSERT_EQ(run.status, kExitSuccess) << "ended by itself, not by the signal: " << run.err;
        EXPECT_EQ(run.out, "Update Complete!\n");
        EXPECT_EQ(run.err,
                  "zepoctl: Don't turn off the USB device while updating or it will be damaged!\n"
                  "zepoctl: interrupted: finishing the transfer first, because stopping it now would leave "
                  "the device a broken message (interrupt again to stop at once)\n");
        ASSERT_TRUE(receiver_->WaitForBytes(run.firstByte + message.size(), Milliseconds(1000)))
            << receiver_->ByteCount() - run.firstByte << " of " << message.size() << " bytes arrived";
        const Bytes arrived = receiver_->BytesSince(run.firstEvent);
        EXPECT_EQ(arrived, message);
        ASSERT_FALSE(arrived.empty());
        EXPECT_EQ(arrived.back(), 0xF7) << "the SysEx was ended";
    }
}

// A second Ctrl-C is a user who must get out: the transfer stops at once, the device holds a
// message without its end, and the program says so.
TEST_F(ZepoctlOnJack, ASecondCtrlCStopsTheUpdateAtOnceAndWarnsOfTheIncompleteMessage) {
    const Bytes image = TestImage();
    TempFile file(image);
    const Bytes message = std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    // Slow enough that the transfer is far from its end when the second interrupt comes.
    const std::size_t firstByte = receiver_->ByteCount();
    const std::size_t firstEvent = receiver_->EventCount();
    Zepoctl zepoctl = Run({"--rate", "1000", "update", "--yes", "--firmware", file.Path()});
    ASSERT_TRUE(receiver_->WaitForBytes(firstByte + 512, Milliseconds(10000))) << zepoctl.Err();
    zepoctl.Signal(SIGINT);
    std::this_thread::sleep_for(Milliseconds(100));
    const auto second = std::chrono::steady_clock::now();
    zepoctl.Signal(SIGINT);
    const int status = zepoctl.Wait(Milliseconds(10000));
    // A hang guard: "at once" is well under the 25 s the rest of the transfer would take.
    EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(3));
    EXPECT_EQ(status, kExitInterrupted) << zepoctl.Err();
    EXPECT_EQ(zepoctl.Out(), "");
    EXPECT_THAT(zepoctl.Err(), MatchesRegex(".*zepoctl: interrupted again: the transfer was stopped after "
                                            "[0-9]+ of 25419 bytes; WARNING: the device now holds an "
                                            "incomplete firmware message; run the update again before "
                                            "unplugging or restarting it\nzepoctl: Update Failed!.*"));
    // What the device got: a beginning without its end, nothing after the stop.
    std::this_thread::sleep_for(Milliseconds(200));
    const Bytes arrived = receiver_->BytesSince(firstEvent);
    ASSERT_FALSE(arrived.empty());
    EXPECT_LT(arrived.size(), message.size() / 2);
    EXPECT_EQ(arrived.front(), 0xF0);
    EXPECT_NE(arrived.back(), 0xF7);
    EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), message.begin())) << "a prefix of the message";
}

// A .syx file of several messages: every byte at the receiver, in the file's order.
TEST_F(ZepoctlOnJack, SendSyxDeliversEveryMessageWholeAndInOrder) {
    Bytes file;
    for (std::size_t length : {11u, 300u, 5000u, 2u, 700u}) {
        file.push_back(0xF0);
        for (std::size_t i = 1; i + 1 < length; ++i)
            file.push_back(static_cast<std::uint8_t>((length + i * 13) & 0x7F));
        file.push_back(0xF7);
    }
    TempFile syx(file);
    const UpdateRun run = RunUpdate({"send-syx", syx.Path()});
    ASSERT_EQ(run.status, kExitSuccess) << run.err;
    EXPECT_EQ(run.out, "5 messages sent (6013 bytes)\n");
    ASSERT_TRUE(receiver_->WaitForBytes(run.firstByte + file.size(), Milliseconds(1000)))
        << receiver_->ByteCount() - run.firstByte << " of " << file.size() << " bytes arrived";
    EXPECT_EQ(receiver_->BytesSince(run.firstEvent), file);
    EXPECT_FALSE(receiver_->Overflowed());
}

// Three devices at once: each receiver gets the whole message, and the transfers overlap.
TEST_F(ZepoctlOnJack, UpdateToThreeDevicesDeliversTheMessageWholeToEach) {
    std::vector<std::unique_ptr<zepo::test::JackReceiver>> receivers;
    for (int i = 0; i < 3; ++i) {
        std::string error;
        receivers.push_back(zepo::test::JackReceiver::Open(
            serverName_, zepo::test::UniqueName("zepoctl-device-" + std::to_string(i)), error));
        ASSERT_NE(receivers.back(), nullptr) << error;
    }
    const Bytes image = TestImage();
    TempFile file(image);
    const Bytes message = std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    std::vector<std::string> args{"--backend", "jack"};
    for (const auto& receiver : receivers) {
        args.push_back("-p");
        args.push_back(receiver->PortName());
    }
    for (const char* a : {"update", "-y", "--firmware"})
        args.emplace_back(a);
    args.push_back(file.Path());
    // An xrun fails the transfers it hit, honestly; such a run is repeated, a few times at most.
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::size_t> marks(3);
    std::vector<std::size_t> byteMarks(3);
    for (int tries = 1; tries <= 5; ++tries) {
        for (std::size_t i = 0; i < 3; ++i) {
            marks[i] = receivers[i]->EventCount();
            byteMarks[i] = receivers[i]->ByteCount();
        }
        Zepoctl zepoctl(serverName_, args);
        status = zepoctl.Wait(Milliseconds(30000));
        out = zepoctl.Out();
        err = zepoctl.Err();
        if (!(status == kExitServiceError && err.find(midi::jack::kXrunErrorText) != std::string::npos))
            break;
        RecordProperty("runs_failed_for_xruns", tries);
    }
    ASSERT_EQ(status, kExitSuccess) << err;
    std::vector<std::vector<zepo::test::ReceivedEvent>> arrived;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(receivers[i]->PortName());
        ASSERT_TRUE(receivers[i]->WaitForBytes(byteMarks[i] + message.size(), Milliseconds(1000)));
        EXPECT_EQ(receivers[i]->BytesSince(marks[i]), message);
        EXPECT_FALSE(receivers[i]->Overflowed());
        EXPECT_THAT(out, HasSubstr(receivers[i]->PortName()));
        arrived.push_back(receivers[i]->EventsSince(marks[i]));
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << "a heading and a row per device:\n" << out;
    std::size_t completes = 0;
    for (std::size_t at = out.find("Update Complete!"); at != std::string::npos;
         at = out.find("Update Complete!", at + 1))
        ++completes;
    EXPECT_EQ(completes, 3u) << out;
    // At the default pacing each transfer takes over a second: one after the other, the last
    // would begin only once the first had ended.
    ASSERT_FALSE(arrived[0].empty());
    ASSERT_FALSE(arrived[2].empty());
    EXPECT_LT(arrived[2].front().arrival, arrived[0].back().arrival) << "the transfers ran at the same time";
}

TEST_F(ZepoctlOnJack, CountedRunArrivesInOrder) {
    Zepoctl zepoctl = Run({"circle", "--count", "200", "--interval", "0"});
    EXPECT_EQ(zepoctl.Wait(), kExitSuccess) << zepoctl.Err();
    EXPECT_EQ(zepoctl.Out(), "200 messages sent\n");
    ASSERT_TRUE(receiver_->WaitForEvents(200, Milliseconds(5000)));
    const auto events = receiver_->Events();
    ASSERT_EQ(events.size(), 200u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Data runs from 1 to 127 and starts again: index 126 gives 127, index 127 gives 1. The
        // 200 messages therefore pass the wrap once.
        const auto data = static_cast<std::uint8_t>(i % 127 + 1);
        EXPECT_EQ(events[i].bytes, (Bytes{0x90, data, data})) << "message " << i;
    }
}

TEST_F(ZepoctlOnJack, CtrlCEndsAFreeRunCleanlyWithTheCountPrinted) {
    JackLook look(serverName_);
    ASSERT_TRUE(look.Ok());
    Zepoctl zepoctl = Run({"circle", "--free", "--interval", "5"});
    ASSERT_TRUE(zepoctl.Started());
    ASSERT_TRUE(receiver_->WaitForEvents(20, Milliseconds(10000))) << zepoctl.Err();
    // Seen while the program runs, so that the zero connections awaited at the end mean a change.
    EXPECT_EQ(look.ConnectionCount(receiver_->PortName()), 1u) << "zepoctl's port feeds the receiver";

    zepoctl.Signal(SIGINT);
    ASSERT_EQ(zepoctl.Wait(), kExitSuccess) << "ended by itself, not by the signal: " << zepoctl.Err();

    const std::string out = zepoctl.Out();
    ASSERT_THAT(out, MatchesRegex("[0-9]+ messages sent\n"));
    // stoul stops at the first character that is not a digit: "57 messages sent" gives 57. The
    // check before it is fatal because stoul throws on text without a number.
    const std::size_t printed = std::stoul(out);
    // Everything counted went out: the close drained the queue before the process ended.
    ASSERT_TRUE(receiver_->WaitForEvents(printed, Milliseconds(2000)))
        << receiver_->EventCount() << " of " << printed << " arrived: " << DataBytesOf(receiver_->Events());
    // Gives surplus messages time to arrive, so the exact comparison below also catches more
    // messages than were counted.
    std::this_thread::sleep_for(Milliseconds(50));
    const auto events = receiver_->Events();
    EXPECT_EQ(events.size(), printed);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto data = static_cast<std::uint8_t>(i % 127 + 1);
        ASSERT_EQ(events[i].bytes, (Bytes{0x90, data, data})) << "message " << i;
    }
    EXPECT_TRUE(look.WaitForConnections(receiver_->PortName(), 0, Milliseconds(2000)))
        << "nothing left connected";
    EXPECT_EQ(zepoctl.Err(), "");
}

TEST_F(ZepoctlOnJack, NoServerMeansAnErrorWithTheReasonQuicklyAndNoLibraryChatter) {
    if (const std::string why = zepo::test::OnlyOnJackd("a server name that no server answers to");
        !why.empty())
        GTEST_SKIP() << why;
    const auto start = std::chrono::steady_clock::now();
    Zepoctl zepoctl(zepo::test::UniqueName("no-such-server"), {"--backend", "jack", "rf-on"});
    EXPECT_EQ(zepoctl.Wait(), kExitServiceError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Our reason, one line, with libjack's own words in it; nothing libjack or alsa-lib print.
    EXPECT_THAT(zepoctl.Err(),
                MatchesRegex("zepoctl: the jack backend cannot start: JACK server not available: "
                             "[^\n]*\\(libjack: Cannot connect to server socket[^\n]*\n"));
    EXPECT_EQ(zepoctl.Out(), "");
}

// A server of the test's own that stops answering (SIGSTOP) while zepoctl talks to it: zepoctl
// ends by the limit of its wait, says why, and Ctrl-C and SIGTERM work all the while.
class ZepoctlOnAStoppedServer : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        server_ = zepo::test::StoppableServer::Start(error);
        ASSERT_NE(server_, nullptr) << error;
        RecordProperty("server", server_->Kind());
        receiver_ =
            zepo::test::JackReceiver::Open(server_->Name(), zepo::test::UniqueName("zepoctl-device"), error);
        ASSERT_NE(receiver_, nullptr) << error;
    }
    void TearDown() override {
        if (server_ != nullptr)
            server_->Resume();
    }

    // The wait zepoctl gives the firmware message on this server, as it works it out.
    std::chrono::nanoseconds UpdateWaitLimit(std::size_t bytes) {
        midi::jack::JackOptions options;
        options.serverName = server_->Name();
        std::string reason;
        const auto service = midi::jack::CreateWithOptions(reason, options);
        EXPECT_NE(service, nullptr) << reason;
        return service == nullptr ? std::chrono::nanoseconds::zero() : midi::WaitLimitFor(*service, bytes);
    }

    Zepoctl Start(const std::vector<std::string>& args) {
        std::vector<std::string> line{"--backend", "jack", "--port", receiver_->PortName()};
        line.insert(line.end(), args.begin(), args.end());
        return Zepoctl(server_->Name(), line);
    }

    // What arrived from event `first` on: the start of `message` and not all of it.
    void ExpectCutShort(std::size_t first, const Bytes& message) {
        const Bytes arrived = receiver_->BytesSince(first);
        EXPECT_FALSE(arrived.empty());
        EXPECT_LT(arrived.size(), message.size());
        EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), message.begin())) << "a prefix of the message";
    }

    std::unique_ptr<zepo::test::StoppableServer> server_;
    std::unique_ptr<zepo::test::JackReceiver> receiver_;
};

// The stop holds past the wait's limit: the update gives up then, not when the server is back.
TEST_F(ZepoctlOnAStoppedServer, AnUpdateEndsAtItsWaitsLimitAndSaysTheTransferStopped) {
    const Bytes image = TestImage();
    TempFile file(image);
    const Bytes message = std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    const auto limit = UpdateWaitLimit(message.size());
    const std::size_t first = receiver_->EventCount();
    Zepoctl zepoctl = Start({"update", "--yes", "--firmware", file.Path()});
    ASSERT_TRUE(receiver_->WaitForBytes(2048, Milliseconds(10000))) << zepoctl.Err();
    server_->Pause();
    const int status =
        zepoctl.Wait(std::chrono::duration_cast<Milliseconds>(limit + std::chrono::seconds(1)));
    server_->Resume();
    EXPECT_EQ(status, kExitTimedOut) << "limit " << limit.count() << " ns; " << zepoctl.Err();
    EXPECT_THAT(zepoctl.Err(), HasSubstr(std::string(midi::kTimedOutText)));
    EXPECT_THAT(zepoctl.Err(), HasSubstr("Update Failed!"));
    EXPECT_EQ(zepoctl.Out(), "");
    ExpectCutShort(first, message);
}

// Interrupted twice during the stop: out at once, warning of the incomplete message.
TEST_F(ZepoctlOnAStoppedServer, TwoInterruptsEndAnUpdateAtOnceWhileTheServerIsStopped) {
    const Bytes image = TestImage();
    TempFile file(image);
    const Bytes message = std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::size_t first = receiver_->EventCount();
        const std::size_t firstByte = receiver_->ByteCount();
        Zepoctl zepoctl = Start({"update", "--yes", "--firmware", file.Path()});
        ASSERT_TRUE(receiver_->WaitForBytes(firstByte + 2048, Milliseconds(10000))) << zepoctl.Err();
        server_->Pause();
        zepoctl.Signal(signal);
        std::this_thread::sleep_for(Milliseconds(100));
        zepoctl.Signal(signal);
        const int status = zepoctl.Wait(Milliseconds(1000));
        server_->Resume();
        EXPECT_EQ(status, kExitInterrupted) << zepoctl.Err();
        EXPECT_THAT(zepoctl.Err(), HasSubstr("WARNING: the device now holds an incomplete firmware message"));
        ExpectCutShort(first, message);
    }
}

// Stopped before zepoctl starts: whatever the command, it ends within 2 s with the reason.
TEST_F(ZepoctlOnAStoppedServer, StoppedBeforeTheStartEveryCommandEndsSoonWithTheReason) {
    const Bytes image = TestImage();
    TempFile file(image);
    const std::vector<std::vector<std::string>> commands{
        {"--backend", "jack", "list"},
        {"--backend", "jack", "--port", receiver_->PortName(), "rf-on"},
        {"--backend", "jack", "--port", receiver_->PortName(), "update", "--yes", "--firmware", file.Path()},
    };
    server_->Pause();
    for (const auto& args : commands) {
        SCOPED_TRACE(args.back());
        Zepoctl zepoctl(server_->Name(), args);
        EXPECT_EQ(zepoctl.Wait(Milliseconds(2000)), kExitServiceError) << zepoctl.Err();
        EXPECT_THAT(zepoctl.Err(),
                    MatchesRegex("zepoctl: the jack backend cannot start: JACK server not "
                                 "available: server \"[^\"]+\" did not answer within [0-9]+ ms "
                                 "\\(opening a client\\)[^\n]*\n"));
        EXPECT_EQ(zepoctl.Out(), "") << "no devices";
    }
}

// ---- the destination is part of the verdict ----------------------------------------------

// The device's port is taken from zepoctl half-way: by a third client that disconnects it, or by
// the device's client closing. The transfer fails at once and says what happened; the receiver
// holds a message without its end, which is what "failed" must mean.
TEST_F(ZepoctlOnJack, ADestinationLostMidTransferFailsItSayingWhatHappened) {
    const Bytes image = TestImage();
    TempFile file(image);
    const Bytes message = std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    ThirdClient third(serverName_);
    ASSERT_TRUE(third.Ok());
    struct Case {
        const char* what;
        const char* said;
    };
    for (const Case& c : {Case{"disconnected", "the device's port was disconnected during the transfer"},
                          Case{"client closed", "the device's port went away during the transfer"}}) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto device =
            zepo::test::JackReceiver::Open(serverName_, zepo::test::UniqueName("zepoctl-lost"), error);
        ASSERT_NE(device, nullptr) << error;
        const std::string portName = device->PortName();
        // Slow enough that the transfer is far from its end when the port is taken.
        Zepoctl zepoctl(serverName_, {"--backend", "jack", "--port", portName, "--rate", "4000", "update",
                                      "--yes", "--firmware", file.Path()});
        ASSERT_TRUE(device->WaitForBytes(2560, Milliseconds(10000))) << zepoctl.Err();
        if (std::string(c.what) == "disconnected") {
            const std::vector<std::string> writers = third.ConnectionsOf(portName);
            ASSERT_EQ(writers.size(), 1u);
            ASSERT_TRUE(third.Disconnect(writers.front(), portName));
        } else {
            EXPECT_NE(device->AllBytes(), message) << "closed before the end";
            device.reset();
        }
        const int status = zepoctl.Wait();
        EXPECT_EQ(status, kExitServiceError) << zepoctl.Err();
        EXPECT_EQ(zepoctl.Out(), "");
        EXPECT_THAT(zepoctl.Err(), HasSubstr(c.said));
        EXPECT_THAT(zepoctl.Err(), HasSubstr("zepoctl: Update Failed!"));
        EXPECT_THAT(zepoctl.Err(), ::testing::Not(HasSubstr("xrun")));
        if (device != nullptr) {
            std::this_thread::sleep_for(Milliseconds(100));
            const Bytes arrived = device->AllBytes();
            EXPECT_NE(arrived, message) << "the receiver got it all: the verdict would be wrong";
            ASSERT_FALSE(arrived.empty());
            EXPECT_NE(arrived.back(), 0xF7);
        }
    }
}

// Two updates to one device: the second is refused before it sends anything, names the first
// one's port and the way to go ahead anyway; the first is not disturbed.
TEST_F(ZepoctlOnJack, ASecondUpdateToTheSameDeviceIsRefusedAndTheFirstArrivesWhole) {
    const Bytes image = TestImage();
    TempFile file(image);
    const Bytes message = std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    ThirdClient third(serverName_);
    ASSERT_TRUE(third.Ok());
    std::string secondErr;
    int secondStatus = -1;
    std::vector<std::string> firstsPort;
    // The first slow enough that the second has all the time it needs to start and be refused.
    const UpdateRun run = RunUpdate(
        {"--rate", "4000", "update", "--yes", "--firmware", file.Path()}, [&](Zepoctl&, const UpdateRun& at) {
            ASSERT_TRUE(receiver_->WaitForBytes(at.firstByte + 2560, Milliseconds(10000)));
            firstsPort = third.ConnectionsOf(receiver_->PortName());
            Zepoctl second = Run({"update", "--yes", "--firmware", file.Path()});
            secondStatus = second.Wait();
            secondErr = second.Err();
        });
    ASSERT_EQ(firstsPort.size(), 1u);
    EXPECT_EQ(secondStatus, kExitServiceError) << secondErr;
    EXPECT_THAT(secondErr, HasSubstr("device already allocated!"));
    EXPECT_THAT(secondErr, HasSubstr(firstsPort.front()));
    EXPECT_THAT(secondErr, HasSubstr("--allow-other-writers"));
    ASSERT_EQ(run.status, kExitSuccess) << run.err;
    EXPECT_EQ(run.out, "Update Complete!\n");
    ASSERT_TRUE(receiver_->WaitForBytes(run.firstByte + message.size(), Milliseconds(1000)));
    std::this_thread::sleep_for(Milliseconds(100));
    EXPECT_EQ(receiver_->BytesSince(run.firstEvent), message) << "one message, whole, nothing of the second";
}

// Another writer on the device's port: present before the update, the update is refused with
// nothing sent (unless the user says the connection carries nothing); appearing half-way and
// playing notes into the message, it fails the update.
TEST_F(ZepoctlOnJack, AnotherWriterOnTheDevicesPortRefusesOrFailsTheUpdate) {
    const Bytes image = TestImage();
    TempFile file(image);
    const Bytes message = std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
    {
        ThirdClient idle(serverName_);
        ASSERT_TRUE(idle.Ok());
        ASSERT_TRUE(idle.ConnectTo(receiver_->PortName()));
        const std::size_t firstByte = receiver_->ByteCount();
        Zepoctl refused = Run({"update", "--yes", "--firmware", file.Path()});
        EXPECT_EQ(refused.Wait(), kExitServiceError) << refused.Err();
        EXPECT_THAT(refused.Err(), HasSubstr("device already allocated!"));
        EXPECT_THAT(refused.Err(), HasSubstr(idle.PortName()));
        EXPECT_THAT(refused.Err(), HasSubstr("--allow-other-writers"));
        EXPECT_EQ(refused.Out(), "");
        std::this_thread::sleep_for(Milliseconds(100));
        EXPECT_EQ(receiver_->ByteCount(), firstByte) << "nothing was sent";

        // A command frame is one event, which nothing can break into: it goes all the same.
        const UpdateRun frame = RunUpdate({"rf-on"});
        EXPECT_EQ(frame.status, kExitSuccess) << frame.err;
        ASSERT_TRUE(receiver_->WaitForBytes(frame.firstByte + kRfOnFrame.size(), Milliseconds(1000)));
        EXPECT_EQ(receiver_->BytesSince(frame.firstEvent), kRfOnFrame);

        const UpdateRun allowed =
            RunUpdate({"update", "--yes", "--allow-other-writers", "--firmware", file.Path()});
        ASSERT_EQ(allowed.status, kExitSuccess) << allowed.err;
        ASSERT_TRUE(receiver_->WaitForBytes(allowed.firstByte + message.size(), Milliseconds(1000)));
        EXPECT_EQ(receiver_->BytesSince(allowed.firstEvent), message);
    }
    ThirdClient player(serverName_);
    ASSERT_TRUE(player.Ok());
    const std::size_t firstEvent = receiver_->EventCount();
    const std::size_t firstByte = receiver_->ByteCount();
    Zepoctl update = Run({"--rate", "4000", "update", "--yes", "--firmware", file.Path()});
    ASSERT_TRUE(receiver_->WaitForBytes(firstByte + 2560, Milliseconds(10000))) << update.Err();
    player.StartPlaying();
    ASSERT_TRUE(player.ConnectTo(receiver_->PortName()));
    EXPECT_EQ(update.Wait(), kExitServiceError) << update.Err();
    EXPECT_EQ(update.Out(), "");
    EXPECT_THAT(update.Err(), HasSubstr(player.PortName()));
    EXPECT_THAT(update.Err(), HasSubstr("zepoctl: Update Failed!"));
    std::this_thread::sleep_for(Milliseconds(100));
    EXPECT_NE(receiver_->BytesSince(firstEvent), message) << "notes went into the message";
}

}  // namespace
}  // namespace zepo::zepoctl::test
