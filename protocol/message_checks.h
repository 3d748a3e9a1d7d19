// What the decoders of the device's received messages check alike, how they report the first
// failed check, and the two ways they write numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zepo::protocol {

// The first place where a received message fails a check: `offset` counts from its F0 (the
// message's length when it ended too soon), `reason` says what was found and what belongs there.
struct DecodeError {
    std::size_t offset = 0;
    std::string reason;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// A kind of message the device takes: its name in reasons ("firmware message") and its length
// (0 when it is not known yet).
struct MessageShape {
    std::string_view name;
    std::size_t size = 0;
};

// Why no data byte stands at `offset` of `message` (it ended there, or a status byte does);
// none when one does.
std::optional<DecodeError> CheckDataByte(std::span<const std::uint8_t> message, std::size_t offset,
                                         const MessageShape& shape);

// F0 at offset 0, then each byte of `header` from offset 1 on.
std::optional<DecodeError> CheckHeader(std::span<const std::uint8_t> message,
                                       std::span<const std::uint8_t> header, const MessageShape& shape);

// End of Exclusive as the shape's last byte, and nothing after it.
std::optional<DecodeError> CheckEnd(std::span<const std::uint8_t> message, const MessageShape& shape);

// "6F": two upper-case hex digits, as MIDI bytes are written.
std::string HexByte(std::uint8_t byte);

// "25,419": digits grouped by thousands.
std::string GroupedNumber(std::size_t number);

}  // namespace zepo::protocol
