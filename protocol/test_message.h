// The test panel's text and stepping rules: hex text to short messages, one tick to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zepo::protocol {

using ShortMessage = std::uint32_t;  // status bits 0-7, data 1 bits 8-15, data 2 bits 16-23

// The most characters of the key text that Press Key reads.
inline constexpr std::size_t kKeyTextLimit = 50;
// The character limit of a counted run's hex reads.
inline constexpr std::size_t kCountedReadLimit = 2;
// The most characters a free-run hex read takes from a field. The stepping writes at most three
// and a 32-bit value has eight significant digits; the rest is room for leading zeros typed by
// hand ("000000ff"), while a field of any length costs a bounded read per tick.
inline constexpr std::size_t kFreeRunReadLimit = 16;

// A counted run at this interval (milliseconds) or less goes back to back within the click
// instead of on a timer.
inline constexpr std::int32_t kSynchronousIntervalMs = 10;

// Hex groups separated by spaces; only the first kKeyTextLimit characters and three groups count.
ShortMessage ParseKeyText(std::string_view keyText);

// "0x" + text (cut to `limit` characters when given), read as strtol base 16 on a 32-bit long
// reads it; the low 8 bits.
std::uint8_t ReadHexByte(std::string_view fieldText, std::optional<std::size_t> limit = std::nullopt);

// 0 and 0x80 become 1; any other byte is unchanged. Data bytes only.
std::uint8_t WrapDataByte(std::uint8_t byte);

struct FreeRunResult {
    ShortMessage message;
    std::string para1Text;  // new text of Para1
    std::string para2Text;  // new text of Para2
};
FreeRunResult FreeRunningStep(std::string_view commandText, std::string_view para1Text,
                              std::string_view para2Text);

struct CountedRunState {
    std::uint8_t stepStatus = 0;
    std::uint8_t stepData1 = 0;
    std::uint8_t stepData2 = 0;
    std::int32_t circleCounter = 0;  // messages left
};
struct CountedStepResult {
    ShortMessage message;
    bool ended;
};
// The state a counted run starts from: Para2 gives data 1 and Para1 data 2 (the reverse of a free
// run), each read with kCountedReadLimit; `count` is the number of messages to send.
CountedRunState LoadCountedRun(std::string_view commandText, std::string_view para1Text,
                               std::string_view para2Text, std::int32_t count);

// One tick: updates `state` in place.
CountedStepResult CountedStep(CountedRunState& state);

// atoi as it reads: blanks, sign, digits; no digits give 0. Saturates at the int range
// instead of atoi's undefined overflow.
std::int32_t ReadDecimal(std::string_view fieldText);

// itoa radix 10 and radix 16 (lowercase), for the texts the panel writes back.
std::string DecimalText(std::int64_t value);
std::string LowerHexText(std::uint32_t value);

}  // namespace zepo::protocol
