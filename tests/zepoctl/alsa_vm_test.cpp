// The built zepoctl on a real kernel sequencer (inside scripts/with-alsa-vm), run as a user
// runs it, with the ALSA service chosen by default: what the VirMIDI port's raw side gets is
// the verdict, compared with what `zepoctl syx` says the command sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <variant>

#include "protocol/firmware_message.h"
#include "protocol/midi_stream.h"
#include "protocol/test_message.h"
#include "tests/midi/alsa/sequencer_fixture.h"
#include "tests/support/child_process.h"

namespace zepo::midi::alsa::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// zepoctl as a child process, without any ZEPO_ setting of ours (so ALSA is its choice); its
// streams go to files read once it has ended.
class Zepoctl : public zepo::test::ChildProcess {
  public:
    explicit Zepoctl(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {})
        : ChildProcess(Argv(args), Environment(extraEnv)) {}

    // The exit status once it ended by itself within `limit`; -1 otherwise.
    int Wait(std::chrono::milliseconds limit = 30s) { return ChildProcess::Wait(limit); }

  private:
    static std::vector<std::string> Argv(const std::vector<std::string>& args) {
        std::vector<std::string> argv{ZEPOCTL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    static std::vector<std::string> Environment(const std::vector<std::string>& extraEnv) {
        std::vector<std::string> env = zepo::test::EnvironmentWithout({"ZEPO_"});
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return env;
    }
};

// What `zepoctl syx ARGS...` writes: the bytes the command sends, by the program itself.
Bytes SyxOf(const std::vector<std::string>& args) {
    std::vector<std::string> all{"syx"};
    all.insert(all.end(), args.begin(), args.end());
    Zepoctl syx(all);
    EXPECT_EQ(syx.Wait(), 0) << syx.Err();
    return AsBytes(syx.Out());
}

// The short messages in what a receiver got (the wire may use running status). Anything else
// in the stream fails the test, but for a last message the reader has only part of yet.
std::vector<protocol::ShortMessage> ShortMessagesIn(const Bytes& received) {
    std::vector<protocol::ShortMessage> messages;
    const std::vector<protocol::MidiEvent> events = protocol::ParseMidiStream(received);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto* message = std::get_if<protocol::ShortMidiMessage>(&events[i]);
        if (message == nullptr) {
            const bool partOfTheLast =
                i + 1 == events.size() && std::holds_alternative<protocol::IncompleteMessage>(events[i]);
            EXPECT_TRUE(partOfTheLast) << "not a short message in the stream, event " << i;
            continue;
        }
        protocol::ShortMessage packed = 0;
        for (std::uint8_t b = 0; b < message->size; ++b)
            packed |= static_cast<protocol::ShortMessage>(message->bytes[b]) << (8 * b);
        messages.push_back(packed);
    }
    return messages;
}

// A 12,696-byte image file, removed with it.
struct ImageFile {
    ImageFile() {
        std::ofstream file(path, std::ios::binary);
        for (std::size_t i = 0; i < protocol::kFirmwareImageSize; ++i)
            file.put(static_cast<char>((i * 13 + 5) & 0xFF));
    }
    ~ImageFile() { unlink(path.c_str()); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    const std::string path = "/tmp/zepoctl-alsa-image-" + std::to_string(getpid());
};

// The short messages received once there are `count` of them, or when the limit has passed
// (the wire may use running status, so bytes do not count them).
std::vector<protocol::ShortMessage> WaitForShortMessages(const RawMidiReceiver& receiver, std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + kArrivalLimit;
    std::vector<protocol::ShortMessage> got = ShortMessagesIn(receiver.Received());
    while (got.size() < count && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(10ms);
        got = ShortMessagesIn(receiver.Received());
    }
    return got;
}

using ZepoctlOnAlsa = AlsaSequencer;

TEST_F(ZepoctlOnAlsa, ListShowsTheVirMidiPortsOneLineEach) {
    Zepoctl list({"list"});
    ASSERT_EQ(list.Wait(), 0) << list.Err();
    const std::string out = list.Out();
    for (int device = 0; device < kVirMidiDevices; ++device)
        EXPECT_THAT(out, HasSubstr("\t" + VirMidiName(device) + "\n"));
    EXPECT_THAT(out, HasSubstr("\tMidi Through:Midi Through Port-0\n"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("zepo-control")));
}

// Each command as a user types it; the device's bytes are what `zepoctl syx` says it sends.
TEST_F(ZepoctlOnAlsa, CommandsAndTheUpdateReachTheDeviceAsSyxSaysTheyAre) {
    const ImageFile file;
    const std::string& image = file.path;
    struct Case {
        std::vector<std::string> command;
        std::vector<std::string> syx;
    };
    const std::vector<Case> cases{
        {{"rf-on"}, {"rf-on"}},
        {{"set-channel", "32"}, {"set-channel", "32"}},
        {{"update", "--yes", "--firmware", image}, {"firmware", "--firmware", image}},
    };
    auto receiver = OpenReceiver(0);
    ASSERT_NE(receiver, nullptr);
    Bytes expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.front());
        const Bytes sends = SyxOf(c.syx);
        ASSERT_FALSE(sends.empty());
        std::vector<std::string> args{"--port", "VirMIDI 0-0"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        Zepoctl run(args);
        EXPECT_EQ(run.Wait(), 0) << run.Err();
        expected.insert(expected.end(), sends.begin(), sends.end());
        ASSERT_TRUE(receiver->WaitForBytes(expected.size(), kArrivalLimit)) << receiver->Received().size();
        EXPECT_EQ(receiver->Received(), expected);
    }
    EXPECT_EQ(expected.size() - 2 * 11, protocol::kFirmwareMessageSize);
}

// Back to back (interval 0), several runs: every run delivers all of its 1,000 steps in order.
TEST_F(ZepoctlOnAlsa, ACountedCircleOfAThousandBackToBackArrivesWholeEveryRun) {
    std::vector<protocol::ShortMessage> expected;
    protocol::CountedRunState state = protocol::LoadCountedRun("90", "1", "1", 1000);
    for (bool ended = false; !ended;) {
        const protocol::CountedStepResult step = protocol::CountedStep(state);
        expected.push_back(step.message);
        ended = step.ended;
    }
    ASSERT_EQ(expected.size(), 1000u);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto receiver = OpenReceiver(1);
        ASSERT_NE(receiver, nullptr);
        Zepoctl circle({"--port", "VirMIDI 0-1", "circle", "--count", "1000", "--interval", "0", "--command",
                        "90", "--para1", "1", "--para2", "1"});
        ASSERT_EQ(circle.Wait(), 0) << circle.Err();
        EXPECT_THAT(circle.Out() + circle.Err(), HasSubstr("1000 messages sent"));
        EXPECT_EQ(WaitForShortMessages(*receiver, expected.size()), expected);
    }
}

// A free run until Ctrl-C: the count it prints is what the device got, stepped right.
TEST_F(ZepoctlOnAlsa, AFreeCircleStoppedByCtrlCSaysWhatTheDeviceGot) {
    auto receiver = OpenReceiver(2);
    ASSERT_NE(receiver, nullptr);
    Zepoctl circle({"--port", "VirMIDI 0-2", "circle", "--free", "--interval", "2", "--command", "90",
                    "--para1", "7e", "--para2", "1"});
    ASSERT_TRUE(receiver->WaitForBytes(3 * 50, kArrivalLimit)) << "it runs";
    circle.Signal(SIGINT);
    ASSERT_EQ(circle.Wait(), 0) << circle.Err();
    const std::string said = circle.Out() + circle.Err();
    const std::size_t at = said.find(" messages sent");
    ASSERT_NE(at, std::string::npos) << said;
    std::size_t digits = at;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(said[digits - 1])) != 0)
        --digits;
    ASSERT_LT(digits, at) << said;
    const std::size_t count = std::stoul(said.substr(digits, at - digits));
    std::vector<protocol::ShortMessage> expected;
    std::string para1 = "7e";
    std::string para2 = "1";
    for (std::size_t i = 0; i < count; ++i) {
        protocol::FreeRunResult step = protocol::FreeRunningStep("90", para1, para2);
        expected.push_back(step.message);
        para1 = std::move(step.para1Text);
        para2 = std::move(step.para2Text);
    }
    // The close drained everything before the count was printed; the reader may still be
    // taking the last of it from the kernel.
    EXPECT_EQ(WaitForShortMessages(*receiver, expected.size()), expected);
}

// The sender's own ends mid-update: two Ctrl-Cs (the second aborts), or a kill. Either way
// nothing of ours stays on the sequencer: no client, no subscription to the device.
TEST_F(ZepoctlOnAlsa, AnUpdateStoppedHalfWayLeavesNothingOnTheSequencer) {
    struct Case {
        const char* how;
        std::vector<int> signals;
        int status;  // -1: killed
    };
    const std::string device = VirMidiAddress(3);
    const ImageFile image;
    for (const Case& c : {Case{"two Ctrl-Cs", {SIGINT, SIGINT}, 130}, Case{"killed", {SIGKILL}, -1}}) {
        SCOPED_TRACE(c.how);
        auto receiver = OpenReceiver(3);
        ASSERT_NE(receiver, nullptr);
        Zepoctl update({"--port", "VirMIDI 0-3", "update", "--yes", "--firmware", image.path});
        // Under way: part of the message is at the device, and our subscription stands.
        ASSERT_TRUE(receiver->WaitForBytes(2048, kArrivalLimit)) << update.Err();
        EXPECT_EQ(WritersOf(device).size(), 1u);
        for (const int signal : c.signals) {
            update.Signal(signal);
            std::this_thread::sleep_for(50ms);  // one signal at a time, as a user types them
        }
        EXPECT_EQ(update.Wait(), c.status) << update.Err();
        EXPECT_LT(receiver->Received().size(), protocol::kFirmwareMessageSize);
        EXPECT_TRUE(WritersOf(device).empty());
        for (const std::string& name : ClientNames())
            EXPECT_NE(name, "zepo-control");
    }
}

// Our subscription removed (aconnect -d) during a counted run: the run stops with the reason,
// and its count is of what it handed on, of which the device got the first part in order.
TEST_F(ZepoctlOnAlsa, ACountedCircleWhoseSubscriptionIsRemovedStopsAndSaysWhy) {
    auto receiver = OpenReceiver(0);
    PeerClient remover("zepo-remover");
    ASSERT_TRUE(receiver && remover.Ok());
    const std::string device = VirMidiAddress(0);
    Zepoctl circle({"--port", "VirMIDI 0-0", "circle", "--count", "5000", "--interval", "11", "--command",
                    "90", "--para1", "1", "--para2", "1"});
    ASSERT_TRUE(receiver->WaitForBytes(3 * 20, kArrivalLimit)) << circle.Err();
    const std::vector<std::string> writers = WritersOf(device);
    ASSERT_EQ(writers.size(), 1u);
    ASSERT_EQ(remover.Disconnect(writers.front(), device), 0);
    EXPECT_EQ(circle.Wait(), 1) << circle.Err();
    EXPECT_THAT(circle.Err(), HasSubstr("the device's port was disconnected"));
    EXPECT_THAT(circle.Err(), HasSubstr("messages handed to the MIDI service"));

    std::vector<protocol::ShortMessage> expected;
    protocol::CountedRunState state = protocol::LoadCountedRun("90", "1", "1", 5000);
    for (bool ended = false; !ended;) {
        const protocol::CountedStepResult step = protocol::CountedStep(state);
        expected.push_back(step.message);
        ended = step.ended;
    }
    const std::vector<protocol::ShortMessage> got = ShortMessagesIn(receiver->Received());
    ASSERT_LT(got.size(), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << "the run's start, in order";
}

// Another program subscribed to the device's port: the update is refused with the writer
// named and the way past it, nothing sent; with that option it goes, whole.
TEST_F(ZepoctlOnAlsa, AnUpdateWithAnotherWriterIsRefusedUnlessAllowed) {
    auto receiver = OpenReceiver(2);
    PeerClient other("zepo-other");
    ASSERT_TRUE(receiver && other.Ok());
    const int port = other.AddPort("out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    ASSERT_EQ(other.ConnectTo(port, VirMidiAddress(2)), 0);
    const ImageFile image;

    Zepoctl refused({"--port", "VirMIDI 0-2", "update", "--yes", "--firmware", image.path});
    EXPECT_EQ(refused.Wait(), 1) << refused.Err();
    EXPECT_THAT(refused.Err(), HasSubstr("device already allocated!"));
    EXPECT_THAT(refused.Err(), HasSubstr("zepo-other:out"));
    EXPECT_THAT(refused.Err(), HasSubstr("--allow-other-writers"));
    EXPECT_THAT(refused.Err(), HasSubstr("Update Failed!"));

    Zepoctl allowed(
        {"--port", "VirMIDI 0-2", "update", "--yes", "--allow-other-writers", "--firmware", image.path});
    EXPECT_EQ(allowed.Wait(), 0) << allowed.Err();
    const Bytes message = SyxOf({"firmware", "--firmware", image.path});
    ASSERT_TRUE(receiver->WaitForBytes(message.size(), kArrivalLimit)) << receiver->Received().size();
    EXPECT_EQ(receiver->Received(), message) << "the allowed one whole, nothing of the refused one";
}

// Two updates to one device from two zepoctl runs: the second is refused, the first arrives
// whole.
TEST_F(ZepoctlOnAlsa, ASecondUpdateToTheSameDeviceIsRefusedAndTheFirstArrivesWhole) {
    auto receiver = OpenReceiver(1);
    ASSERT_NE(receiver, nullptr);
    const ImageFile image;
    const Bytes message = SyxOf({"firmware", "--firmware", image.path});
    Zepoctl first({"--port", "VirMIDI 0-1", "update", "--yes", "--firmware", image.path});
    ASSERT_TRUE(receiver->WaitForBytes(2048, kArrivalLimit)) << first.Err();
    Zepoctl second({"--port", "VirMIDI 0-1", "update", "--yes", "--firmware", image.path});
    EXPECT_EQ(second.Wait(), 1) << second.Err();
    EXPECT_THAT(second.Err(), HasSubstr("device already allocated!"));
    EXPECT_THAT(second.Err(), HasSubstr("zepo-control:out-1"));
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    EXPECT_EQ(first.Out(), "Update Complete!\n");
    ASSERT_TRUE(receiver->WaitForBytes(message.size(), kArrivalLimit)) << receiver->Received().size();
    EXPECT_EQ(receiver->Received(), message) << "one message, whole, nothing of the second";
}

// As aconnect -d does it, half-way through an update: no "Update Complete!", the reason said.
TEST_F(ZepoctlOnAlsa, AnUpdateWhoseSubscriptionIsRemovedHalfWayFailsAndSaysWhy) {
    auto receiver = OpenReceiver(3);
    PeerClient remover("zepo-remover");
    ASSERT_TRUE(receiver && remover.Ok());
    const std::string device = VirMidiAddress(3);
    const ImageFile image;
    Zepoctl update({"--port", "VirMIDI 0-3", "update", "--yes", "--firmware", image.path});
    ASSERT_TRUE(receiver->WaitForBytes(4096, kArrivalLimit)) << update.Err();
    const std::vector<std::string> writers = WritersOf(device);
    ASSERT_EQ(writers.size(), 1u);
    ASSERT_EQ(remover.Disconnect(writers.front(), device), 0);
    EXPECT_EQ(update.Wait(), 1) << update.Err();
    EXPECT_EQ(update.Out(), "");
    EXPECT_THAT(update.Err(), HasSubstr("the device's port was disconnected during the transfer"));
    EXPECT_THAT(update.Err(), HasSubstr("Update Failed!"));
    EXPECT_LT(receiver->Received().size(), protocol::kFirmwareMessageSize);
}

}  // namespace
}  // namespace zepo::midi::alsa::test
