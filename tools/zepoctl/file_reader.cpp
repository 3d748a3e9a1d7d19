/*
 * Reads a whole file or stream into memory up to a byte limit, and reports failure as text in
 * FileBytes::error instead of throwing for it. ReadRegularFile has one body for Windows and one
 * for POSIX. Both look at the path's type and size before opening it, and both count the bytes
 * again while reading, since a size seen beforehand can be out of date. The Windows body hands its
 * open stream to ReadStream, which also serves callers that have only a stream; the POSIX body
 * reads its descriptor through ReadOpened.
 */
#include "tools/zepoctl/file_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <istream>

#if defined(_WIN32)
#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zepo::zepoctl {
namespace {

std::string TooLarge(std::string_view name, std::size_t limit) {
    return std::string(name) + " is larger than " + std::to_string(limit) + " bytes, more than this reads";
}

#if !defined(_WIN32)

std::string CannotRead(const std::string& path, int error) {
    return "cannot read " + path + ": " + std::strerror(error);
}

// "" for a regular file; else what it is, for the user.
std::string NotRegular(mode_t mode) {
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "is a directory";
    if (S_ISFIFO(mode))
        return "is a named pipe (FIFO), not a regular file";
    if (S_ISSOCK(mode))
        return "is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a regular file";
    return "is not a regular file";
}

// Reads until the end or one byte past `limit`, whichever comes first.
FileBytes ReadOpened(int fd, const std::string& path, std::size_t limit) {
    FileBytes result;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // A signal that arrives before any byte was read gives EINTR; that is no failure of the
        // file, so the read is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.error = CannotRead(path, errno);
            return result;
        }
        if (got == 0)
            return result;
        result.bytes.insert(result.bytes.end(), buffer, buffer + got);
        // A file of exactly `limit` bytes passes and one byte more is refused. The test comes
        // after each chunk, so memory holds at most one buffer beyond the limit.
        if (result.bytes.size() > limit) {
            result.bytes.clear();
            result.error = TooLarge(path, limit);
            return result;
        }
    }
}

#endif

}  // namespace

#if defined(_WIN32)

FileBytes ReadRegularFile(const std::string& path, std::size_t limit) {
    // The UTF-8 path as the system names the file: a char path is the ANSI code page's here.
    const std::filesystem::path file = platform::PathFromUtf8(path);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (error)
        return {{}, "cannot read " + path + ": " + error.message()};
    if (std::filesystem::is_directory(status))
        return {{}, path + " is a directory"};
    if (!std::filesystem::is_regular_file(status))
        return {{}, path + " is not a regular file"};
    // An error from file_size() is passed over on purpose: the size only allows an early refusal,
    // and ReadStream counts the bytes itself.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size > limit)
        return {{}, TooLarge(path, limit)};
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return {{}, "cannot read " + path};
    return ReadStream(stream, path, limit);
}

#else

FileBytes ReadRegularFile(const std::string& path, std::size_t limit) {
    struct stat before {};
    // The look before open() keeps a FIFO or a device from being opened at all in the ordinary
    // case.
    if (stat(path.c_str(), &before) != 0)
        return {{}, CannotRead(path, errno)};
    if (const std::string what = NotRegular(before.st_mode); !what.empty())
        return {{}, path + " " + what};
    if (static_cast<std::uintmax_t>(before.st_size) > limit)
        return {{}, TooLarge(path, limit)};
    // Not blocking: the file may have been swapped for a FIFO since the look.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {{}, CannotRead(path, errno)};
    struct stat opened {};
    FileBytes result;
    // fstat() asks about the file that was really opened, not about whatever the path names now.
    // The branches share the one close() below, and the error text is built before it because
    // close() may change errno.
    if (fstat(fd, &opened) != 0)
        result.error = CannotRead(path, errno);
    else if (const std::string what = NotRegular(opened.st_mode); !what.empty())
        result.error = path + " " + what;
    else
        result = ReadOpened(fd, path, limit);
    close(fd);
    return result;
}

#endif

FileBytes ReadStream(std::istream& stream, std::string_view name, std::size_t limit) {
    FileBytes result;
    char buffer[64 * 1024];
    // The last read is usually short and sets the fail bit, so gcount() keeps its bytes. With
    // 70000 bytes the first read takes 65536, the second fails but leaves 4464, and the third
    // leaves 0 and ends the loop.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        result.bytes.insert(result.bytes.end(), buffer, buffer + stream.gcount());
        if (result.bytes.size() > limit)
            return {{}, TooLarge(name, limit)};
    }
    // Reaching the end sets the eof and fail bits only; bad() singles out a real read error.
    if (stream.bad())
        return {{}, "cannot read " + std::string(name)};
    return result;
}

}  // namespace zepo::zepoctl
