// The emulator's run over a scripted input port: what it prints for what arrives, the device
// state, the image options, the ends of a run and their exit statuses.
#include "tools/zepo-kq-emulator/emulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "protocol/command_frame.h"
#include "protocol/firmware_message.h"
#include "tools/zepo-kq-emulator/device.h"
#include "tools/zepo-kq-emulator/record.h"

namespace zepo::emulator {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

// Copies the built frame into a vector so that it can stand as one event in a script. The frame
// starts with F0, which is why it can cut into an open firmware message in the tests below.
Bytes Frame(std::uint8_t parameter) {
    const protocol::CommandFrame frame = protocol::BuildCommandFrame(parameter);
    return {frame.begin(), frame.end()};
}

// The same seed gives the same bytes in every run, since the standard fixes the output of mt19937.
// Only the low eight bits of each draw are kept, so all byte values can occur, bit 7 included.
Bytes TestImage(unsigned seed = 1) {
    std::mt19937 generator(seed);
    Bytes image(protocol::kFirmwareImageSize);
    for (std::uint8_t& byte : image)
        byte = static_cast<std::uint8_t>(generator());
    return image;
}

// BuildFirmwareMessage returns a variant. If it holds anything but a message, std::get throws and
// the calling test fails there, rather than going on with an empty script.
Bytes MessageOf(const Bytes& image) {
    return std::get<protocol::FirmwareMessage>(protocol::BuildFirmwareMessage(image));
}

// `message` in events of `chunk` bytes, as senders cut it.
std::vector<Bytes> Chunks(const Bytes& message, std::size_t chunk) {
    std::vector<Bytes> events;
    // The last event takes what is left: a firmware message of 25,419 bytes cut by 256 gives 99
    // full events and one of 75 bytes. `chunk` must not be 0, or the loop would not advance.
    for (std::size_t at = 0; at < message.size(); at += chunk)
        events.emplace_back(
            message.begin() + static_cast<std::ptrdiff_t>(at),
            message.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, message.size())));
    return events;
}

// Hands out one scripted look after another; once the script is done the run is asked to stop,
// unless the script ended with the service going away.
class ScriptedPort final : public InputPort, public StopRequest {
  public:
    explicit ScriptedPort(std::deque<Arrivals> script) : script_(std::move(script)) {}
    std::string FullName() const override { return "ZEPO KQ emulator:in"; }
    // The wait time is ignored, so no test sleeps. A look past the end of the script gives empty
    // arrivals, the same as a wait in which nothing came.
    Arrivals Receive(std::chrono::milliseconds) override {
        ++looks;
        if (script_.empty())
            return {};
        Arrivals next = std::move(script_.front());
        script_.pop_front();
        return next;
    }
    // Turns true as soon as the last look has been handed out, before the emulator has worked on
    // it. The tests therefore also rely on the emulator finishing the arrivals it holds before it
    // obeys the stop.
    bool Requested() override { return script_.empty(); }
    int looks = 0;

  private:
    std::deque<Arrivals> script_;
};

// A look with input and nothing else to report. The other three fields, which some tests fill by
// hand, are the text on lost input, the reason the service went away and the number of late
// cycles.
Arrivals Events(std::vector<Bytes> events) {
    return Arrivals{std::move(events), "", "", 0};
}

struct EmulatorRun {
    // Stays -1 until RunEmulator has returned, so an unset status is not mistaken for success.
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        // getline takes the newline off each line and gives no empty line after the final one, so
        // the last element is the summary when a run ends normally.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// The emulator with one backend ("jack") whose port plays `script`.
EmulatorRun RunWith(std::deque<Arrivals> script, std::vector<std::string_view> args = {}) {
    auto port = std::make_unique<ScriptedPort>(std::move(script));
    // One object plays both the port and the stop request. The reference is taken before the
    // pointer is moved away; moving a unique_ptr leaves the object where it is, so `stop` stays
    // good for as long as the emulator keeps the port.
    ScriptedPort& stop = *port;
    // The open function gives its port away, so it can deliver only once; a second call would
    // return null. When the arguments are refused before any opening, the port stays in the local
    // pointer and is freed on return.
    std::vector<InputBackend> backends{{"jack", "JACK", [&port](const std::string&, std::string&) {
                                            return std::unique_ptr<InputPort>(std::move(port));
                                        }}};
    std::ostringstream out;
    std::ostringstream err;
    // The last field is the service chosen by the environment; it is left empty here.
    Io io{out, err, stop, ""};
    EmulatorRun run;
    run.status = RunEmulator(args, io, backends);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// A file name for one test, with the file removed at the end of the scope. The constructor creates
// nothing, so the path can also be given to the emulator as a place to save to. Removing a file
// that was never written is no error.
class TempPath {
  public:
    TempPath()
        : path_(std::filesystem::temp_directory_path() /
                ("zepo-emulator-test-" + std::to_string(getpid()) + "-" + std::to_string(next_++))) {}
    ~TempPath() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }
    void Write(const Bytes& bytes) const {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the emulator opens it.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Read() const {
        std::ifstream file(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

  private:
    static inline int next_ = 0;
    std::filesystem::path path_;
};

TEST(Emulator, PrintsEachCommandWithTheStateItLeavesTheDeviceIn) {
    // Parameter 0x20 is channel 32. The last two frames name no known action, yet they count among
    // the six command frames and leave the device state as it was.
    const EmulatorRun run = RunWith({Events({Frame(0x6F)}), Events({Frame(0x20), Frame(0x50)}),
                                     Events({Frame(0x60)}), Events({Frame(0x45), Frame(0x7F)})});
    EXPECT_EQ(run.status, kExitSuccess) << run.err;
    EXPECT_THAT(
        run.Lines(),
        ElementsAre("listening on JACK as \"ZEPO KQ emulator:in\"; Ctrl-C stops",
                    "RF ON  [device: RF on, channel unknown, last mode none]",
                    "Set Channel 32  [device: RF on, channel 32, last mode none]",
                    "Auto Search  [device: RF on, channel 32, last mode Auto Search]",
                    "RF OFF  [device: RF off, channel 32, last mode Auto Search]",
                    "unknown command 45 (no command of the table sends it)  [device: RF off, channel 32, "
                    "last mode Auto Search]",
                    "command 7F  [device: RF off, channel 32, last mode Auto Search]",
                    "stopped (interrupted): 6 command frames, 0 firmware images, 0 broken messages, 0 other "
                    "messages"));
}

TEST(Emulator, JsonGivesTheSameAsFieldsOneObjectALine) {
    // Only a channel command arrives, so RF and mode are still unknown and must appear as null,
    // not as false or an empty text. In the second event 3C is key 60 and 60 is velocity 96.
    const EmulatorRun run = RunWith({Events({Frame(0x16)}), Events({{0x90, 0x3C, 0x60}})}, {"--json"});
    EXPECT_EQ(run.status, kExitSuccess);
    EXPECT_THAT(
        run.Lines(),
        ElementsAre(
            "{\"event\":\"listening\",\"text\":\"listening on JACK as \\\"ZEPO KQ emulator:in\\\"; "
            "Ctrl-C stops\",\"backend\":\"jack\",\"port\":\"ZEPO KQ emulator:in\",\"fallbacks\":\"\"}",
            "{\"event\":\"command\",\"text\":\"Set Channel 22  [device: RF unknown, channel 22, last "
            "mode none]\",\"name\":\"Set Channel 22\",\"kind\":\"channel\",\"parameter\":22,\"rf\":"
            "null,\"channel\":22,\"mode\":null}",
            "{\"event\":\"midi\",\"text\":\"note on, channel 1, key 60, velocity 96\",\"bytes\":\"90 "
            "3C 60\",\"running_status\":false}",
            "{\"event\":\"summary\",\"text\":\"stopped (interrupted): 1 command frame, 0 firmware "
            "images, 0 broken messages, 1 other message\",\"reason\":\"interrupted\",\"commands\":1,"
            "\"images\":0,\"broken\":0,\"other\":1,\"lost\":0,\"xruns\":0,\"expected_image\":null,\"exit_"
            "status\":"
            "0}"));
}

TEST(Emulator, TheFirmwareInChunksIsOneImageThatMatchesAndIsSaved) {
    const Bytes image = TestImage();
    TempPath expected;
    expected.Write(image);
    TempPath saved;
    std::deque<Arrivals> script;
    // Each chunk is a look of its own, so the parser has to carry the open message over 100 looks.
    for (const Bytes& chunk : Chunks(MessageOf(image), 256))
        script.push_back(Events({chunk}));
    // Both ways of giving a value are used, as the next argument and after "=". The arguments are
    // views of temporary strings, which live until this whole statement ends and so outlast the
    // run.
    const EmulatorRun run =
        RunWith(script, {"--expect-image", expected.Path(), "--save-image=" + saved.Path()});
    EXPECT_EQ(run.status, kExitSuccess) << run.out;
    EXPECT_THAT(run.out,
                HasSubstr("firmware image received: 12,696 bytes, checksum ok, SHA-256 " + Sha256Hex(image) +
                          "; matches the expected image; saved to " + saved.Path() + "\n"));
    EXPECT_THAT(run.out, HasSubstr("; the expected image arrived\n"));
    EXPECT_EQ(saved.Read(), image);
}

TEST(Emulator, AnImageUnlikeTheExpectedOneMakesTheRunFail) {
    const Bytes image = TestImage(1);
    Bytes other = image;
    other[100] ^= 0x80;  // bit 7: the checksum cannot see it, the comparison does
    other[2000] ^= 0x01;
    TempPath expected;
    expected.Write(image);
    // The message is built from the changed image, so its checksum fits and it arrives intact.
    // Only the comparison can fail the run.
    const EmulatorRun run = RunWith({Events({MessageOf(other)})}, {"--expect-image", expected.Path()});
    EXPECT_EQ(run.status, kExitUnexpectedImage);
    EXPECT_THAT(run.out, HasSubstr("; differs from the expected image in 2 bytes, the first at byte 100\n"));
    EXPECT_THAT(run.out, HasSubstr("; the expected image did NOT arrive whole\n"));
}

TEST(Emulator, NoImageOrABrokenOneIsNotTheExpectedImage) {
    const Bytes image = TestImage();
    TempPath expected;
    expected.Write(image);
    const Bytes message = MessageOf(image);
    const std::deque<Arrivals> scripts[] = {
        {Events({Frame(0x6F)})},
        {Events({Bytes(message.begin(), message.begin() + 5000)}), Events({Frame(0x6F)}), Events({message})},
    };
    for (const auto& script : scripts) {
        const EmulatorRun run = RunWith(script, {"--expect-image", expected.Path()});
        EXPECT_EQ(run.status, kExitUnexpectedImage) << run.out;
    }
}

TEST(Emulator, AFrameThatCutsIntoTheFirmwareShowsAsABrokenMessageAndAFrame) {
    const std::vector<Bytes> chunks = Chunks(MessageOf(TestImage()), 256);
    std::deque<Arrivals> script;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Four chunks of 256 bytes have gone by, so the frame cuts in at offset 1,024. That leaves
        // 25,419 - 1,024 = 24,395 bytes: 24,394 data bytes and the closing F7. They come in 96
        // further events but are reported as one run, so the summary counts two other messages.
        if (i == 4)
            script.push_back(Events({Frame(0x6F)}));
        script.push_back(Events({chunks[i]}));
    }
    const EmulatorRun run = RunWith(script);
    EXPECT_EQ(run.status, kExitSuccess);
    const auto lines = run.Lines();
    // Guards the indexing below, which would otherwise read past the end when lines are missing.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(
        lines[1],
        "broken firmware message at offset 1,024: System Exclusive start (F0) inside the message: another "
        "message cut in");
    EXPECT_EQ(lines[2], "RF ON  [device: RF on, channel unknown, last mode none]");
    // The rest of the firmware belongs to nothing, up to its F7.
    EXPECT_THAT(lines[3], StartsWith("24,394 data bytes with no status to belong to, ignored: "));
    EXPECT_EQ(lines[4], "stray End of Exclusive (F7): no System Exclusive message was open");
    EXPECT_THAT(lines.back(),
                HasSubstr(": 1 command frame, 0 firmware images, 1 broken message, 2 other messages"));
}

TEST(Emulator, TheServiceGoingAwayMidTransferEndsTheRunWithTheTransferBroken) {
    const Bytes message = MessageOf(TestImage());
    // The second look empties the script, so a stop is requested at the same moment as the service
    // goes away. The summary must give the service as the reason, and the exit status must follow
    // it.
    const EmulatorRun run = RunWith({Events({Bytes(message.begin(), message.begin() + 3000)}),
                                     Arrivals{{}, "", "JACK server has been closed", 0}},
                                    {"--json"});
    EXPECT_EQ(run.status, kExitServiceError);
    const auto lines = run.Lines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_THAT(lines[1], HasSubstr("\"event\":\"broken\""));
    EXPECT_THAT(lines[1],
                HasSubstr("\"kind\":\"firmware\",\"offset\":3000,\"reason\":\"the message ends after 3,000 "
                          "bytes; a firmware message has 25,419 bytes\""));
    EXPECT_THAT(lines[2],
                HasSubstr("\"reason\":\"the MIDI service went away: JACK server has been closed\""));
    EXPECT_THAT(lines[2], HasSubstr("\"exit_status\":1"));
}

TEST(Emulator, LostInputIsSaidAndBreaksWhatWasOpen) {
    const Bytes message = MessageOf(TestImage());
    // The gap matches the loss reported: 512 + 768 = 1,280, where the second look resumes. The
    // open message must be closed as broken before the loss is printed, so that the later bytes
    // are not joined to the first 512.
    const EmulatorRun run = RunWith(
        {Arrivals{{Bytes(message.begin(), message.begin() + 512)}, "3 events (768 bytes) did not fit", "", 0},
         Events({Bytes(message.begin() + 1280, message.end())})});
    const auto lines = run.Lines();
    ASSERT_GE(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[1],
              "broken firmware message at offset 512: the message ends after 512 bytes; a firmware message "
              "has 25,419 bytes");
    EXPECT_EQ(lines[2], "input lost: 3 events (768 bytes) did not fit");
    // Counts reports of loss, not the three events lost.
    EXPECT_THAT(lines.back(), HasSubstr("input lost 1 time"));
}

TEST(Emulator, LateCyclesTheServerReportsAreSaid) {
    // The frame of the same look is still handled, and printed before the notice. The summary
    // names xruns only when there were some, as the exact summaries of the other tests show.
    const EmulatorRun run = RunWith({Arrivals{{Frame(0x6F)}, "", "", 2}});
    EXPECT_THAT(
        run.Lines(),
        ElementsAre(StartsWith("listening"), StartsWith("RF ON"),
                    "the server reported 2 late cycles (xruns): events of such a cycle may have been "
                    "dropped before they arrived",
                    "stopped (interrupted): 1 command frame, 0 firmware images, 0 broken messages, 0 other "
                    "messages, 2 xruns"));
}

TEST(Emulator, OtherMessagesAreShownAsTheyAre) {
    // 0A and 20 form a second control change under the running status B0. The clock byte F8
    // between them is printed first, because the control change is complete only with 20, and it
    // does not disturb the running status: 3C 3D is read as one more control change.
    const EmulatorRun run = RunWith({Events({{0xB0, 0x07, 0x64},
                                             {0x0A},
                                             {0xF8},
                                             {0x20},
                                             {0x3C, 0x3D},
                                             {0xF7},
                                             {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
                                             {0x90, 0x3C},
                                             {0x80, 0x3C, 0x00}})});
    EXPECT_THAT(run.Lines(),
                ElementsAre(StartsWith("listening"), "control change, channel 1, controller 7, value 100",
                            "timing clock", "control change, channel 1, controller 10, value 32",
                            "control change, channel 1, controller 60, value 61",
                            "stray End of Exclusive (F7): no System Exclusive message was open",
                            "System Exclusive message for another device, 6 bytes: ignored",
                            "incomplete note on (90 3C): cut off by note off (80)",
                            "note off, channel 1, key 60, velocity 0", StartsWith("stopped")));
}

TEST(Emulator, DataBytesWithNoStatusShowAsOneRun) {
    const EmulatorRun run =
        RunWith({Events({{0x01, 0x02}, {0x03}}), Events({{0x04}}), Arrivals{}, Events({{0x05}})});
    EXPECT_THAT(
        run.Lines(),
        ElementsAre(StartsWith("listening"), "4 data bytes with no status to belong to, ignored: 01 02 03 04",
                    "a data byte with no status to belong to, ignored: 05", StartsWith("stopped")));
}

TEST(Emulator, RefusesWhatItCannotDo) {
    TempPath wrongSize;
    wrongSize.Write(Bytes(100, 0));
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    // Needs a name of its own: the cases hold views of it that are used in later statements, when
    // a temporary string would be gone.
    const std::string path = wrongSize.Path();
    const Case cases[] = {
        {{"--listen"}, "zepo-kq-emulator: unknown argument \"--listen\" (--help lists the options)\n"},
        {{"--name"}, "zepo-kq-emulator: --name needs a value (--help lists the options)\n"},
        {{"--name="}, "zepo-kq-emulator: --name must not be empty (--help lists the options)\n"},
        {{"--expect-image", path},
         "zepo-kq-emulator: --expect-image: " + path +
             " is 100 bytes long; a firmware image has 12,696 bytes\n"},
    };
    for (const Case& c : cases) {
        // The script is empty because no case may get as far as listening; the check for empty
        // output confirms that.
        const EmulatorRun run = RunWith({}, c.args);
        EXPECT_EQ(run.status, kExitUsage) << c.error;
        EXPECT_EQ(run.err, c.error);
        EXPECT_EQ(run.out, "");
    }
}

TEST(Emulator, TriesTheRequestedServiceFirstAndSaysWhyOthersFailed) {
    std::vector<std::string> tried;
    // Makes an open function that notes its name, gives a reason and returns no port. As no
    // service opens, the emulator has to go through all of them, and `tried` shows the order.
    const auto failing = [&tried](std::string_view name) {
        return [&tried, name](const std::string&, std::string& reason) {
            tried.emplace_back(name);
            reason = std::string(name) + " is not there";
            return std::unique_ptr<InputPort>();
        };
    };
    const std::vector<InputBackend> backends{{"alsa", "ALSA", failing("alsa")},
                                             {"jack", "JACK", failing("jack")}};
    // Serves only as the stop request here; no backend hands it out as a port.
    ScriptedPort stop({});
    std::ostringstream out;
    std::ostringstream err;
    Io io{out, err, stop, "jack"};
    EXPECT_EQ(RunEmulator({}, io, backends), kExitServiceError);
    // The list has alsa first, so this order can come only from the environment's choice. The
    // reasons in the error text follow the order of trying, not that of the list.
    EXPECT_THAT(tried, ElementsAre("jack", "alsa"));
    EXPECT_EQ(err.str(),
              "zepo-kq-emulator: no MIDI input could be opened: jack is not there; alsa is not there\n");

    // The open functions append to this list, so without clearing it the second check would also
    // see the first run's two names.
    tried.clear();
    // The argument names ALSA while the environment still says jack, so the two choices conflict.
    // The capitals show that the backend is found although its first name is written "alsa".
    const std::vector<std::string_view> args{"--backend", "ALSA"};
    RunEmulator(args, io, backends);
    EXPECT_THAT(tried, ElementsAre("alsa", "jack")) << "--backend before the environment's choice";
}

TEST(JsonLine, EscapesWhatJsonMust) {
    Record record{"x", "say \"hi\"\\\n\t\x01"};
    record.With("n", std::int64_t{-5}).With("b", true).With("z", nullptr);
    EXPECT_EQ(
        JsonLine(record),
        "{\"event\":\"x\",\"text\":\"say \\\"hi\\\"\\\\\\n\\u0009\\u0001\",\"n\":-5,\"b\":true,\"z\":null}");
}

// Holds the hash against fixed, published values. The image test cannot do this, as it computes
// its expected digest with the same function.
TEST(Sha256Hex, GivesTheStandardDigests) {
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const Bytes abc{'a', 'b', 'c'};
    EXPECT_EQ(Sha256Hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zepo::emulator
