// zepoctl.exe through the real WinMM of wine, whose MIDI driver talks to a real ALSA sequencer:
// a Linux program inside scripts/with-alsa-vm's machine, started by scripts/winmm-vm-tests,
// which readies a wine prefix there and names the program in ZEPO_WINE_ZEPOCTL. Each test runs
// zepoctl.exe under wine as a user runs it, and the raw side of a VirMIDI device, what a USB
// MIDI device's driver would be handed, decides what arrived.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "protocol/command_decoder.h"
#include "protocol/command_frame.h"
#include "protocol/firmware_decoder.h"
#include "protocol/firmware_message.h"
#include "protocol/midi_stream.h"
#include "tests/midi/alsa/raw_midi_receiver.h"
#include "tests/support/child_process.h"

namespace zepo::midi::winmm::test {
namespace {

using alsa::test::Bytes;
using alsa::test::RawMidiReceiver;
using Milliseconds = std::chrono::milliseconds;

// VirMIDI devices the machine has (snd_virmidi.midi_devs).
constexpr int kDevices = 4;
// wine hands a long message on and marks it done at once; a reader with the driver's 4,096-byte
// buffer would lose the rest of a firmware message. A USB driver's buffer holds it.
constexpr std::size_t kReceiverBuffer = 64 * 1024;
// wine's services are up before the first test (scripts/winmm-vm-tests boots them); a program
// then takes 3 to 5 s here, through cmd.exe. The limit is for a much slower machine.
constexpr Milliseconds kProgramLimit{90000};
// Once the program has ended, wine has handed everything to the sequencer.
constexpr Milliseconds kArrivalLimit{10000};

std::string DeviceName(int device) {
    return "VirMIDI 0-" + std::to_string(device);
}

struct Outcome {
    bool ended = false;  // false: still running at the limit, and killed
    int status = -1;     // the exit status; -1 when a signal ended it
    int signal = 0;      // the signal that ended it
    std::string out;
    std::string err;
};

// zepoctl.exe with `args` as a Windows shell runs it, `wine cmd /c ZEPOCTL args...`, standard
// input empty, its output in files read once it has ended. Its exit status is the one cmd.exe
// saw (%ERRORLEVEL%, what the system recorded when the program ended): wine's own process for
// a program that loaded the MIDI driver often dies of a signal after that, at wine's teardown
// of the driver's thread, whatever the program did.
Outcome RunZepoctl(const std::vector<std::string>& args) {
    const char* program = std::getenv("ZEPO_WINE_ZEPOCTL");
    Outcome outcome;
    if (program == nullptr || *program == '\0') {
        ADD_FAILURE() << "ZEPO_WINE_ZEPOCTL names no zepoctl.exe: run this through scripts/winmm-vm-tests";
        return outcome;
    }
    // The Unix path on wine's drive Z:.
    std::string windowsPath = std::string("Z:") + program;
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    // wine quotes each argument that needs it on the command line it makes.
    std::vector<std::string> argv{"wine", "cmd", "/c", windowsPath};
    argv.insert(argv.end(), args.begin(), args.end());
    zepo::test::ChildProcess wine(argv, zepo::test::EnvironmentWithout({}));
    if (!wine.StartError().empty()) {
        ADD_FAILURE() << wine.StartError();
        return outcome;
    }
    outcome.status = wine.Wait(kProgramLimit);
    outcome.ended = wine.Ended();
    outcome.signal = wine.EndSignal();
    outcome.out = wine.Out();
    outcome.err = wine.Err();
    return outcome;  // one still running at the limit is killed with `wine`
}

std::string Describe(const std::vector<std::string>& args, const Outcome& outcome) {
    std::string text = "zepoctl.exe";
    for (const std::string& arg : args) {
        text += " " + arg;
    }
    return text + (outcome.ended ? "" : " (killed at the limit)") + "\nstatus " +
           std::to_string(outcome.status) +
           (outcome.signal != 0 ? " (signal " + std::to_string(outcome.signal) + ")" : "") +
           "\nstdout: " + outcome.out + "\nstderr: " + outcome.err;
}

// The sequencer's own list of ports a program can send to: writable and open to
// subscription, in client and port order, by port name.
std::vector<std::string> SequencerDestinations() {
    std::vector<std::string> names;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        ADD_FAILURE() << "cannot open the sequencer";
        return names;
    }
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
            if ((snd_seq_port_info_get_capability(port) & kWritable) == kWritable) {
                names.emplace_back(snd_seq_port_info_get_name(port));
            }
        }
    }
    snd_seq_close(seq);
    return names;
}

// Every VirMIDI device's raw side, read from before anything is sent (VirMIDI drops what comes
// before its reader's first read), for the whole program.
class WineInVm : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (int device = 0; device < kDevices; ++device) {
            std::string error;
            receivers_[device] = RawMidiReceiver::Open(device, error, kReceiverBuffer);
            if (receivers_[device] == nullptr) {
                setUpError_ += error + "\n";
            }
        }
    }
    static void TearDownTestSuite() {
        for (auto& receiver : receivers_) {
            receiver.reset();
        }
    }
    void SetUp() override {
        ASSERT_TRUE(setUpError_.empty()) << setUpError_;
        for (int device = 0; device < kDevices; ++device) {
            mark_[device] = receivers_[device]->Received().size();
        }
    }

    // What device `device` received since the test began.
    Bytes ReceivedBy(int device) const {
        const Bytes all = receivers_[device]->Received();
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(mark_[device]), all.end());
    }
    bool WaitFor(int device, std::size_t bytes) const {
        return receivers_[device]->WaitForBytes(mark_[device] + bytes, kArrivalLimit);
    }
    // What device `device` received since the test began, read as a MIDI stream, once it holds
    // `count` events or the limit has passed.
    std::vector<protocol::MidiEvent> WaitForEvents(int device, std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + kArrivalLimit;
        std::vector<protocol::MidiEvent> events = protocol::ParseMidiStream(ReceivedBy(device));
        while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Milliseconds(20));
            events = protocol::ParseMidiStream(ReceivedBy(device));
        }
        return events;
    }

    static inline std::array<std::unique_ptr<RawMidiReceiver>, kDevices> receivers_;
    static inline std::string setUpError_;
    std::array<std::size_t, kDevices> mark_{};
};

// The list is WinMM's, and WinMM's is the sequencer's: every port a program can send to, by its
// name, numbered from 0. A port named that none has ends the program with a device error.
TEST_F(WineInVm, ListsTheSequencersDestinationsByNameAndNoOther) {
    const std::vector<std::string> expected = SequencerDestinations();
    ASSERT_FALSE(expected.empty());
    const Outcome list = RunZepoctl({"list"});
    ASSERT_TRUE(list.ended) << Describe({"list"}, list);
    EXPECT_EQ(list.status, 0) << Describe({"list"}, list);
    std::string lines;
    for (std::size_t id = 0; id < expected.size(); ++id) {
        lines += std::to_string(id) + "\t" + expected[id] + "\n";
    }
    EXPECT_EQ(list.out, lines);
    for (int device = 0; device < kDevices; ++device) {
        EXPECT_NE(list.out.find("\t" + DeviceName(device) + "\n"), std::string::npos) << list.out;
    }

    // A name none of them has: a device error for the shell, and nothing sent anywhere.
    const std::vector<std::string> args{"--port", "VirMIDI 0-9", "rf-on"};
    const Outcome unknown = RunZepoctl(args);
    ASSERT_TRUE(unknown.ended) << Describe(args, unknown);
    EXPECT_EQ(unknown.status, 1) << Describe(args, unknown);
    EXPECT_NE(unknown.err.find("no device matches"), std::string::npos) << Describe(args, unknown);
    for (int device = 0; device < kDevices; ++device) {
        EXPECT_EQ(ReceivedBy(device), Bytes{}) << DeviceName(device);
    }
}

// Each command to the device named, byte for byte, and nothing to the others: every device
// receives exactly the frames sent to it, in order. Channel 10 is the 0A byte a text-mode
// stream would have turned into 0D 0A.
TEST_F(WineInVm, CommandFramesArriveByteForByteAtTheDeviceNamed) {
    struct Case {
        std::vector<std::string> command;
        int device;
        std::uint8_t parameter;
        std::string meaning;
    };
    const Case cases[] = {
        {{"rf-on"}, 0, 0x6F, "RF ON"},
        {{"rf-off"}, 1, 0x60, "RF OFF"},
        {{"channel", "10"}, 2, 0x0A, "Set Channel 10"},
        {{"channel", "64"}, 3, 0x40, "Set Channel 64"},
        {{"set-channel", "0"}, 0, 0x00, "Set Channel 0"},
    };
    std::array<Bytes, kDevices> expected;
    for (const Case& c : cases) {
        std::vector<std::string> args{"--port", DeviceName(c.device)};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const Outcome run = RunZepoctl(args);
        ASSERT_TRUE(run.ended) << Describe(args, run);
        EXPECT_EQ(run.status, 0) << Describe(args, run);
        const protocol::CommandFrame frame = protocol::BuildCommandFrame(c.parameter);
        expected[c.device].insert(expected[c.device].end(), frame.begin(), frame.end());
        EXPECT_TRUE(WaitFor(c.device, expected[c.device].size())) << Describe(args, run);
        const Bytes got = ReceivedBy(c.device);
        ASSERT_GE(got.size(), frame.size()) << Describe(args, run);
        const Bytes last(got.end() - static_cast<std::ptrdiff_t>(frame.size()), got.end());
        const auto meaning = protocol::DecodeCommandFrame(last);
        ASSERT_TRUE(std::holds_alternative<protocol::CommandMeaning>(meaning))
            << std::get<protocol::DecodeError>(meaning).reason;
        EXPECT_EQ(std::get<protocol::CommandMeaning>(meaning).name, c.meaning);
    }
    for (int device = 0; device < kDevices; ++device) {
        EXPECT_EQ(ReceivedBy(device), expected[device]) << DeviceName(device);
    }
}

// The whole firmware message as one System Exclusive message: 25,419 bytes, and the image read
// back from them is the file's. Cut into headers, wine would wrap each one in F0 … F7 and the
// device would get a broken message.
TEST_F(WineInVm, TheFirmwareMessageArrivesWholeAsOneMessage) {
    Bytes image(protocol::kFirmwareImageSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    const std::string file = "/tmp/zepoctl-wine-image-" + std::to_string(::getpid()) + ".bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const auto built = protocol::BuildFirmwareMessage(image);
    ASSERT_TRUE(std::holds_alternative<protocol::FirmwareMessage>(built));
    const protocol::FirmwareMessage& message = std::get<protocol::FirmwareMessage>(built);

    // wine takes Unix paths as they are (its Z: drive).
    const std::vector<std::string> args{"--port", DeviceName(2), "update", "--yes", "--firmware", file};
    const Outcome run = RunZepoctl(args);
    ::unlink(file.c_str());
    ASSERT_TRUE(run.ended) << Describe(args, run);
    EXPECT_EQ(run.status, 0) << Describe(args, run);
    EXPECT_TRUE(WaitFor(2, message.size())) << Describe(args, run);
    const Bytes got = ReceivedBy(2);
    EXPECT_EQ(got.size(), protocol::kFirmwareMessageSize);
    EXPECT_EQ(receivers_[2]->Overruns(), 0u);
    const auto events = protocol::ParseMidiStream(got);
    ASSERT_EQ(events.size(), 1u) << "one message expected, " << events.size() << " arrived";
    ASSERT_TRUE(std::holds_alternative<protocol::SysExMessage>(events[0]));
    const auto decoded = protocol::DecodeFirmwareMessage(std::get<protocol::SysExMessage>(events[0]).bytes);
    ASSERT_TRUE(std::holds_alternative<protocol::DecodedFirmware>(decoded))
        << "at " << std::get<protocol::DecodeError>(decoded).offset << ": "
        << std::get<protocol::DecodeError>(decoded).reason;
    EXPECT_EQ(std::get<protocol::DecodedFirmware>(decoded).image, image);
    EXPECT_TRUE(got == Bytes(message.begin(), message.end()));
}

// A counted circle run: every message, in order, with the panel's stepping: data 1 from Para2
// and data 2 from Para1, each one up per message and from 7F back to 1. Two different data bytes,
// so a message with its bytes the wrong way round shows.
TEST_F(WineInVm, ACountedCircleRunArrivesInOrder) {
    constexpr std::size_t kCount = 300;
    const std::vector<std::string> args{
        "--port",  DeviceName(3), "circle",  "--count", std::to_string(kCount), "--interval", "0",
        "--para1", "10",          "--para2", "40"};
    const Outcome run = RunZepoctl(args);
    ASSERT_TRUE(run.ended) << Describe(args, run);
    EXPECT_EQ(run.status, 0) << Describe(args, run);
    EXPECT_EQ(run.out, std::to_string(kCount) + " messages sent\n");
    // Parsed, as the device reads them: the sequencer may send them with running status.
    const std::vector<protocol::MidiEvent> events = WaitForEvents(3, kCount);
    ASSERT_EQ(events.size(), kCount);
    const auto stepped = [](unsigned start, std::size_t steps) {
        return static_cast<std::uint8_t>((start - 1 + steps) % 127 + 1);
    };
    for (std::size_t i = 0; i < kCount; ++i) {
        const auto* message = std::get_if<protocol::ShortMidiMessage>(&events[i]);
        ASSERT_NE(message, nullptr) << "event " << i << " is not a short message";
        EXPECT_EQ(message->size, 3u) << "message " << i;
        EXPECT_EQ(message->bytes, (std::array<std::uint8_t, 3>{0x90, stepped(0x40, i), stepped(0x10, i)}))
            << "message " << i;
    }
}

}  // namespace
}  // namespace zepo::midi::winmm::test
