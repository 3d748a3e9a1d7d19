// zepoctl's command-line parser on any argv: it answers (a usage error, help, the version or
// a checked invocation), the same way every time, and what it accepts keeps the ranges its
// own table documents.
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
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    if (args.size() == 1 && args[0].empty())
        args.clear();
    return args;
}

bool IsDecimalIn(const std::string& text, long long min, long long max) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

bool IsHexByteAtMost(const std::string& text, unsigned max) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return !text.empty() && text.size() <= 2 && error == std::errc() && end == text.data() + text.size() &&
           value <= max;
}

bool SameInvocation(const Invocation& a, const Invocation& b) {
    return a.help == b.help && a.version == b.version && a.command == b.command && a.backend == b.backend &&
           a.port == b.port && a.chunk == b.chunk && a.rate == b.rate && a.quiet == b.quiet &&
           a.parameter == b.parameter && a.firmwareFile == b.firmwareFile && a.yes == b.yes &&
           a.hexText == b.hexText && a.count == b.count && a.intervalMs == b.intervalMs &&
           a.commandText == b.commandText && a.para1Text == b.para1Text && a.para2Text == b.para2Text;
}

void CheckAccepted(const Invocation& inv) {
    Check(inv.command != nullptr, "an accepted line has a command");
    Check(!inv.chunk || IsDecimalIn(*inv.chunk, 1, midi::kMaxSysExChunkBytes), "--chunk in its range");
    Check(!inv.rate || IsDecimalIn(*inv.rate, 0, UINT32_MAX), "--rate in its range");
    Check(!inv.backend || !inv.backend->empty(), "--backend not empty");
    Check(!inv.port || !inv.port->empty(), "--port not empty");
    Check(!inv.firmwareFile || !inv.firmwareFile->empty(), "--firmware not empty");
    Check(!inv.count || *inv.count >= 1, "--count at least 1");
    Check(inv.intervalMs >= 0, "--interval not negative");
    Check(IsHexByteAtMost(inv.para1Text, 0x7F) && IsHexByteAtMost(inv.para2Text, 0x7F), "data bytes in hex");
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

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo::fuzz;
    const std::vector<std::string> args = Arguments(data, size);
    const std::vector<std::string_view> views(args.begin(), args.end());
    const zepo::zepoctl::ParseResult first = zepo::zepoctl::ParseCommandLine(views);
    const zepo::zepoctl::ParseResult again = zepo::zepoctl::ParseCommandLine(views);
    Check(first.error == again.error && SameInvocation(first.invocation, again.invocation),
          "the same line gives the same answer");
    if (!first.ok()) {
        Check(!first.invocation.help && !first.invocation.version, "an error is not also help");
        return 0;
    }
    const Invocation& inv = first.invocation;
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
