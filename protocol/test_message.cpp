#include "protocol/test_message.h"

#include <algorithm>
#include <limits>

namespace zepo::protocol {
namespace {

constexpr std::size_t kMaxGroups = 3;
// strtol saturates at LONG_MAX; the panel reads with a 32-bit long (as on Windows), not a 64-bit one.
constexpr std::uint32_t kLongMax = 0x7FFFFFFF;

// The value of a hex digit of either case, or -1.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// The white space atoi skips in the C locale.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

ShortMessage PackShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    return static_cast<ShortMessage>(status) | static_cast<ShortMessage>(data1) << 8 |
           static_cast<ShortMessage>(data2) << 16;
}

std::string_view CutTo(std::string_view text, std::optional<std::size_t> limit) {
    return limit ? text.substr(0, *limit) : text;
}

}  // namespace

ShortMessage ParseKeyText(std::string_view keyText) {
    keyText = keyText.substr(0, kKeyTextLimit);
    std::uint8_t groups[kMaxGroups] = {};
    std::size_t groupCount = 0;
    std::uint8_t accumulator = 0;
    const auto endGroup = [&] {
        if (groupCount < kMaxGroups)
            groups[groupCount] = accumulator;
        ++groupCount;
        accumulator = 0;
    };
    for (const char c : keyText) {
        if (const int digit = HexDigitValue(c); digit >= 0) {
            accumulator = static_cast<std::uint8_t>(accumulator * 16 + digit);
        } else if (c == ' ') {
            endGroup();
        }
        // Anything else (tab, comma, bytes 0x80 and up) neither ends a group nor changes it.
    }
    endGroup();
    return PackShortMessage(groups[0], groups[1], groups[2]);
}

// Reads like strtol("0x" + text, base 16) on a 32-bit long. The added prefix is what makes a
// leading blank, a sign or a second "0x" in the field stop the read at once: they come after
// "0x", where only hex digits are taken.
std::uint8_t ReadHexByte(std::string_view fieldText, std::optional<std::size_t> limit) {
    std::uint32_t value = 0;
    for (const char c : CutTo(fieldText, limit)) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            break;
        // Once saturated, further digits cannot bring the value back below LONG_MAX.
        value = value > (kLongMax >> 4) ? kLongMax : value * 16 + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::uint8_t WrapDataByte(std::uint8_t byte) {
    return (byte == 0x00 || byte == 0x80) ? 1 : byte;
}

FreeRunResult FreeRunningStep(std::string_view commandText, std::string_view para1Text,
                              std::string_view para2Text) {
    const std::uint8_t data2 = WrapDataByte(ReadHexByte(para2Text, kFreeRunReadLimit));
    const std::uint8_t data1 = WrapDataByte(ReadHexByte(para1Text, kFreeRunReadLimit));
    const std::uint8_t status = ReadHexByte(commandText, kFreeRunReadLimit);
    // The texts step as integers, so ff becomes 100 (not 00); the next read wraps it to 1.
    return {PackShortMessage(status, data1, data2), LowerHexText(data1 + 1u), LowerHexText(data2 + 1u)};
}

CountedRunState LoadCountedRun(std::string_view commandText, std::string_view para1Text,
                               std::string_view para2Text, std::int32_t count) {
    return {.stepStatus = ReadHexByte(commandText, kCountedReadLimit),
            .stepData1 = ReadHexByte(para2Text, kCountedReadLimit),
            .stepData2 = ReadHexByte(para1Text, kCountedReadLimit),
            .circleCounter = count};
}

CountedStepResult CountedStep(CountedRunState& state) {
    // Decrement in two's complement, so a run started with no positive count steps on without
    // undefined overflow.
    state.circleCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.circleCounter) - 1u);
    state.stepData2 = WrapDataByte(state.stepData2);
    state.stepData1 = WrapDataByte(state.stepData1);
    const ShortMessage message = PackShortMessage(state.stepStatus, state.stepData1, state.stepData2);
    ++state.stepData2;  // 8-bit: ff steps to 00, which the next tick wraps to 1
    ++state.stepData1;
    return {message, state.circleCounter == 0};
}

std::int32_t ReadDecimal(std::string_view fieldText) {
    std::size_t next = 0;
    while (next < fieldText.size() && IsCSpace(fieldText[next]))
        ++next;
    bool negative = false;
    if (next < fieldText.size() && (fieldText[next] == '+' || fieldText[next] == '-')) {
        negative = fieldText[next] == '-';
        ++next;
    }
    // Magnitude up to one past INT32_MAX, enough to tell either limit.
    constexpr std::int64_t kMagnitudeCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; next < fieldText.size() && IsDecimalDigit(fieldText[next]); ++next) {
        magnitude = std::min(kMagnitudeCap, magnitude * 10 + (fieldText[next] - '0'));
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

std::string DecimalText(std::int64_t value) {
    return std::to_string(value);
}

std::string LowerHexText(std::uint32_t value) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

}  // namespace zepo::protocol
