/*
 * Splits the bytes of a .syx file into messages, or refuses the whole input with the offset of the
 * first byte that does not fit. ParseSyx returns offsets and lengths only, so the caller must keep
 * the bytes.
 */
#include "tools/zepoctl/syx_file.h"

#include <cstdio>

namespace zepo::zepoctl {
namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;

std::string ByteText(std::uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// "offset 37 (0x25)"
std::string OffsetText(std::size_t offset) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%zx", offset);
    return "offset " + std::to_string(offset) + " (" + hex + ")";
}

SyxParse Refused(std::string error) {
    return {{}, std::move(error)};
}

}  // namespace

SyxParse ParseSyx(std::span<const std::uint8_t> bytes) {
    SyxParse parse;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes[at] != kSysExStart) {
            return Refused("byte " + ByteText(bytes[at]) + " at " + OffsetText(at) +
                           " is outside a message; a message starts with F0");
        }
        const std::size_t start = at++;
        // Stops at the first byte with its high bit set, which should be F7, or at the end of the
        // input.
        while (at < bytes.size() && bytes[at] < 0x80)
            ++at;
        if (at == bytes.size()) {
            return Refused("the message at " + OffsetText(start) +
                           " has no F7: the file ends inside it, at " + OffsetText(at));
        }
        if (bytes[at] != kSysExEnd) {
            return Refused("byte " + ByteText(bytes[at]) + " at " + OffsetText(at) +
                           " inside the message at " + OffsetText(start) +
                           " is not a data byte (00..7f); the message must end with F7 first");
        }
        // The increment steps past F7 before the length is taken. F0 01 02 F7 at the start gives
        // offset 0 and length 4, and the next message must begin at 4.
        parse.messages.push_back({start, ++at - start});
    }
    // Only empty input gets here without a message.
    if (parse.messages.empty())
        return Refused("holds no System Exclusive message");
    return parse;
}

}  // namespace zepo::zepoctl
