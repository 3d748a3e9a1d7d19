// The files a user may name as a firmware image, good and bad, made fresh for each test in a
// directory of their own: the dialog, zepoctl and the reader itself are tested on the same set.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zepo::test {

// A path that gives no image, and what the reader says about it after the path.
struct RefusedFile {
    std::string path;
    std::string problem;
};

class FirmwareFiles {
  public:
    // `tag` keeps the directories of tests running at once apart.
    explicit FirmwareFiles(const std::string& tag);
    ~FirmwareFiles();
    FirmwareFiles(const FirmwareFiles&) = delete;
    FirmwareFiles& operator=(const FirmwareFiles&) = delete;

    // The image RightSize() holds: exactly an image's size, every byte value present.
    const std::vector<std::uint8_t>& Image() const { return image_; }

    std::string RightSize() const;   // Image()
    std::string Short() const;       // 100 bytes
    std::string OneTooLong() const;  // Image() and one byte more
    std::string Empty() const;
    std::string Huge() const;  // 1 GiB, sparse: what a read without a limit would take
    std::string Directory() const;
    std::string Fifo() const;  // nobody ever writes to it; none on Windows
    std::string Missing() const;
    static std::string Zero() { return "/dev/zero"; }             // POSIX only
    static std::string Unreadable() { return "/proc/self/mem"; }  // opens, every read fails; Linux only

    // Every path above but RightSize() that this platform has, with what is wrong with it.
    std::vector<RefusedFile> Refused() const;

    static constexpr std::uint64_t kHugeSize = std::uint64_t{1} << 30;

    // Runs `run`. If it is still running after `limit` it is blocked on the FIFO: the FIFO is
    // then given a writer so that it ends, and the answer is false.
    bool RunsUnblocked(const std::function<void()>& run,
                       std::chrono::seconds limit = std::chrono::seconds(20)) const;

  private:
    std::string In(const std::string& name) const;

    std::string directory_;
    std::vector<std::uint8_t> image_;
};

}  // namespace zepo::test
