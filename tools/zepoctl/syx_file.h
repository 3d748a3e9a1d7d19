// The messages of a .syx file: System Exclusive messages (F0, data bytes 00..7f, F7) back to
// back, nothing between them. A file that holds anything else is refused as a whole, so that
// nothing is sent from a file that is not what it claims to be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zepo::zepoctl {

// One message: where it starts in the file and how long it is, F0 and F7 included.
struct SyxMessage {
    std::size_t offset = 0;
    std::size_t length = 0;
};

struct SyxParse {
    std::vector<SyxMessage> messages;
    std::string error;  // non-empty: why the file is refused, naming the offset
    bool ok() const { return error.empty(); }
};

SyxParse ParseSyx(std::span<const std::uint8_t> bytes);

}  // namespace zepo::zepoctl
