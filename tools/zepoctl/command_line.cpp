#include "tools/zepoctl/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>

#include "midi/output/pacing.h"
#include "midi/output/short_message.h"
#include "protocol/command_frame.h"
#include "protocol/command_ids.h"
#include "protocol/firmware_message.h"
#include "protocol/test_message.h"
#include "tools/zepoctl/port_match.h"

namespace zepo::zepoctl {
namespace {

// Held in 64 bits to match the min and max fields. As the upper bound of --count and --interval it
// also makes the casts to int32 in TakeValues lossless.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();

// Must be nonzero, since 0 marks an option without a group. Options that share the number exclude
// each other, and one of them has to be given.
constexpr int kRunModeGroup = 1;

constexpr std::array kOptions{
    OptionInfo{"--backend", "NAME", ValueRule::Text, 0, 0, true, 0, "",
               "the MIDI service: alsa or jack on Linux, winmm on Windows (default: $ZEPO_MIDI, else "
               "ALSA, then JACK; on Windows WinMM)"},
    OptionInfo{"--port", "ID|NAME", ValueRule::Text, 0, 0, true, 0, "",
               "the device: an id from `list`, its exact name, or a unique part of it (any case); "
               "needed when there is more than one device. update takes it more than once, one "
               "device each",
               true},
    OptionInfo{"--chunk", "BYTES", ValueRule::Number, 1, static_cast<std::int64_t>(midi::kMaxSysExChunkBytes),
               true, 0, "256",
               "System Exclusive chunk size on the way to the device ($ZEPO_SYSEX_CHUNK; WinMM "
               "sends whole messages unless this or --rate is given)"},
    OptionInfo{"--rate", "BYTES_PER_S", ValueRule::Rate, midi::kMinSysExRateBytesPerSecond, kUint32Max, true,
               0, "16000", "System Exclusive rate ($ZEPO_SYSEX_RATE)"},
    OptionInfo{"--quiet", "", ValueRule::Flag, 0, 0, true, 0, "", "print no success lines and no progress"},
    OptionInfo{"--help", "", ValueRule::Flag, 0, 0, true, 0, "",
               "show this help (COMMAND --help: that command's)"},
    OptionInfo{"--version", "", ValueRule::Flag, 0, 0, true, 0, "", "show the version"},
    OptionInfo{"--firmware", "FILE", ValueRule::File, 0, 0, false, 0, "",
               "the firmware image to send, exactly 12,696 bytes (default: the image built in)"},
    OptionInfo{"--yes", "", ValueRule::Flag, 0, 0, false, 0, "",
               "update without asking (needed without a terminal)"},
    OptionInfo{"--allow-other-writers", "", ValueRule::Flag, 0, 0, false, 0, "",
               "send even while other programs are connected to the device's port (only for "
               "connections known to carry nothing: their data would break the firmware message)"},
    OptionInfo{"--all", "", ValueRule::Flag, 0, 0, false, 0, "",
               "every device whose name holds ZEPO KQ, ZEPO_KQ, ZEPO-KQ or ZEPOKQ, in any case "
               "(instead of --port)"},
    OptionInfo{"--json", "", ValueRule::Flag, 0, 0, false, 0, "",
               "one JSON array of {\"id\": ID, \"name\": NAME} in the service's order"},
    OptionInfo{"--count", "K", ValueRule::Number, 1, kInt32Max, false, kRunModeGroup, "",
               "counted run: send K messages, then stop"},
    OptionInfo{"--free", "", ValueRule::Flag, 0, 0, false, kRunModeGroup, "",
               "free run: send until Ctrl-C, then print the count sent"},
    OptionInfo{"--interval", "MS", ValueRule::Number, 0, kInt32Max, false, 0, "1000",
               "milliseconds between messages; a counted run of 10 or less goes back to back"},
    OptionInfo{"--command", "HEX", ValueRule::StatusByte, 0, 0, false, 0, "90", "the status byte, in hex"},
    OptionInfo{"--para1", "HEX", ValueRule::DataByte, 0, 0, false, 0, "1",
               "data byte 1 of a free run, data 2 of a counted run (hex 00..7f)"},
    OptionInfo{"--para2", "HEX", ValueRule::DataByte, 0, 0, false, 0, "1",
               "data byte 2 of a free run, data 1 of a counted run (hex 00..7f)"},
};

constexpr std::array kShortNames{ShortName{'b', "--backend"}, ShortName{'p', "--port"},
                                 ShortName{'q', "--quiet"},   ShortName{'h', "--help"},
                                 ShortName{'V', "--version"}, ShortName{'y', "--yes"},
                                 ShortName{'l', "list"}};

constexpr std::array<std::string_view, 0> kNoOptions{};
constexpr std::array<std::string_view, 1> kListOptions{"--json"};
constexpr std::array<std::string_view, 4> kUpdateOptions{"--firmware", "--yes", "--all",
                                                         "--allow-other-writers"};
// This order is the order in the synopsis and in the command's own help.
constexpr std::array<std::string_view, 6> kCircleOptions{"--count",   "--free",  "--interval",
                                                         "--command", "--para1", "--para2"};
constexpr std::array<std::string_view, 1> kSyxFirmwareOptions{"--firmware"};

constexpr ArgumentInfo kSetChannelArgument{"N", ValueRule::Number, 0, 64};
constexpr ArgumentInfo kChannelArgument{"N", ValueRule::Number, 1, 64};
constexpr ArgumentInfo kHexTextArgument{"TEXT", ValueRule::Text, 0, 0};
constexpr ArgumentInfo kSyxFilesArgument{"FILE...", ValueRule::File, 0, 0};
// Name for the help and the synopsis only. CheckSyxFrame checks what follows by the rules of the
// command it names.
constexpr ArgumentInfo kSyxTargetArgument{"COMMAND [ARG]", ValueRule::Text, 0, 0};

const std::array kCommands{
    CommandInfo{"list", "", "ls", Action::List, 0, std::nullopt, kListOptions,
                "print one line per output device: its id, a tab, its name; in the service's order"},
    CommandInfo{"rf-on", "", "", Action::SendFrame, protocol::ID_RF_ON, std::nullopt, kNoOptions,
                "send RF ON"},
    CommandInfo{"rf-off", "", "", Action::SendFrame, protocol::ID_RF_OFF, std::nullopt, kNoOptions,
                "send RF OFF"},
    CommandInfo{"auto-search", "", "", Action::SendFrame, protocol::ID_AUTO_SEARCH, std::nullopt, kNoOptions,
                "send Auto Search"},
    CommandInfo{"auto-change", "", "", Action::SendFrame, protocol::ID_AUTO_CHANGE, std::nullopt, kNoOptions,
                "send Auto Change"},
    CommandInfo{"command-7f", "", "", Action::SendFrame, protocol::ID_COMMAND_7F, std::nullopt, kNoOptions,
                "send the unnamed command 7F"},
    CommandInfo{"set-channel", "", "", Action::SetChannel, 0, kSetChannelArgument, kNoOptions,
                "send Set Channel with channel N, as the Set Channel dialog accepts it"},
    CommandInfo{"channel", "", "", Action::Channel, 0, kChannelArgument, kNoOptions,
                "send the channel command ID_CHANNEL_N (the same frame as set-channel N)"},
    CommandInfo{"update", "", "", Action::Update, 0, std::nullopt, kUpdateOptions,
                "send the firmware as one 25,419-byte message; warns first, asks on a terminal "
                "unless --yes, and shows the progress on a terminal. To several devices (--port "
                "more than once, or --all) at once, one transfer each, then a table of how each went",
                true},
    CommandInfo{"send-syx", "", "", Action::SendSyx, 0, kSyxFilesArgument, kNoOptions,
                "send every F0..F7 message of each .syx FILE (- for standard input) as one long "
                "message, in order, paced, with the update's progress and verdict; a file with "
                "bytes outside a message, a message without its F7 or a byte of 80..ff inside one "
                "is refused, naming the offset, before anything is sent",
                false, true},
    CommandInfo{"send-hex", "", "", Action::SendHex, 0, kHexTextArgument, kNoOptions,
                "send one short message from TEXT by the test panel's rules: up to three hex "
                "groups separated by spaces, at most 50 characters (\"90 3C 60\")"},
    CommandInfo{"circle", "", "", Action::Circle, 0, std::nullopt, kCircleOptions,
                "send stepping short messages as the test panel's Circle does"},
    CommandInfo{"syx", "firmware", "", Action::SyxFirmware, 0, std::nullopt, kSyxFirmwareOptions,
                "write the 25,419-byte firmware message to stdout; no device, no MIDI service"},
    CommandInfo{"syx", "", "", Action::SyxFrame, 0, kSyxTargetArgument, kNoOptions,
                "write the frame a command sends to stdout; no device, no MIDI service"},
};

// ---- values ----------------------------------------------------------------------------

// Leading zeros are digits like any other; from_chars says when a value is too large.
std::optional<std::int64_t> ReadWholeNumber(std::string_view text) {
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// Two digits give at most 0xFF, so the cast to a byte loses nothing. "9" and "3C" pass; "0x" fails
// because reading stops at the x, and "-1" fails because an unsigned target takes no sign.
std::optional<std::uint8_t> ReadHexDigits(std::string_view text) {
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Asks the encoder itself, so the accepted statuses follow what it can send. The status sits in
// the low byte with the data bytes above it: 0x90 is tried as 0x010190, and a size of 0 means
// refused.
bool CanCarryStatus(std::uint8_t status) {
    // Data bytes of 1 are what a run starts with at the least; the status alone decides.
    return midi::EncodeShortMessage(status | 0x01u << 8 | 0x01u << 16).size != 0;
}

std::string RangeText(std::int64_t min, std::int64_t max) {
    return std::to_string(min) + ".." + std::to_string(max);
}

// Checks `text` against `rule`; "" when it passes, else why not, naming `label`.
std::string CheckValue(std::string_view label, ValueRule rule, std::int64_t min, std::int64_t max,
                       std::string_view text) {
    switch (rule) {
        case ValueRule::Number: {
            const auto value = ReadWholeNumber(text);
            if (value && *value >= min && *value <= max)
                return {};
            return std::string(label) + " must be a whole number from " + std::to_string(min) + " to " +
                   std::to_string(max) + "; got " + Quoted(text);
        }
        case ValueRule::Rate: {
            const auto value = ReadWholeNumber(text);
            if (value && (*value == 0 || (*value >= min && *value <= max)))
                return {};
            return std::string(label) + " must be 0 (unpaced) or a whole number from " + std::to_string(min) +
                   " to " + std::to_string(max) + "; got " + Quoted(text);
        }
        case ValueRule::StatusByte: {
            const auto value = ReadHexDigits(text);
            if (value && CanCarryStatus(*value))
                return {};
            return std::string(label) + " must be a status byte in hex, " + StatusByteRangeText() + "; got " +
                   Quoted(text);
        }
        case ValueRule::DataByte: {
            const auto value = ReadHexDigits(text);
            if (value && *value <= 0x7F)
                return {};
            return std::string(label) + " must be a data byte in hex, 00..7f; got " + Quoted(text);
        }
        case ValueRule::Text:
        case ValueRule::File:
            if (!text.empty())
                return {};
            return std::string(label) + " must not be empty";
        case ValueRule::Flag:
            return {};
    }
    return {};
}

// ---- lookups ---------------------------------------------------------------------------

bool IsCommandOption(const CommandInfo& command, std::string_view option) {
    return std::find(command.options.begin(), command.options.end(), option) != command.options.end();
}

// Finds the row for a name or alias. With an empty subcommand just the rows without one can match;
// otherwise a row naming that subcommand or a plain row will do. So "syx" with "firmware" gives
// the firmware row, while "syx" with "rf-on" falls through to the plain one.
const CommandInfo* FindRow(std::string_view name, std::string_view subcommand) {
    for (const CommandInfo& row : kCommands) {
        // The test for an empty alias keeps an empty name from matching the rows that have no
        // alias.
        if (row.name != name && (row.alias.empty() || row.alias != name))
            continue;
        if (row.subcommand.empty() || row.subcommand == subcommand)
            return &row;
    }
    return nullptr;
}

bool IsKnownCommandName(std::string_view name) {
    return std::any_of(kCommands.begin(), kCommands.end(),
                       [name](const CommandInfo& row) { return row.name == name || row.alias == name; });
}

// These are the commands that come down to one parameter byte, which is why syx can write their
// frames as well.
bool IsFrameAction(Action action) {
    return action == Action::SendFrame || action == Action::SetChannel || action == Action::Channel;
}

// Gives "rf-on, rf-off, ..., set-channel N, channel N, firmware". The last name is added by hand
// because its row has an action of its own and fails IsFrameAction.
std::string SyxTargetNames() {
    std::string names;
    for (const CommandInfo& row : kCommands) {
        if (!IsFrameAction(row.action))
            continue;
        if (!names.empty())
            names += ", ";
        names += row.name;
        if (row.argument)
            names += " " + std::string(row.argument->name);
    }
    return names + ", firmware";
}

std::uint8_t FrameParameter(const CommandInfo& command, std::int64_t number) {
    switch (command.action) {
        case Action::SendFrame:
            return protocol::FindCommand(command.commandId)->parameter;
        case Action::Channel:
            return protocol::FindCommand(protocol::ID_CHANNEL_1 - 1 + static_cast<std::uint32_t>(number))
                ->parameter;
        default:
            return static_cast<std::uint8_t>(number);
    }
}

// ---- the walk over the arguments -------------------------------------------------------

struct RawLine {
    // option name -> its values in order ("" for flags); more than one only if repeatable
    std::map<std::string_view, std::vector<std::string>> options;
    std::vector<std::string_view> positionals;
    const CommandInfo* command = nullptr;  // once its name has been seen
    bool commandNameKnown = false;
    std::string_view commandName;
    bool help = false;
};

// Records `option` with `value` (none: a flag), as the user spelled it in `spelled`.
std::string NoteOption(RawLine& line, const OptionInfo& option, std::string_view spelled,
                       std::optional<std::string> value) {
    // Whether the command takes it is checked once the whole line is in (syx's subcommand).
    if (!option.global && !line.commandNameKnown) {
        return std::string(spelled) + " belongs after the command it is an option of";
    }
    std::vector<std::string>& values = line.options[option.name];
    if (!values.empty() && !option.repeatable)
        return std::string(spelled) + " is given twice";
    if (option.rule == ValueRule::Flag && value)
        return std::string(spelled) + " takes no value";
    if (option.rule != ValueRule::Flag && !value)
        return std::string(spelled) + " needs a value: " + std::string(option.value);
    if (option.name == "--help")
        line.help = true;
    values.push_back(value.value_or(""));
    return {};
}

// The value after an option that takes one: the next argument, if there is one.
std::optional<std::string> NextValue(const OptionInfo& option, std::span<const std::string_view> args,
                                     std::size_t& i) {
    if (option.rule == ValueRule::Flag || i + 1 >= args.size())
        return std::nullopt;
    return std::string(args[++i]);
}

// "--name", "--name=value" or "--name value".
std::string TakeLongOption(RawLine& line, std::span<const std::string_view> args, std::size_t& i) {
    const std::string_view arg = args[i];
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const OptionInfo* option = FindOption(name);
    if (option == nullptr)
        return "unknown option " + std::string(name);
    std::optional<std::string> value;
    if (equals != std::string_view::npos)
        value = std::string(arg.substr(equals + 1));
    else
        value = NextValue(*option, args, i);
    return NoteOption(line, *option, name, std::move(value));
}

void NotePositional(RawLine& line, std::string_view arg);

// A cluster of one-letter forms, as getopt reads them: "-yq", "-p 2", "-p2"; a letter that
// stands for a command ("-l") is that command's name.
std::string TakeShortOptions(RawLine& line, std::span<const std::string_view> args, std::size_t& i) {
    const std::string_view arg = args[i];
    for (std::size_t at = 1; at < arg.size(); ++at) {
        const auto named = std::find_if(kShortNames.begin(), kShortNames.end(),
                                        [&](const ShortName& n) { return n.letter == arg[at]; });
        if (named == kShortNames.end())
            return "unknown option -" + std::string(1, arg[at]);
        if (named->longName.substr(0, 2) != "--") {
            NotePositional(line, named->longName);
            continue;
        }
        const OptionInfo& option = *FindOption(named->longName);
        const std::string spelled = "-" + std::string(1, arg[at]);
        if (option.rule == ValueRule::Flag) {
            if (std::string error = NoteOption(line, option, spelled, std::nullopt); !error.empty())
                return error;
            continue;
        }
        std::optional<std::string> value;
        if (at + 1 < arg.size())
            value = std::string(arg.substr(at + 1));
        else
            value = NextValue(option, args, i);
        return NoteOption(line, option, spelled, std::move(value));
    }
    return {};
}

// The row is known once the command name (and for syx its first argument) has been seen.
void NotePositional(RawLine& line, std::string_view arg) {
    line.positionals.push_back(arg);
    // The first positional names the command. The empty subcommand picks the plain row for now,
    // which for syx is the frame-writing one.
    if (line.positionals.size() == 1) {
        line.commandNameKnown = IsKnownCommandName(arg);
        line.commandName = arg;
        line.command = FindRow(arg, "");
    } else if (line.positionals.size() == 2 && line.command != nullptr) {
        // A row counts here only if it has a subcommand of its own. "syx firmware" moves to the
        // firmware row; in "syx rf-on" or "send-hex 90" the search returns the plain row again and
        // nothing changes.
        if (const CommandInfo* sub = FindRow(line.commandName, arg);
            sub != nullptr && !sub->subcommand.empty()) {
            line.command = sub;
        }
    }
}

// "-" (standard input) and negative numbers are arguments, not options.
bool IsShortOptionCluster(std::string_view arg) {
    return arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
           std::isdigit(static_cast<unsigned char>(arg[1])) == 0;
}

std::string Walk(std::span<const std::string_view> args, RawLine& line) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string error;
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 2 && arg.substr(0, 2) == "--") {
            // syx's options depend on its subcommand, which may not have been seen yet.
            error = TakeLongOption(line, args, i);
        } else if (!optionsEnded && IsShortOptionCluster(arg)) {
            error = TakeShortOptions(line, args, i);
        } else {
            NotePositional(line, arg);
        }
        if (!error.empty())
            return error;
    }
    return {};
}

// ---- checking the walked line ----------------------------------------------------------

std::string CheckOptionValues(const RawLine& line) {
    for (const auto& [name, values] : line.options) {
        const OptionInfo& option = *FindOption(name);
        for (const std::string& value : values) {
            if (std::string error = CheckValue(option.name, option.rule, option.min, option.max, value);
                !error.empty()) {
                return error;
            }
        }
    }
    return {};
}

std::string CheckCommandOptions(const RawLine& line) {
    for (const auto& [name, values] : line.options) {
        const OptionInfo& option = *FindOption(name);
        if (!option.global && !IsCommandOption(*line.command, option.name)) {
            return std::string(option.name) + " is not an option of " + Synopsis(*line.command);
        }
        if (values.size() > 1 && !line.command->severalDevices) {
            return std::string(option.name) +
                   " is given twice; only a command that sends to several "
                   "devices takes it more than once";
        }
    }
    if (line.options.count("--all") != 0 && line.options.count("--port") != 0)
        return std::string(line.command->name) + " takes --all or --port, not both";
    std::map<int, std::vector<std::string_view>> groups;
    for (std::string_view name : line.command->options) {
        const OptionInfo& option = *FindOption(name);
        if (option.requiredGroup != 0)
            groups[option.requiredGroup].push_back(option.name);
    }
    for (const auto& [group, names] : groups) {
        const auto given = std::count_if(names.begin(), names.end(),
                                         [&line](std::string_view n) { return line.options.count(n) != 0; });
        if (given == 1)
            continue;
        std::string choices;
        for (std::string_view n : names)
            choices += (choices.empty() ? "" : " or ") + std::string(n);
        return std::string(line.command->name) + (given == 0 ? " needs " : " takes only one of ") + choices;
    }
    return {};
}

std::string OptionValue(const RawLine& line, std::string_view name) {
    if (const auto it = line.options.find(name); it != line.options.end())
        return it->second.front();
    return std::string(FindOption(name)->defaultText);
}

std::optional<std::string> GivenValue(const RawLine& line, std::string_view name) {
    if (const auto it = line.options.find(name); it != line.options.end())
        return it->second.front();
    return std::nullopt;
}

std::vector<std::string> GivenValues(const RawLine& line, std::string_view name) {
    if (const auto it = line.options.find(name); it != line.options.end())
        return it->second;
    return {};
}

// Checks the arguments of a frame command `row` (after its name) and sets the parameter.
std::string CheckFrameArguments(const CommandInfo& row, std::span<const std::string_view> rest,
                                Invocation& inv) {
    // Stays 0 for rows without an argument; FrameParameter does not use it for those.
    std::int64_t number = 0;
    if (row.argument) {
        if (rest.empty()) {
            return std::string(row.name) + " needs " + std::string(row.argument->name) + " (" +
                   RangeText(row.argument->min, row.argument->max) + ")";
        }
        const std::string label = std::string(row.name) + " " + std::string(row.argument->name);
        if (std::string error =
                CheckValue(label, row.argument->rule, row.argument->min, row.argument->max, rest[0]);
            !error.empty()) {
            return error;
        }
        // The dereference holds because CheckValue has just passed the same text under the Number
        // rule. A frame command with an argument of another rule would break this.
        number = *ReadWholeNumber(rest[0]);
        // Drops the number, so that whatever is left is surplus for commands with and without an
        // argument alike.
        rest = rest.subspan(1);
    }
    if (!rest.empty())
        return std::string(row.name) + " takes no further argument; got " + Quoted(rest[0]);
    inv.parameter = FrameParameter(row, number);
    return {};
}

// Treats the words after syx as a small command line of their own: "syx channel 5" finds the
// channel row and checks "5" by its range. Only the parameter is stored; inv.command remains the
// syx row.
std::string CheckSyxFrame(std::span<const std::string_view> rest, Invocation& inv) {
    if (rest.empty())
        return "syx needs a COMMAND: " + SyxTargetNames();
    const CommandInfo* target = FindRow(rest[0], "");
    // A known command that sends no single frame, such as list or update, is refused in the same
    // way as an unknown name.
    if (target == nullptr || !IsFrameAction(target->action)) {
        return "syx cannot write " + Quoted(rest[0]) + "; it writes " + SyxTargetNames();
    }
    return CheckFrameArguments(*target, rest.subspan(1), inv);
}

// The text is read by the test panel's rules first; what they make of it must be a message
// a device can take, else nothing would go out.
std::string CheckSendable(std::string_view text) {
    const protocol::ShortMessage message = protocol::ParseKeyText(text);
    if (midi::EncodeShortMessage(message).size != 0)
        return {};
    char reads[16];
    std::snprintf(reads, sizeof reads, "%x", static_cast<unsigned>(message));
    return "send-hex TEXT " + Quoted(text) + " is no message a device can take: it reads as " + reads +
           "; the first group must be a status byte (" + StatusByteRangeText() +
           ") and the others data bytes (00..7f)";
}

std::string CheckArguments(const CommandInfo& row, std::span<const std::string_view> rest, Invocation& inv) {
    if (!row.subcommand.empty())
        rest = rest.subspan(1);
    switch (row.action) {
        case Action::SyxFrame:
            return CheckSyxFrame(rest, inv);
        case Action::SendFrame:
        case Action::SetChannel:
        case Action::Channel:
            return CheckFrameArguments(row, rest, inv);
        case Action::SendHex:
            if (rest.size() != 1)
                return "send-hex takes one TEXT (quote it: send-hex \"90 3C 60\")";
            if (rest[0].empty())
                return "send-hex TEXT must not be empty";
            if (rest[0].size() > protocol::kKeyTextLimit) {
                return "send-hex TEXT must be at most " + std::to_string(protocol::kKeyTextLimit) +
                       " characters; got " + std::to_string(rest[0].size());
            }
            if (std::string error = CheckSendable(rest[0]); !error.empty())
                return error;
            inv.hexText = std::string(rest[0]);
            return {};
        case Action::SendSyx:
            if (rest.empty())
                return "send-syx needs a FILE (- for standard input)";
            for (std::string_view file : rest) {
                if (file.empty())
                    return "send-syx FILE must not be empty";
                inv.syxFiles.emplace_back(file);
            }
            if (std::count(rest.begin(), rest.end(), "-") > 1)
                return "send-syx reads standard input (-) once only";
            return {};
        default:
            if (!rest.empty())
                return Synopsis(row) + " takes no argument; got " + Quoted(rest[0]);
            return {};
    }
}

void TakeValues(const RawLine& line, Invocation& inv) {
    inv.backend = GivenValue(line, "--backend");
    inv.ports = GivenValues(line, "--port");
    inv.allDevices = line.options.count("--all") != 0;
    inv.json = line.options.count("--json") != 0;
    inv.chunk = GivenValue(line, "--chunk");
    inv.rate = GivenValue(line, "--rate");
    inv.quiet = line.options.count("--quiet") != 0;
    inv.firmwareFile = GivenValue(line, "--firmware");
    inv.yes = line.options.count("--yes") != 0;
    inv.allowOtherWriters = line.options.count("--allow-other-writers") != 0;
    if (const auto count = GivenValue(line, "--count"))
        inv.count = static_cast<std::int32_t>(*ReadWholeNumber(*count));
    inv.intervalMs = static_cast<std::int32_t>(*ReadWholeNumber(OptionValue(line, "--interval")));
    inv.commandText = OptionValue(line, "--command");
    inv.para1Text = OptionValue(line, "--para1");
    inv.para2Text = OptionValue(line, "--para2");
}

// syx writes bytes and nothing else; options that choose a device have no meaning there.
std::string CheckNoDeviceOptions(const RawLine& line) {
    // These options are global, so CheckCommandOptions lets them through and they have to be
    // refused here.
    for (std::string_view name : {"--backend", "--port", "--chunk", "--rate"}) {
        if (line.options.count(name) != 0)
            return "syx opens no device; " + std::string(name) + " has no meaning there";
    }
    return {};
}

// The order decides which error the user sees when there are several: the command, then option
// membership and groups, then option values, then arguments. TakeValues comes last because it
// relies on all of them.
std::string CheckLine(const RawLine& line, Invocation& inv) {
    if (line.positionals.empty())
        return "no command given";
    if (line.command == nullptr)
        return "unknown command " + Quoted(line.positionals[0]);
    // Set before the checks, so an Invocation that comes with an error may already name a command.
    inv.command = line.command;
    if (std::string error = CheckCommandOptions(line); !error.empty())
        return error;
    if (std::string error = CheckOptionValues(line); !error.empty())
        return error;
    if (inv.command->action == Action::SyxFrame || inv.command->action == Action::SyxFirmware) {
        if (std::string error = CheckNoDeviceOptions(line); !error.empty())
            return error;
    }
    // Drops the command name; the test for an empty list above makes this valid.
    if (std::string error = CheckArguments(*line.command, std::span(line.positionals).subspan(1), inv);
        !error.empty()) {
        return error;
    }
    TakeValues(line, inv);
    return {};
}

// ---- help ------------------------------------------------------------------------------

std::string FrameBytesText(std::uint8_t parameter) {
    std::string text;
    for (std::uint8_t byte : protocol::BuildCommandFrame(parameter)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

std::string OptionUsage(const OptionInfo& option) {
    return option.value.empty() ? std::string(option.name)
                                : std::string(option.name) + " " + std::string(option.value);
}

// The help's lines stay within this width; explicit line breaks in the table are kept.
constexpr std::size_t kHelpWidth = 88;

// `text` wrapped at word boundaries; the first line starts after `firstLine`, the others after
// `indent`.
std::string Wrapped(std::string_view text, std::string firstLine, std::string_view indent) {
    // A line has a word once something other than the indent is on it. The first word is added
    // without a space and without a width test, so a word wider than the limit gets a line of its
    // own and the loop still moves on.
    std::string out;
    std::string line = std::move(firstLine);
    bool lineHasWord = false;
    std::size_t pos = 0;
    // Position and size can be equal for empty text or after a trailing separator; that round
    // finds an empty word and ends the loop.
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \n", pos), text.size());
        const std::string_view word = text.substr(pos, end - pos);
        // Two separators in a row produce an empty word, so runs of spaces shrink to one.
        if (!word.empty()) {
            // The 1 is the joining space. On a line of 80 characters a word of 7 still fits,
            // making 88, and one of 8 goes to the next line.
            if (lineHasWord && line.size() + 1 + word.size() > kHelpWidth) {
                out += line + "\n";
                line = std::string(indent);
                lineHasWord = false;
            }
            line += (lineHasWord ? " " : "") + std::string(word);
            lineHasWord = true;
        }
        // An explicit break ends the line even when there is room left.
        if (end < text.size() && text[end] == '\n') {
            out += line + "\n";
            line = std::string(indent);
            lineHasWord = false;
        }
        pos = end + 1;
    }
    return out + line + "\n";
}

// "ls, -l": the other names a command answers to.
std::string OtherNames(const CommandInfo& command) {
    std::string names(command.alias);
    if (const char letter = ShortNameOf(command.name); letter != 0)
        names += (names.empty() ? "-" : ", -") + std::string(1, letter);
    return names;
}

std::string CommandDescription(const CommandInfo& command) {
    std::string text(command.help);
    if (command.action == Action::SendFrame)
        text += ": " + FrameBytesText(FrameParameter(command, 0));
    if (command.argument && command.argument->rule == ValueRule::Number) {
        text += "; " + std::string(command.argument->name) + " " +
                RangeText(command.argument->min, command.argument->max);
    }
    if (command.action == Action::SyxFrame)
        text += ". COMMAND: " + SyxTargetNames();
    if (const std::string others = OtherNames(command); !others.empty() && command.subcommand.empty())
        text += " (also: " + others + ")";
    return text;
}

std::string OptionLine(const OptionInfo& option) {
    constexpr std::size_t kUsageWidth = 26;
    const char letter = ShortNameOf(option.name);
    const std::string usage =
        (letter != 0 ? "-" + std::string(1, letter) + ", " : "    ") + OptionUsage(option);
    std::string help(option.help);
    if (option.rule == ValueRule::Number)
        help += "; " + RangeText(option.min, option.max);
    if (option.rule == ValueRule::Rate)
        help += "; 0 for unpaced, else " + RangeText(option.min, option.max);
    if (option.rule == ValueRule::StatusByte)
        help += ", " + StatusByteRangeText();
    if (!option.defaultText.empty())
        help += " (default " + std::string(option.defaultText) + ")";
    const std::string first =
        "  " + usage + std::string(usage.size() < kUsageWidth ? kUsageWidth - usage.size() : 1, ' ');
    return Wrapped(help, first, std::string(2 + kUsageWidth, ' '));
}

}  // namespace

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::span<const CommandInfo> Commands() {
    return kCommands;
}
std::span<const OptionInfo> Options() {
    return kOptions;
}

std::span<const ShortName> ShortNames() {
    return kShortNames;
}

char ShortNameOf(std::string_view longName) {
    const auto it = std::find_if(kShortNames.begin(), kShortNames.end(),
                                 [longName](const ShortName& n) { return n.longName == longName; });
    return it == kShortNames.end() ? 0 : it->letter;
}

// Matches the full name only, so abbreviations are unknown options. Returns null when there is no
// match, otherwise a pointer into the constant table.
const OptionInfo* FindOption(std::string_view name) {
    const auto it = std::find_if(kOptions.begin(), kOptions.end(),
                                 [name](const OptionInfo& o) { return o.name == name; });
    return it == kOptions.end() ? nullptr : &*it;
}

std::string StatusByteRangeText() {
    std::string refused;
    // The counter is wider than a byte on purpose: a uint8_t would wrap from 0xFF to 0 and the
    // loop would never end.
    for (unsigned status = 0x80; status <= 0xFF; ++status) {
        if (CanCarryStatus(static_cast<std::uint8_t>(status)))
            continue;
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", status);
        refused += (refused.empty() ? "" : " ") + std::string(hex);
    }
    return refused.empty() ? "80..ff" : "80..ff except " + refused;
}

// Required groups are printed before optional options, whatever their order in the list. Circle
// becomes "circle (--count K | --free) [--interval MS] [--command HEX] [--para1 HEX] [--para2
// HEX]".
std::string Synopsis(const CommandInfo& command) {
    std::string text(command.name);
    if (!command.subcommand.empty())
        text += " " + std::string(command.subcommand);
    if (command.argument)
        text += " " + std::string(command.argument->name);
    std::map<int, std::string> groups;
    std::string optional;
    for (std::string_view name : command.options) {
        const OptionInfo& option = *FindOption(name);
        if (option.requiredGroup != 0) {
            std::string& group = groups[option.requiredGroup];
            group += (group.empty() ? "" : " | ") + OptionUsage(option);
        } else {
            optional += " [" + OptionUsage(option) + "]";
        }
    }
    for (const auto& [id, group] : groups)
        text += " (" + group + ")";
    return text + optional;
}

std::string HelpText() {
    std::string text =
        "Usage: zepoctl [OPTIONS] COMMAND [ARGUMENTS]\n"
        "Sends the ZEPO KQ's commands, firmware and test messages from a shell.\n\nCommands:\n";
    for (const CommandInfo& command : kCommands) {
        text += "  " + Synopsis(command) + "\n" + Wrapped(CommandDescription(command), "      ", "      ");
    }
    text += "\nCommand options:\n";
    for (const OptionInfo& option : kOptions) {
        if (!option.global)
            text += OptionLine(option);
    }
    text += "\nOptions (with every command but syx, which takes only --quiet and --help):\n";
    for (const OptionInfo& option : kOptions) {
        if (option.global)
            text += OptionLine(option);
    }
    text +=
        "\n" + Wrapped(
                   "Exit status: 0 success; 1 a device or service error; 2 a usage error (bad option, bad "
                   "number, unknown command, ambiguous port, a refused .syx file); 3 the device did not "
                   "take the data in time; 130 a counted circle run or send-syx stopped by Ctrl-C, or an "
                   "update stopped by a second one. An update to several devices exits with the highest "
                   "status of them.",
                   "", "");
    return text;
}

// Lists just the command's own options; the closing line sends the reader to the full help for the
// global ones.
std::string CommandHelpText(const CommandInfo& command) {
    std::string text = "Usage: zepoctl [OPTIONS] " + Synopsis(command) + "\n" +
                       Wrapped(CommandDescription(command), "  ", "  ");
    if (!command.options.empty()) {
        text += "\nOptions:\n";
        for (std::string_view name : command.options)
            text += OptionLine(*FindOption(name));
    }
    return text + "\nSee zepoctl --help for the options of every command.\n";
}

// Help comes before any error, a walk error before --version, and --version before the checks of
// the line. So "--version" needs no command, and "circle --help" works without --count or --free.
ParseResult ParseCommandLine(std::span<const std::string_view> args) {
    ParseResult result;
    RawLine line;
    std::string error = Walk(args, line);
    if (line.help || (error.empty() && line.options.count("--help") != 0)) {
        result.invocation.help = true;
        // Null when no known command was named, which asks for the general help and not that of
        // one command.
        result.invocation.command = line.command;
        return result;
    }
    if (!error.empty()) {
        result.error = std::move(error);
        return result;
    }
    if (line.options.count("--version") != 0) {
        result.invocation.version = true;
        return result;
    }
    // With an error the Invocation may be partly filled, so callers must test ok() before using
    // it.
    result.error = CheckLine(line, result.invocation);
    return result;
}

}  // namespace zepo::zepoctl
