// zepoctl's command-line parser on any argv: it answers (a usage error, help, the version or
// a checked invocation), the same way every time, and what it accepts keeps the ranges its
// own table documents.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "midi/output/pacing.h"
#include "protocol/test_message.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/zepoctl/command_line.h"

namespace zepo::fuzz {
namespace {

using zepoctl::Action;
using zepoctl::Invocation;

// The arguments: the input cut at each NUL byte.
std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
    // Starting with one empty string keeps back() valid and makes n NUL bytes yield n + 1
    // arguments: "a", NUL, NUL, "b" gives "a", "" and "b", and a trailing NUL gives an empty last
    // argument.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    // Empty input stands for no arguments at all. A lone NUL makes two empty arguments, so it is
    // not cleared here.
    if (args.size() == 1 && args[0].empty())
        args.clear();
    return args;
}

// from_chars takes no leading space or plus sign, and reports an error for empty text or a value
// beyond long long. Comparing end with the end of the text refuses a partly read one: "12x" stops
// at the x.
bool IsDecimalIn(const std::string& text, long long min, long long max) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

// The two-character limit refuses padded forms such as "07F", and from_chars in base 16 reads no
// "0x" prefix, so "0x" stops after the 0 and fails the end test.
bool IsHexByteAtMost(const std::string& text, unsigned max) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return !text.empty() && text.size() <= 2 && error == std::errc() && end == text.data() + text.size() &&
           value <= max;
}

// Only the fields listed here are compared, so a field added to Invocation goes unchecked until it
// is added here too.
bool SameInvocation(const Invocation& a, const Invocation& b) {
    return a.help == b.help && a.version == b.version && a.command == b.command && a.backend == b.backend &&
           a.ports == b.ports && a.chunk == b.chunk && a.rate == b.rate && a.quiet == b.quiet &&
           a.parameter == b.parameter && a.firmwareFile == b.firmwareFile && a.yes == b.yes &&
           a.hexText == b.hexText && a.count == b.count && a.intervalMs == b.intervalMs &&
           a.commandText == b.commandText && a.para1Text == b.para1Text && a.para2Text == b.para2Text;
}

// Runs only once errors, help and version have been ruled out, since each of those may come
// without a command, which the switch below dereferences.
void CheckAccepted(const Invocation& inv) {
    Check(inv.command != nullptr, "an accepted line has a command");
    Check(!inv.chunk || IsDecimalIn(*inv.chunk, 1, midi::kMaxSysExChunkBytes), "--chunk in its range");
    Check(!inv.rate || IsDecimalIn(*inv.rate, 0, UINT32_MAX), "--rate in its range");
    Check(!inv.backend || !inv.backend->empty(), "--backend not empty");
    Check(std::none_of(inv.ports.begin(), inv.ports.end(), [](const std::string& p) { return p.empty(); }),
          "--port not empty");
    Check(!inv.firmwareFile || !inv.firmwareFile->empty(), "--firmware not empty");
    Check(!inv.count || *inv.count >= 1, "--count at least 1");
    Check(inv.intervalMs >= 0, "--interval not negative");
    // These texts are checked whatever the command, and empty text fails, so the parser must leave
    // valid defaults in them when no option sets them.
    Check(IsHexByteAtMost(inv.para1Text, 0x7F) && IsHexByteAtMost(inv.para2Text, 0x7F), "data bytes in hex");
    // The length and digit test comes first, so ReadHexByte sees only one or two hex digits. "90"
    // passes; "7F" and "9" are below 0x80 and fail.
    Check(IsHexByteAtMost(inv.commandText, 0xFF) && protocol::ReadHexByte(inv.commandText) >= 0x80,
          "--command a status byte in hex");
    switch (inv.command->action) {
        case Action::SendHex:
            Check(!inv.hexText.empty() && inv.hexText.size() <= protocol::kKeyTextLimit, "send-hex TEXT");
            break;
        case Action::SetChannel:
            Check(inv.parameter <= 64, "set-channel N in 0..64");
            break;
        case Action::Circle:
            break;
        default:
            Check(!inv.count && inv.hexText.empty(), "options of other commands stay unset");
            break;
    }
    Check(!zepoctl::CommandHelpText(*inv.command).empty(), "the command has help");
}

// A whole decimal number, as the table's Number rule reads: an optional minus, then digits
// only (any number of leading zeros); in [min, max].
bool IsWholeNumberIn(const std::string& text, long long min, long long max) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    // Refuses both the empty text and a lone minus.
    if (text.size() == digits)
        return false;
    long long value = 0;
    for (std::size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
        // Value holds the magnitude without its sign, hence the comparison with both max and -min.
        // Stopping here also keeps a long text from overflowing: with 0 to 64, "650" ends at 65,
        // while the zeros of "00064" leave value at 0. The bounds must stay well under a tenth of
        // the long long range for this to hold.
        if (value > max && value > -min)
            return false;  // past both ends: no more digits bring it back
    }
    value = digits == 1 ? -value : value;
    return value >= min && value <= max;
}

// A number given to an option or an argument the table reads as a whole number is taken
// exactly when it is one in the table's range.
void CheckNumber(const std::string& text, std::uint8_t where) {
    std::vector<std::string> args;
    long long min = 0;
    long long max = 0;
    // The parity of where picks the option or the argument; the bounds come from the parser's own
    // table, so a changed range needs no edit here.
    if (where % 2 == 0) {
        const zepoctl::OptionInfo& option = *zepoctl::FindOption("--count");
        args = {"circle", "--count", text};
        min = option.min;
        max = option.max;
    } else {
        for (const zepoctl::CommandInfo& command : zepoctl::Commands()) {
            if (command.name == "set-channel") {
                min = command.argument->min;
                max = command.argument->max;
            }
        }
        // The "--" ends the options, so that a text such as "-5" is read as the argument.
        args = {"set-channel", "--", text};
    }
    // The views point into the strings of args, which must stay unchanged while they are in use.
    const std::vector<std::string_view> views(args.begin(), args.end());
    Check(zepoctl::ParseCommandLine(views).ok() == IsWholeNumberIn(text, min, max),
          "a number is taken exactly when it is a whole number in range");
}

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo::fuzz;
    // A first byte of N selects the number check, so no ordinary line starting with that letter
    // reaches the parser below. The size test must precede the read of data[0].
    if (size > 0 && data[0] == 'N') {
        // "N", where, then the text of a number.
        FuzzInput in(data + 1, size - 1);
        const std::uint8_t where = in.Byte();
        CheckNumber(in.TextFrom("0123456789-+ x", 40), where);
        return 0;
    }
    const std::vector<std::string> args = Arguments(data, size);
    const std::vector<std::string_view> views(args.begin(), args.end());
    // Parsing the same views twice exposes any state that one call leaves for the next.
    const zepo::zepoctl::ParseResult first = zepo::zepoctl::ParseCommandLine(views);
    const zepo::zepoctl::ParseResult again = zepo::zepoctl::ParseCommandLine(views);
    Check(first.error == again.error && SameInvocation(first.invocation, again.invocation),
          "the same line gives the same answer");
    if (!first.ok()) {
        Check(!first.invocation.help && !first.invocation.version, "an error is not also help");
        return 0;
    }
    const Invocation& inv = first.invocation;
    // Help may stand alone or with a command: the general text is checked in the first case, that
    // command's text in the second.
    if (inv.help) {
        Check(!(inv.command != nullptr ? zepo::zepoctl::CommandHelpText(*inv.command)
                                       : zepo::zepoctl::HelpText())
                   .empty(),
              "help has text");
        return 0;
    }
    if (inv.version)
        return 0;
    CheckAccepted(inv);
    return 0;
}
