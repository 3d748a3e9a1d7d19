// What a System Exclusive message that reached the device is: one of its commands, a firmware
// image, one of its messages in a broken state, or a message for some other device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "protocol/command_decoder.h"
#include "protocol/firmware_decoder.h"
#include "protocol/message_checks.h"
#include "protocol/midi_stream.h"

namespace zepo::protocol {

struct ReceivedCommand {
    CommandMeaning meaning;
};

struct ReceivedFirmware {
    DecodedFirmware firmware;
};

// A message for the device that fails a check. Its kind comes from byte 7; Unknown when the
// message ends before it or has a value there that the device does not take.
struct BrokenDeviceMessage {
    enum class Kind { Command, Firmware, Unknown };
    Kind kind = Kind::Unknown;
    DecodeError error;
};

// Another maker's message (the device ignores it): its length as received, and whether it
// was whole (ended by F7).
struct OtherSysEx {
    std::size_t size = 0;
    bool whole = false;
};

using ReceivedSysEx = std::variant<ReceivedCommand, ReceivedFirmware, BrokenDeviceMessage, OtherSysEx>;

// `message` as received, from its F0 on, including whatever ended it.
ReceivedSysEx RecognizeSysEx(std::span<const std::uint8_t> message);

// A broken System Exclusive message as the decoders take it: what arrived, then the status
// byte that cut it off, if one did.
std::vector<std::uint8_t> AsReceived(const BrokenSysEx& broken);

}  // namespace zepo::protocol
