// The command table is the one source of the help, the README's usage section and the names
// the man page must cover.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "midi/output/pacing.h"
#include "tools/zepoctl/command_line.h"

namespace zepo::zepoctl {
namespace {

using ::testing::HasSubstr;

std::string ReadSourceFile(const std::string& relative) {
    std::ifstream file(std::string(ZEPO_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

constexpr std::string_view kBegin = "<!-- zepoctl usage -->\n";
constexpr std::string_view kEnd = "<!-- /zepoctl usage -->";

TEST(Readme, UsageSectionIsTheHelpText) {
    const std::string readme = ReadSourceFile("README.md");
    const auto begin = readme.find(kBegin);
    const auto end = readme.find(kEnd);
    ASSERT_NE(begin, std::string::npos) << "README.md lacks the zepoctl usage markers";
    ASSERT_NE(end, std::string::npos);
    const std::string section = readme.substr(begin + kBegin.size(), end - begin - kBegin.size());
    const std::string fenced = "```text\n" + HelpText() + "```\n";
    ASSERT_GE(section.size(), fenced.size());
    EXPECT_EQ(section.substr(section.size() - fenced.size()), fenced)
        << "regenerate it with tools/zepoctl/update-readme-usage";
}

TEST(ManPage, NamesEveryCommandAndOption) {
    const std::string man = ReadSourceFile("tools/zepoctl/zepoctl.1");
    ASSERT_FALSE(man.empty());
    for (const CommandInfo& command : Commands()) {
        // roff writes a hyphen in a name as \-.
        std::string name;
        for (char c : command.name)
            name += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_THAT(man, HasSubstr(name)) << command.name;
    }
    for (const OptionInfo& option : Options()) {
        EXPECT_THAT(man, HasSubstr("\\-\\-" + std::string(option.name.substr(2)))) << option.name;
    }
}

TEST(Help, ListsEveryCommandsSynopsisAndEveryOption) {
    const std::string help = HelpText();
    for (const CommandInfo& command : Commands())
        EXPECT_THAT(help, HasSubstr("  " + Synopsis(command) + "\n"));
    for (const OptionInfo& option : Options())
        EXPECT_THAT(help, HasSubstr("  " + std::string(option.name)));
}

TEST(Help, SynopsesReadAsTheInterfaceDefinesThem) {
    std::vector<std::string> synopses;
    for (const CommandInfo& command : Commands())
        synopses.push_back(Synopsis(command));
    EXPECT_EQ(synopses,
              (std::vector<std::string>{
                  "list", "rf-on", "rf-off", "auto-search", "auto-change", "command-7f", "set-channel N",
                  "channel N", "update [--firmware FILE] [--yes]", "send-hex TEXT",
                  "circle (--count K | --free) [--interval MS] [--command HEX] [--para1 HEX] [--para2 HEX]",
                  "syx firmware [--firmware FILE]", "syx COMMAND [ARG]"}));
}

TEST(Help, PacingDefaultsShownAreTheBackendsDefaults) {
    EXPECT_EQ(FindOption("--chunk")->defaultText, std::to_string(midi::kDefaultSysExChunkBytes));
    EXPECT_EQ(FindOption("--rate")->defaultText, std::to_string(midi::kDefaultSysExRateBytesPerSecond));
    EXPECT_EQ(FindOption("--chunk")->max, static_cast<std::int64_t>(midi::kMaxSysExChunkBytes));
}

TEST(Help, StatusRangeLeavesOutWhatAShortMessageCannotCarry) {
    EXPECT_EQ(StatusByteRangeText(), "80..ff except f0 f4 f5 f7 f9 fd");
}

// What the table says is what the parser takes: every range in the help is accepted at its ends
// and refused just outside.
TEST(Parse, RangesOfTheTableHoldAtTheirEnds) {
    struct Probe {
        std::vector<std::string_view> args;
        bool ok;
    };
    const std::vector<Probe> probes{{{"set-channel", "0"}, true},
                                    {{"set-channel", "64"}, true},
                                    {{"set-channel", "65"}, false},
                                    {{"channel", "1"}, true},
                                    {{"channel", "0"}, false},
                                    {{"circle", "--count", "1"}, true},
                                    {{"circle", "--count", "2147483647"}, true},
                                    {{"circle", "--free", "--interval", "0"}, true},
                                    {{"circle", "--free", "--interval", "2147483647"}, true},
                                    {{"circle", "--free", "--para1", "7f"}, true},
                                    {{"circle", "--free", "--para1", "00"}, true},
                                    {{"circle", "--free", "--command", "FF"}, true},
                                    {{"circle", "--free", "--command", "f8"}, true},
                                    {{"circle", "--free", "--command", "7f"}, false},
                                    {{"--chunk", "4096", "rf-on"}, true},
                                    {{"--chunk", "1", "rf-on"}, true},
                                    {{"--rate", "4294967295", "rf-on"}, true},
                                    {{"--rate", "0", "rf-on"}, true},
                                    {{"--rate", "1000", "rf-on"}, true},
                                    {{"--rate", "999", "rf-on"}, false},
                                    {{"--rate", "4294967296", "rf-on"}, false}};
    for (const Probe& probe : probes) {
        const ParseResult result = ParseCommandLine(probe.args);
        std::string line;
        for (std::string_view a : probe.args)
            line += std::string(a) + " ";
        EXPECT_EQ(result.ok(), probe.ok) << line << result.error;
    }
}

TEST(Parse, DefaultsAreThePanelsStartValues) {
    const std::vector<std::string_view> args{"circle", "--free"};
    const ParseResult result = ParseCommandLine(args);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.invocation.commandText, "90");
    EXPECT_EQ(result.invocation.para1Text, "1");
    EXPECT_EQ(result.invocation.para2Text, "1");
    EXPECT_EQ(result.invocation.intervalMs, 1000);
    EXPECT_FALSE(result.invocation.count.has_value());
}

TEST(Parse, DoubleDashEndsTheOptions) {
    const std::vector<std::string_view> args{"send-hex", "--", "--90"};
    const ParseResult result = ParseCommandLine(args);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.invocation.hexText, "--90");
}

}  // namespace
}  // namespace zepo::zepoctl
