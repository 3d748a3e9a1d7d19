// zepoctl's command table and the parsing and checking of a command line against it. The same
// table writes --help (and through it the README's usage section), so what is documented is
// what is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zepo::zepoctl {

enum class Action {
    List,
    SendFrame,   // a fixed command of the dialog's command table
    SetChannel,  // the frame the Set Channel dialog sends for N
    Channel,     // the frame of ID_CHANNEL_N
    Update,
    SendSyx,  // every F0..F7 message of .syx files
    SendHex,
    Circle,
    SyxFrame,
    SyxFirmware,
};

// How a value is read and which values are allowed.
enum class ValueRule {
    Flag,        // no value
    Text,        // any text
    File,        // a path
    Number,      // a whole decimal number in [min, max]
    Rate,        // 0 (unpaced), or a whole decimal number in [min, max]
    StatusByte,  // one or two hex digits naming a status byte a short message can carry
    DataByte,    // one or two hex digits, 00..7f
};

struct OptionInfo {
    std::string_view name;   // "--count"
    std::string_view value;  // "K"; empty for a flag
    ValueRule rule = ValueRule::Flag;
    std::int64_t min = 0;
    std::int64_t max = 0;
    bool global = false;           // allowed with every command (else only where a command lists it)
    int requiredGroup = 0;         // nonzero: exactly one option of the group must be given
    std::string_view defaultText;  // shown in --help; also the value when not given
    std::string_view help;
    bool repeatable = false;  // may be given more than once where the command allows it
};

struct ArgumentInfo {
    std::string_view name;  // "N"
    ValueRule rule = ValueRule::Text;
    std::int64_t min = 0;
    std::int64_t max = 0;
};

struct CommandInfo {
    std::string_view name;
    std::string_view subcommand;  // a fixed first argument selecting this row ("syx firmware")
    std::string_view alias;
    Action action = Action::List;
    std::uint32_t commandId = 0;  // SendFrame: the dialog's command id whose frame goes out
    std::optional<ArgumentInfo> argument;
    std::span<const std::string_view> options;  // names of the command's own options
    std::string_view help;
    bool severalDevices = false;    // --port may be repeated, each device gets its own transfer
    bool severalArguments = false;  // the argument may be given more than once ("FILE...")
};

// A one-letter form of an option ("-p" for "--port") or of a command ("-l" for "list").
struct ShortName {
    char letter;
    std::string_view longName;
};

std::span<const CommandInfo> Commands();
std::span<const OptionInfo> Options();
std::span<const ShortName> ShortNames();
const OptionInfo* FindOption(std::string_view name);
// The one-letter form of an option or command name; 0 when it has none.
char ShortNameOf(std::string_view longName);

// A checked command line. Values the user did not give hold the table's defaults.
struct Invocation {
    bool help = false;
    bool version = false;
    const CommandInfo* command = nullptr;  // with help: the command asked about, if any

    std::optional<std::string> backend;
    std::vector<std::string> ports;    // as given, in order; empty: the one device
    bool allDevices = false;           // update --all
    std::optional<std::string> chunk;  // checked decimal text, in place of $ZEPO_SYSEX_CHUNK
    std::optional<std::string> rate;
    bool quiet = false;

    std::uint8_t parameter = 0;  // frame commands: the frame's parameter byte
    std::optional<std::string> firmwareFile;
    bool yes = false;
    bool allowOtherWriters = false;     // update --allow-other-writers
    bool json = false;                  // list --json
    std::string hexText;                // send-hex
    std::vector<std::string> syxFiles;  // send-syx, "-" for standard input

    std::optional<std::int32_t> count;  // circle: counted run of this many; none: free run
    std::int32_t intervalMs = 0;
    std::string commandText;  // circle: the panel's Command, Para1 and Para2 field texts
    std::string para1Text;
    std::string para2Text;
};

struct ParseResult {
    Invocation invocation;
    std::string error;  // non-empty: a usage error, said for the user
    bool ok() const { return error.empty(); }
};

ParseResult ParseCommandLine(std::span<const std::string_view> args);

// The full help (zepoctl --help), and the help of one command (zepoctl COMMAND --help).
std::string HelpText();
std::string CommandHelpText(const CommandInfo& command);

// The one-line form of a command, as the help shows it ("set-channel N").
std::string Synopsis(const CommandInfo& command);

// A value as every message of zepoctl quotes it: in double quotes, as the MIDI layer quotes a
// setting's value.
std::string Quoted(std::string_view text);

// The statuses --command accepts, for the help and the error ("80..ff except f0 f4 f5 f7 f9 fd").
std::string StatusByteRangeText();

}  // namespace zepo::zepoctl
