#include "midi/output/short_message.h"

namespace zepo::midi {
namespace {

// Bytes a status byte calls for, status included; 0 for one that cannot be sent this way.
std::size_t LengthForStatus(std::uint8_t status) {
    if (status < 0x80)
        return 0;
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 2;
        case 0xF0:
            break;
        default:
            return 3;
    }
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        case 0xF6:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
            return 1;
        default:  // F0, F7: System Exclusive framing; F4, F5, F9, FD: undefined
            return 0;
    }
}

}  // namespace

ShortMessageBytes EncodeShortMessage(DWORD message) {
    ShortMessageBytes out;
    out.bytes = {static_cast<std::uint8_t>(message & 0xFF), static_cast<std::uint8_t>((message >> 8) & 0xFF),
                 static_cast<std::uint8_t>((message >> 16) & 0xFF)};
    const std::size_t length = LengthForStatus(out.bytes[0]);
    for (std::size_t i = 1; i < length; ++i) {
        if (out.bytes[i] >= 0x80)
            return ShortMessageBytes{};
    }
    out.size = length;
    return out;
}

}  // namespace zepo::midi
