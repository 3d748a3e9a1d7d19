/*
 * Writes the given bytes to a uniquely named temporary file on construction and unlinks it on
 * destruction.
 */
#include "tests/zepoctl/zepoctl_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace zepo::zepoctl::test {

TempFile::TempFile(const std::vector<std::uint8_t>& bytes) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/zepoctl-test-XXXXXX";
    // mkstemp replaces the X's in place, so pattern must be writable and afterwards holds the real
    // name, which path_ keeps.
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    close(fd);
    path_ = pattern;
}

TempFile::~TempFile() {
    unlink(path_.c_str());
}

}  // namespace zepo::zepoctl::test
