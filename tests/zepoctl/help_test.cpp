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

// A file that cannot be opened gives an empty string, not an error. Callers must therefore check
// what they got: the README test through its markers, the man page test through its check for
// emptiness.
std::string ReadSourceFile(const std::string& relative) {
    std::ifstream file(std::string(ZEPO_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The line break belongs to the opening marker, so the section starts on the line after it. The
// closing marker has none, so the section keeps the line break just before that marker.
constexpr std::string_view kBegin = "<!-- zepoctl usage -->\n";
constexpr std::string_view kEnd = "<!-- /zepoctl usage -->";

TEST(Readme, UsageSectionIsTheHelpText) {
    const std::string readme = ReadSourceFile("README.md");
    const auto begin = readme.find(kBegin);
    const auto end = readme.find(kEnd);
    ASSERT_NE(begin, std::string::npos) << "README.md lacks the zepoctl usage markers";
    ASSERT_NE(end, std::string::npos);
    // With the opening marker, 23 characters long, at 100 and the closing one at 1123, this takes
    // 1000 characters from 123 on.
    const std::string section = readme.substr(begin + kBegin.size(), end - begin - kBegin.size());
    const std::string fenced = "```text\n" + HelpText() + "```\n";
    // This has to stop the test, because on a shorter section the unsigned subtraction below would
    // wrap round and substr would throw instead of reporting a mismatch.
    ASSERT_GE(section.size(), fenced.size());
    // Only the tail of the section is compared. Introductory text may stand between the opening
    // marker and the fence, but nothing may follow the closing fence, not even a blank line.
    EXPECT_EQ(section.substr(section.size() - fenced.size()), fenced)
        << "regenerate it with tools/zepoctl/update-readme-usage";
}

TEST(ManPage, NamesEveryCommandAndOption) {
    const std::string man = ReadSourceFile("tools/zepoctl/zepoctl.1");
    // An unreadable page fails once here, instead of once for every name below.
    ASSERT_FALSE(man.empty());
    // roff writes a hyphen in a name as \-.
    const auto roff = [](std::string_view name) {
        // For example, "--dry-run" would become "\-\-dry\-run", which is how the page's source has
        // to spell it to be found.
        std::string text;
        for (char c : name)
            text += c == '-' ? std::string("\\-") : std::string(1, c);
        return text;
    };
    for (const CommandInfo& command : Commands())
        EXPECT_THAT(man, HasSubstr(roff(command.name))) << command.name;
    for (const OptionInfo& option : Options())
        EXPECT_THAT(man, HasSubstr(roff(option.name))) << option.name;
    for (const ShortName& shortName : ShortNames()) {
        // For the letter p the page must hold "\-p\fR, ": the letter, the switch back to the roman
        // font, then a comma, as where a long form follows it.
        EXPECT_THAT(man, HasSubstr("\\-" + std::string(1, shortName.letter) + "\\fR, "))
            << shortName.longName;
    }
}

TEST(Help, ListsEveryCommandsSynopsisAndEveryOption) {
    const std::string help = HelpText();
    // The line break after the synopsis means that nothing else may share its line in the help.
    for (const CommandInfo& command : Commands())
        EXPECT_THAT(help, HasSubstr("  " + Synopsis(command) + "\n"));
    for (const OptionInfo& option : Options()) {
        const char letter = ShortNameOf(option.name);
        // Both forms are six characters wide ("  -p, " or six spaces), so the long names line up
        // whether or not there is a letter. ShortNameOf gives 0 for an option without one.
        const std::string column = letter != 0 ? "  -" + std::string(1, letter) + ", " : "      ";
        // The line break in front ties the match to the start of a line, and the space behind ends
        // the name. Without that space, "--all" would be found inside "--allow-other-writers" and
        // its own row could go missing unnoticed.
        EXPECT_THAT(help, HasSubstr("\n" + column + std::string(option.name) + " ")) << option.name;
    }
    EXPECT_THAT(help, HasSubstr("(also: ls, -l)"));
}

TEST(Help, SynopsesReadAsTheInterfaceDefinesThem) {
    std::vector<std::string> synopses;
    for (const CommandInfo& command : Commands())
        synopses.push_back(Synopsis(command));
    // The tests that loop over the table accept whatever it holds; this literal list fixes the
    // wording and the order. A command added, moved or given another option has to be changed here
    // too. Note that syx has two rows, one for firmware and one for the other commands.
    EXPECT_EQ(
        synopses,
        (std::vector<std::string>{
            "list [--json]", "rf-on", "rf-off", "auto-search", "auto-change", "command-7f", "set-channel N",
            "channel N", "update [--firmware FILE] [--yes] [--all] [--allow-other-writers]",
            "send-syx FILE...", "send-hex TEXT",
            "circle (--count K | --free) [--interval MS] [--command HEX] [--para1 HEX] [--para2 HEX]",
            "syx firmware [--firmware FILE]", "syx COMMAND [ARG]"}));
}

TEST(Help, PacingDefaultsShownAreTheBackendsDefaults) {
    EXPECT_EQ(FindOption("--chunk")->defaultText, std::to_string(midi::kDefaultSysExChunkBytes));
    // The highest rate is not compared here; the probes of the range test below cover it with
    // 4294967295 and 4294967296.
    EXPECT_EQ(FindOption("--rate")->defaultText, std::to_string(midi::kDefaultSysExRateBytesPerSecond));
    EXPECT_EQ(FindOption("--chunk")->max, static_cast<std::int64_t>(midi::kMaxSysExChunkBytes));
}

// In MIDI, f0 and f7 frame a SysEx and f4, f5, f9 and fd are undefined. The range begins at 80
// because a status byte has its top bit set, which is why 7f is refused below.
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
    // Each row is otherwise a complete line, so only the probed value can decide the result; that
    // is why the circle rows about other options carry --free. The rate has a gap: 0 is taken, 1
    // to 999 are not, and 1000 up to 4294967295 is.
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
        // The joined words identify the row in a failure, since the comparison itself shows only
        // two booleans.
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
    // The command and parameters stay text in the invocation, while the interval is already a
    // number.
    EXPECT_EQ(result.invocation.commandText, "90");
    EXPECT_EQ(result.invocation.para1Text, "1");
    EXPECT_EQ(result.invocation.para2Text, "1");
    EXPECT_EQ(result.invocation.intervalMs, 1000);
    // A free run is told from a counted one by the missing count, not by a count of zero.
    EXPECT_FALSE(result.invocation.count.has_value());
}

// The one-letter forms read as getopt reads them, and mean what their long forms mean.
TEST(Parse, ShortFormsAreTheirLongForms) {
    struct Pair {
        std::vector<std::string_view> shortForm;
        std::vector<std::string_view> longForm;
    };
    // The rows cover a value glued to its letter (-p2), flags joined with a letter that takes the
    // next word (-qb jack), and -l, which stands for the command list. In "-l --json" the letter
    // must already have chosen the command, because --json belongs to list.
    const std::vector<Pair> pairs{
        {{"-p", "2", "rf-on"}, {"--port", "2", "rf-on"}},
        {{"-p2", "rf-on"}, {"--port", "2", "rf-on"}},
        {{"-b", "jack", "-q", "rf-on"}, {"--backend", "jack", "--quiet", "rf-on"}},
        {{"-qb", "jack", "rf-on"}, {"--quiet", "--backend", "jack", "rf-on"}},
        {{"update", "-y"}, {"update", "--yes"}},
        {{"-qp", "ZEPO", "update", "-y"}, {"--quiet", "--port", "ZEPO", "update", "--yes"}},
        {{"-l"}, {"list"}},
        {{"-l", "--json"}, {"list", "--json"}},
        {{"-ql"}, {"--quiet", "list"}},
    };
    for (const Pair& pair : pairs) {
        const ParseResult byShort = ParseCommandLine(pair.shortForm);
        const ParseResult byLong = ParseCommandLine(pair.longForm);
        // Both parses must succeed before the fields are compared, or two failed ones could agree
        // on their defaults and pass.
        ASSERT_TRUE(byShort.ok()) << pair.shortForm[0] << ": " << byShort.error;
        ASSERT_TRUE(byLong.ok()) << byLong.error;
        // Only the fields that the pairs above set are compared. A pair for another option needs
        // its field added here, or a difference would go unseen.
        const Invocation& s = byShort.invocation;
        const Invocation& l = byLong.invocation;
        EXPECT_EQ(s.command, l.command) << pair.shortForm[0];
        EXPECT_EQ(s.ports, l.ports) << pair.shortForm[0];
        EXPECT_EQ(s.backend, l.backend) << pair.shortForm[0];
        EXPECT_EQ(s.quiet, l.quiet) << pair.shortForm[0];
        EXPECT_EQ(s.yes, l.yes) << pair.shortForm[0];
        EXPECT_EQ(s.json, l.json) << pair.shortForm[0];
    }
    EXPECT_TRUE(ParseCommandLine(std::vector<std::string_view>{"-V"}).invocation.version);
    EXPECT_TRUE(ParseCommandLine(std::vector<std::string_view>{"-h"}).invocation.help);
    EXPECT_TRUE(ParseCommandLine(std::vector<std::string_view>{"update", "-h"}).invocation.help);
}

TEST(Parse, ShortFormErrorsNameWhatWasTyped) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    // In a cluster the message names the one bad letter: "-qx" gives "-x". A repeated port is the
    // exception, reported as --port although -p was typed.
    const std::vector<Case> cases{
        {{"-x", "rf-on"}, "unknown option -x"},
        {{"-qx", "rf-on"}, "unknown option -x"},
        {{"rf-on", "-p"}, "-p needs a value: ID|NAME"},
        {{"-q", "-q", "rf-on"}, "-q is given twice"},
        {{"-y", "update"}, "-y belongs after the command"},
        {{"-p", "1", "-p", "2", "rf-on"}, "--port is given twice"},
    };
    for (const Case& c : cases) {
        const ParseResult result = ParseCommandLine(c.args);
        // The expected text need only begin the message, which may go on after it. A shorter or
        // empty message simply compares unequal.
        EXPECT_EQ(result.error.substr(0, c.error.size()), c.error) << result.error;
    }
}

// "-" is standard input and a negative number is a value, not an option.
TEST(Parse, ADashAloneAndNegativeNumbersAreArguments) {
    const ParseResult syx = ParseCommandLine(std::vector<std::string_view>{"send-syx", "a.syx", "-"});
    ASSERT_TRUE(syx.ok()) << syx.error;
    EXPECT_EQ(syx.invocation.syxFiles, (std::vector<std::string>{"a.syx", "-"}));
    const ParseResult negative = ParseCommandLine(std::vector<std::string_view>{"set-channel", "-1"});
    // The message comes from the range check of set-channel, which shows that "-1" got there as a
    // value and was not looked up as a letter.
    EXPECT_THAT(negative.error, HasSubstr("set-channel N must be a whole number from 0 to 64; got \"-1\""));
}

TEST(Parse, SeveralPortsOnlyForUpdateAndNotWithAll) {
    const ParseResult update =
        ParseCommandLine(std::vector<std::string_view>{"-p", "b", "update", "--port", "a", "-p", "c"});
    ASSERT_TRUE(update.ok()) << update.error;
    // Ports given before and after the command, in either form, gather in one list in the order
    // typed.
    EXPECT_EQ(update.invocation.ports, (std::vector<std::string>{"b", "a", "c"}));
    // The same repetition that update accepts is refused here, so the parser cannot judge it until
    // it knows the command, which comes after both ports.
    EXPECT_THAT(
        ParseCommandLine(std::vector<std::string_view>{"-p", "a", "-p", "b", "send-syx", "x.syx"}).error,
        HasSubstr("--port is given twice"));
    EXPECT_EQ(ParseCommandLine(std::vector<std::string_view>{"-p", "a", "update", "--all"}).error,
              "update takes --all or --port, not both");
    EXPECT_TRUE(ParseCommandLine(std::vector<std::string_view>{"update", "--all"}).invocation.allDevices);
    EXPECT_THAT(ParseCommandLine(std::vector<std::string_view>{"rf-on", "--all"}).error,
                HasSubstr("--all is not an option of rf-on"));
    EXPECT_THAT(ParseCommandLine(std::vector<std::string_view>{"rf-on", "--json"}).error,
                HasSubstr("--json is not an option of rf-on"));
    EXPECT_THAT(ParseCommandLine(std::vector<std::string_view>{"send-syx"}).error,
                HasSubstr("send-syx needs a FILE"));
    EXPECT_THAT(ParseCommandLine(std::vector<std::string_view>{"send-syx", "-", "-"}).error,
                HasSubstr("standard input (-) once only"));
}

TEST(Parse, DoubleDashEndsTheOptions) {
    const std::vector<std::string_view> args{"send-hex", "--", "--90"};
    const ParseResult result = ParseCommandLine(args);
    ASSERT_TRUE(result.ok()) << result.error;
    // The text is passed on unchanged and the parse succeeds although it is not valid hex, so the
    // parser does not check the content of send-hex.
    EXPECT_EQ(result.invocation.hexText, "--90");
}

}  // namespace
}  // namespace zepo::zepoctl
