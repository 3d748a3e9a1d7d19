// Reading a whole file the user named, bounded and without surprises: only a regular file is
// read (a directory, a FIFO or a device is refused with its type named, and nothing blocks on
// opening it), at most `limit` bytes are taken, and every failure is a message, never an
// exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zepo::zepoctl {

struct FileBytes {
    std::vector<std::uint8_t> bytes;
    std::string error;  // non-empty: why not, naming the file
    bool ok() const { return error.empty(); }
};

FileBytes ReadRegularFile(const std::string& path, std::size_t limit);

// The same bound for a stream that has no size up front (standard input); `name` is how the
// messages call it.
FileBytes ReadStream(std::istream& stream, std::string_view name, std::size_t limit);

}  // namespace zepo::zepoctl
