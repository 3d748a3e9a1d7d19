// The bash completion as bash runs it: the generated script is sourced into a real bash, the
// line is handed over as bash splits it, and what the script offers is read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/zepoctl/zepoctl_harness.h"
#include "tools/zepoctl/command_line.h"

namespace zepo::zepoctl::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using Words = std::vector<std::string>;

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A stand-in for zepoctl on the line: it prints a device list as `list` does and notes how it
// was called.
class Completion : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream script(stub_.Path(), std::ios::trunc);
        script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >>" << Quoted(calls_.Path()) << "\n"
               << "printf '0\\tZEPO KQ MIDI 1\\n1\\tsystem:playback_1\\n2\\tsystem:midi_playback_2\\n"
                  "3\\ta2j:ZEPO KQ [24] (playback): ZEPO KQ MIDI 1\\n'\n";
        script.close();
        chmod(stub_.Path().c_str(), 0700);
    }

    // `words` as bash splits the line (COMP_WORDS, the program first), the last one being
    // completed; what the script offers, in its order.
    Words Complete(Words words) {
        words.insert(words.begin(), stub_.Path());
        std::string line;
        std::string array;
        for (const std::string& word : words) {
            line += (line.empty() || word == ":" || line.back() == ':' ? "" : " ") + word;
            array += " " + Quoted(word);
        }
        const std::string script = "source " + Quoted(ZEPOCTL_COMPLETION) + " || exit 9\nCOMP_WORDS=(" +
                                   array + ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                                   "\nCOMP_LINE=" + Quoted(line) + "\nCOMP_POINT=${#COMP_LINE}\n_zepoctl\n" +
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        std::ofstream(script_.Path(), std::ios::trunc) << script;
        const std::string command =
            "bash --norc --noprofile " + script_.Path() + " >" + out_.Path() + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadWhole(out_.Path());
        Words offered;
        std::istringstream in(ReadWhole(out_.Path()));
        for (std::string word; std::getline(in, word);) {
            if (!word.empty())
                offered.push_back(word);
        }
        return offered;
    }

    std::string Calls() const { return ReadWhole(calls_.Path()); }

  private:
    TempFile stub_{{}};
    TempFile calls_{{}};
    TempFile script_{{}};
    TempFile out_{{}};
};

TEST_F(Completion, OffersTheCommandsOfTheTable) {
    EXPECT_THAT(Complete({"se"}), UnorderedElementsAre("send-hex", "send-syx", "set-channel"));
    const Words all = Complete({""});
    for (const CommandInfo& command : Commands()) {
        EXPECT_THAT(all, Contains(std::string(command.name)));
        if (!command.alias.empty()) {
            EXPECT_THAT(all, Contains(std::string(command.alias)));
        }
    }
    // A value is not a command: after "--port 0" the command is still to come.
    EXPECT_THAT(Complete({"--port", "0", "up"}), ElementsAre("update"));
    EXPECT_THAT(Complete({"-p", "update", "up"}), ElementsAre("update"));
}

// Every option of the table where the parser takes it, and nowhere else.
TEST_F(Completion, OffersEachCommandsOptionsAndTheGlobalOnes) {
    for (const CommandInfo& command : Commands()) {
        SCOPED_TRACE(command.name);
        const Words offered = Complete({std::string(command.name), "-"});
        for (const OptionInfo& option : Options()) {
            const bool taken =
                option.global || std::any_of(Commands().begin(), Commands().end(), [&](auto& row) {
                    return row.name == command.name && std::find(row.options.begin(), row.options.end(),
                                                                 option.name) != row.options.end();
                });
            if (taken) {
                EXPECT_THAT(offered, Contains(std::string(option.name)));
            } else {
                EXPECT_THAT(offered, Not(Contains(std::string(option.name))));
            }
            if (const char letter = ShortNameOf(option.name); letter != 0 && taken) {
                EXPECT_THAT(offered, Contains("-" + std::string(1, letter)));
            }
        }
    }
    EXPECT_THAT(Complete({"-l", "--j"}), ElementsAre("--json"));
    EXPECT_THAT(Complete({"update", "--a"}), ElementsAre("--all", "--allow-other-writers"));
    EXPECT_THAT(Complete({"update", "--allo"}), ElementsAre("--allow-other-writers"));
}

TEST_F(Completion, OffersTheBackendsAndTheDeviceNamesOfList) {
    EXPECT_THAT(Complete({"--backend", ""}), UnorderedElementsAre("alsa", "jack"));
    EXPECT_THAT(Complete({"-b", "jack", "-p", ""}),
                UnorderedElementsAre("ZEPO KQ MIDI 1", "system:playback_1", "system:midi_playback_2",
                                     "a2j:ZEPO KQ [24] (playback): ZEPO KQ MIDI 1"));
    EXPECT_EQ(Calls(), "--backend jack list\n") << "list through the backend the line names";
}

// Names hold spaces and colons; what is offered replaces what bash takes for the word.
TEST_F(Completion, DeviceNamesWithSpacesAndColons) {
    EXPECT_THAT(Complete({"-p", "\"ZEPO K"}), ElementsAre("ZEPO KQ MIDI 1"));
    EXPECT_THAT(Complete({"-p", "ZEPO\\ K"}), ElementsAre("ZEPO KQ MIDI 1"));
    // bash splits "system:pl" at the colon and replaces only "pl".
    EXPECT_THAT(Complete({"--port", "system", ":", "pl"}), ElementsAre("playback_1"));
    EXPECT_THAT(Complete({"--port", "system", ":"}), UnorderedElementsAre("playback_1", "midi_playback_2"));
    EXPECT_THAT(Complete({"--port", "=", "ZE"}), ElementsAre("ZEPO KQ MIDI 1"));
    EXPECT_THAT(Complete({"update", "-p", "nothing"}), IsEmpty());
}

TEST_F(Completion, ArgumentsFilesForSendSyxTargetsForSyx) {
    TempFile syx{{}};
    const std::string dir = syx.Path() + ".d";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::ofstream(dir + "/patches.syx") << "";
    std::ofstream(dir + "/presets.syx") << "";
    EXPECT_THAT(Complete({"send-syx", dir + "/pa"}), ElementsAre(dir + "/patches.syx"));
    EXPECT_THAT(Complete({"update", "--firmware", dir + "/pr"}), ElementsAre(dir + "/presets.syx"));
    EXPECT_THAT(Complete({"syx", "f"}), ElementsAre("firmware"));
    EXPECT_THAT(Complete({"syx", "rf-"}), UnorderedElementsAre("rf-on", "rf-off"));
    EXPECT_THAT(Complete({"syx", "rf-on", ""}), IsEmpty());
    EXPECT_THAT(Complete({"--chunk", ""}), IsEmpty()) << "a number: nothing to offer";
    unlink((dir + "/patches.syx").c_str());
    unlink((dir + "/presets.syx").c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace zepo::zepoctl::test
