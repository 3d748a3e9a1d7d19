/*
 * Sets up a temporary directory with one good firmware image and a range of bad ones, and removes
 * it again on destruction. The constructor makes the directory first, then fills it through the
 * same path getters the tests call, so both agree on the names. Refused() pairs the bad paths with
 * the expected messages, and RunsUnblocked() uses the FIFO made here to free a stuck reader.
 */
#include "tests/support/firmware_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

#include "protocol/firmware_message.h"

namespace zepo::test {
namespace {

void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write the fixture " + path);
}

#ifdef _WIN32
std::string MakeDirectory(const std::string& tag) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0;; ++attempt) {
        const std::filesystem::path dir =
            base /
            ("zepo-files-" + tag + "-" + std::to_string(std::random_device{}()) + std::to_string(attempt));
        // False means the name is already taken, so the loop tries another; a real failure throws
        // and ends it.
        if (std::filesystem::create_directory(dir))
            return dir.string();
    }
}
#else
std::string MakeDirectory(const std::string& tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/zepo-files-" + tag + "-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so the pattern is the directory's
    // path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}
#endif

}  // namespace

FirmwareFiles::FirmwareFiles(const std::string& tag) : directory_(MakeDirectory(tag)) {
    image_.resize(protocol::kFirmwareImageSize);
    // As 7 is odd, 256 consecutive indices give every byte value once. Adding i >> 8 shifts each
    // block against the one before: byte 0 is 0, but byte 256 is 1792 + 1, which is 1 after the
    // cast.
    for (std::size_t i = 0; i < image_.size(); ++i)
        image_[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    Write(RightSize(), image_);
    Write(Short(), std::vector<std::uint8_t>(100, 0x42));
    std::vector<std::uint8_t> longer = image_;
    longer.push_back(0x42);
    Write(OneTooLong(), longer);
    Write(Empty(), {});
    Write(Huge(), {});
    // Growing the empty file sets its length to 1073741824 without writing that many bytes.
    std::filesystem::resize_file(Huge(), kHugeSize);
    std::filesystem::create_directory(Directory());
#ifndef _WIN32
    if (::mkfifo(Fifo().c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed for " + Fifo());
#endif
}

FirmwareFiles::~FirmwareFiles() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string FirmwareFiles::In(const std::string& name) const {
    return directory_ + "/" + name;
}
std::string FirmwareFiles::RightSize() const {
    return In("right.bin");
}
std::string FirmwareFiles::Short() const {
    return In("short.bin");
}
std::string FirmwareFiles::OneTooLong() const {
    return In("long.bin");
}
std::string FirmwareFiles::Empty() const {
    return In("empty.bin");
}
std::string FirmwareFiles::Huge() const {
    return In("huge.bin");
}
std::string FirmwareFiles::Directory() const {
    return In("folder.bin");
}
std::string FirmwareFiles::Fifo() const {
    return In("fifo.bin");
}
std::string FirmwareFiles::Missing() const {
    return In("missing.bin");
}

std::vector<RefusedFile> FirmwareFiles::Refused() const {
    // The sizes in these texts are written out, so they have to change together with
    // kFirmwareImageSize.
    const std::string exactly = " bytes long; a firmware image is exactly 12696 bytes";
    std::vector<RefusedFile> refused{
        {Directory(), "is a directory"},      {Missing(), "cannot be read: No such file or directory"},
        {Short(), "is 100" + exactly},        {Empty(), "is 0" + exactly},
        {OneTooLong(), "is 12697" + exactly}, {Huge(), "is 1073741824" + exactly},
    };
#ifndef _WIN32
    refused.push_back({Fifo(), "is not a regular file (it is a FIFO)"});
    refused.push_back({Zero(), "is not a regular file (it is a character device)"});
    refused.push_back({Unreadable(), "cannot be read: Input/output error"});
#endif
    return refused;
}

bool FirmwareFiles::RunsUnblocked(const std::function<void()>& run, std::chrono::seconds limit) const {
    // The async policy forces a thread of its own; a deferred task would never become ready. The
    // future's destructor waits for that thread, so a blocked run has to be freed before
    // returning.
    std::future<void> done = std::async(std::launch::async, run);
    if (done.wait_for(limit) == std::future_status::ready) {
        done.get();
        return true;
    }
#ifdef _WIN32
    done.wait();  // no FIFO there: nothing can be blocked on one
#else
    // A writer's open ends a reader's blocked open; closing it again gives the reader end of
    // file. Repeated in case the reader opens again.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // With O_NONBLOCK this open fails at once while no reader has the FIFO open, so the loop
        // cannot block itself.
        const int writer = ::open(Fifo().c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
#endif
    done.get();
    return false;
}

}  // namespace zepo::test
