// The test panel's text rules against a model built on the C library's own strtol, as the
// Windows panel reads its fields with a 32-bit long, and on printf for the texts written back.
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/test_message.h"
#include "tests/fuzz/fuzz_input.h"

namespace zepo::fuzz {
namespace {

using protocol::ShortMessage;

constexpr long kWindowsLongMax = 0x7FFFFFFF;

// strtol(text, base) as a 32-bit long gives it. This host's long has 64 bits and saturates at
// its own LONG_MAX, above 0x7FFFFFFF, so clamping gives the 32-bit answer.
long WindowsStrtol(const std::string& text, int base) {
    const long value = std::strtol(text.c_str(), nullptr, base);
    return value > kWindowsLongMax        ? kWindowsLongMax
           : value < -kWindowsLongMax - 1 ? -kWindowsLongMax - 1
                                          : value;
}

std::uint8_t ModelHexByte(const std::string& field, std::size_t limit) {
    return static_cast<std::uint8_t>(WindowsStrtol("0x" + field.substr(0, limit), 16) & 0xFF);
}

// atoi on Windows answers INT_MAX or INT_MIN when the number is out of range.
std::int32_t ModelAtoi(const std::string& field) {
    const long long value = std::strtoll(field.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value);
}

std::string ModelItoa16(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIx32, value);
    return text;
}

std::uint8_t ModelWrap(unsigned byte) {
    byte &= 0xFF;
    return static_cast<std::uint8_t>(byte == 0 || byte == 0x80 ? 1 : byte);
}

ShortMessage Pack(unsigned status, unsigned data1, unsigned data2) {
    return (status & 0xFF) | (data1 & 0xFF) << 8 | (data2 & 0xFF) << 16;
}

// The key text cut at the space characters; each piece is one group of hex digits, the rest
// of its characters ignored; three groups at most.
ShortMessage ModelKeyText(std::string text) {
    text = text.substr(0, protocol::kKeyTextLimit);
    std::vector<unsigned> groups;
    std::string piece;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ' ') {
            piece += text[i];
            continue;
        }
        unsigned value = 0;
        for (const char c : piece) {
            if (std::isxdigit(static_cast<unsigned char>(c)))
                value =
                    (value * 16 + static_cast<unsigned>(std::stoi(std::string(1, c), nullptr, 16))) & 0xFF;
        }
        groups.push_back(value);
        piece.clear();
    }
    groups.resize(3, 0);
    return Pack(groups[0], groups[1], groups[2]);
}

void CheckReaders(const std::string& field, std::size_t limit) {
    Check(protocol::ReadHexByte(field, limit) == ModelHexByte(field, limit), "ReadHexByte with a limit");
    Check(protocol::ReadHexByte(field) == ModelHexByte(field, std::string::npos),
          "ReadHexByte without a limit");
    Check(protocol::ReadDecimal(field) == ModelAtoi(field), "ReadDecimal as atoi");
}

void CheckFreeRun(std::string command, std::string para1, std::string para2, int ticks) {
    for (int tick = 0; tick < ticks; ++tick) {
        const std::uint8_t data2 = ModelWrap(ModelHexByte(para2, protocol::kFreeRunReadLimit));
        const std::uint8_t data1 = ModelWrap(ModelHexByte(para1, protocol::kFreeRunReadLimit));
        const std::uint8_t status = ModelHexByte(command, protocol::kFreeRunReadLimit);
        const protocol::FreeRunResult step = protocol::FreeRunningStep(command, para1, para2);
        Check(step.message == Pack(status, data1, data2), "FreeRunningStep message");
        Check(step.para1Text == ModelItoa16(data1 + 1u), "FreeRunningStep Para1 text");
        Check(step.para2Text == ModelItoa16(data2 + 1u), "FreeRunningStep Para2 text");
        para1 = step.para1Text;
        para2 = step.para2Text;
    }
}

void CheckCountedRun(const std::string& command, const std::string& para1, const std::string& para2,
                     std::int32_t count) {
    protocol::CountedRunState state = protocol::LoadCountedRun(command, para1, para2, count);
    const unsigned status = ModelHexByte(command, protocol::kCountedReadLimit);
    unsigned data1 = ModelHexByte(para2, protocol::kCountedReadLimit);  // the reverse of a free run
    unsigned data2 = ModelHexByte(para1, protocol::kCountedReadLimit);
    for (std::int32_t sent = 1; sent <= count; ++sent) {
        data1 = ModelWrap(data1);
        data2 = ModelWrap(data2);
        const protocol::CountedStepResult step = protocol::CountedStep(state);
        Check(step.message == Pack(status, data1, data2), "CountedStep message");
        Check(step.ended == (sent == count), "a counted run ends after exactly its count");
        data1 = (data1 + 1) & 0xFF;
        data2 = (data2 + 1) & 0xFF;
    }
}

// The characters the readers care about.
constexpr std::string_view kFieldAlphabet = "0123456789abcdefABCDEFxX+- \t\n,g\x80\xff";

std::string FieldText(FuzzInput& in) {
    return in.TextFrom(kFieldAlphabet, 24);
}

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo::fuzz;
    FuzzInput in(data, size);
    const std::string field = FieldText(in);
    CheckReaders(field, static_cast<std::size_t>(in.Below(20)));
    const auto value = static_cast<std::uint32_t>(in.Below(UINT32_MAX));
    Check(zepo::protocol::LowerHexText(value) == ModelItoa16(value), "LowerHexText as itoa radix 16");

    const std::string command = FieldText(in);
    const std::string para1 = FieldText(in);
    const std::string para2 = FieldText(in);
    CheckFreeRun(command, para1, para2, static_cast<int>(in.Below(300)));
    CheckCountedRun(command, para1, para2, static_cast<std::int32_t>(in.Below(300)));

    const std::vector<std::uint8_t> rest = in.Rest();
    const std::string keyText(rest.begin(), rest.end());
    Check(zepo::protocol::ParseKeyText(keyText) == ModelKeyText(keyText), "ParseKeyText");
    return 0;
}
