#include "res/firmware/firmware_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <new>
#include <system_error>

#include "platform/platform.h"
#include "protocol/firmware_message.h"

namespace zepo::res {
namespace {

// A FIFO's open waits for a writer and a device's open may wait for the device; this one
// returns at once, and the type is checked again on what was opened. On Windows the path is
// UTF-16, so that a name outside the ANSI code page opens.
#ifdef _WIN32
using FileStatus = struct _stat64;
int StatusOf(const std::string& path, FileStatus& status) {
    return ::_wstat64(platform::PathFromUtf8(path).c_str(), &status);
}
int StatusOf(int fd, FileStatus& status) {
    return ::_fstat64(fd, &status);
}
int OpenForReading(const std::string& path) {
    return ::_wopen(platform::PathFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY);
}
#else
using FileStatus = struct stat;
int StatusOf(const std::string& path, FileStatus& status) {
    return ::stat(path.c_str(), &status);
}
int StatusOf(int fd, FileStatus& status) {
    return ::fstat(fd, &status);
}
int OpenForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
#endif

// One byte more than an image: enough to tell a file that is too long, never more.
constexpr std::size_t kReadLimit = protocol::kFirmwareImageSize + 1;

FirmwareFileError CannotRead(const std::string& path, int error) {
    return {path, "cannot be read: " + std::generic_category().message(error)};
}

// "" for a regular file, else what it is instead.
std::string NotRegularProblem(const FileStatus& status) {
    if (S_ISREG(status.st_mode))
        return {};
    if (S_ISDIR(status.st_mode))
        return "is a directory";
#ifdef S_ISFIFO
    if (S_ISFIFO(status.st_mode))
        return "is not a regular file (it is a FIFO)";
#endif
    if (S_ISCHR(status.st_mode))
        return "is not a regular file (it is a character device)";
#ifdef S_ISBLK
    if (S_ISBLK(status.st_mode))
        return "is not a regular file (it is a block device)";
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(status.st_mode))
        return "is not a regular file (it is a socket)";
#endif
    return "is not a regular file";
}

// `read` bytes came, at most kReadLimit; `statSize` is what the file claimed to hold.
FirmwareFileError WrongSize(const std::string& path, std::size_t read, std::uintmax_t statSize) {
    const std::string exactly =
        "; a firmware image is exactly " + std::to_string(protocol::kFirmwareImageSize) + " bytes";
    if (read < kReadLimit)
        return {path, "is " + std::to_string(read) + " bytes long" + exactly};
    // The read stopped at the limit; the size the file claims says how much longer it is,
    // unless it claims no more (a file that grew, or one of /proc's).
    if (statSize >= kReadLimit)
        return {path, "is " + std::to_string(statSize) + " bytes long" + exactly};
    return {path, "is more than " + std::to_string(protocol::kFirmwareImageSize) + " bytes long" + exactly};
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads until end of file or `bytes` is full; the errno of a failed read, else 0.
int ReadUpTo(int fd, std::vector<std::uint8_t>& bytes, std::size_t& got) {
    got = 0;
    while (got < bytes.size()) {
        const auto n = ::read(fd, bytes.data() + got, static_cast<unsigned>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

FirmwareFileResult ReadRegularFile(const std::string& path) {
    FileStatus status{};
    if (StatusOf(path, status) != 0)
        return CannotRead(path, errno);
    if (std::string problem = NotRegularProblem(status); !problem.empty())
        return FirmwareFileError{path, std::move(problem)};
    const FileDescriptor file(OpenForReading(path));
    if (file.get() < 0)
        return CannotRead(path, errno);
    // The path may have been replaced between the look and the open.
    if (StatusOf(file.get(), status) != 0)
        return CannotRead(path, errno);
    if (std::string problem = NotRegularProblem(status); !problem.empty())
        return FirmwareFileError{path, std::move(problem)};
    std::vector<std::uint8_t> image(kReadLimit);
    std::size_t got = 0;
    if (const int error = ReadUpTo(file.get(), image, got); error != 0)
        return CannotRead(path, error);
    if (got != protocol::kFirmwareImageSize)
        return WrongSize(path, got, static_cast<std::uintmax_t>(status.st_size));
    image.resize(got);
    return image;
}

}  // namespace

FirmwareFileResult ReadFirmwareFile(const std::string& path) {
    try {
        return ReadRegularFile(path);
    } catch (const std::bad_alloc&) {
        return FirmwareFileError{path, "cannot be read: not enough memory"};
    }
}

}  // namespace zepo::res
