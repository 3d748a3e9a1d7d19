// The firmware-file reader on files of any content and length and on every kind of path:
// an image exactly when a regular file holds one, otherwise an error that names the path;
// never a hang, a crash or an unbounded read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "protocol/firmware_message.h"
#include "res/firmware/firmware_file.h"
#include "tests/fuzz/fuzz_input.h"

namespace zepo::fuzz {
namespace {

// One directory for the process: the files each run writes, a folder, a FIFO and links.
class Playground {
  public:
    Playground() {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string; dir takes the finished name afterwards.
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/zepo-fuzz-file-XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr, "a directory for the files");
        // Set before anything below, because Folder(), Fifo() and the other paths are built from
        // dir.
        dir = pattern;
        Check(::mkdir(Folder().c_str(), 0700) == 0, "a folder");
        Check(::mkfifo(Fifo().c_str(), 0600) == 0, "a FIFO");
        Check(::symlink(Folder().c_str(), LinkToFolder().c_str()) == 0, "a link to the folder");
        // symlink does not need its target to exist: this link dangles until the first WriteFile
        // creates image.bin.
        Check(::symlink(File().c_str(), LinkToFile().c_str()) == 0, "a link to the file");
    }
    ~Playground() {
        // unlink removes the links themselves and not what they point to. rmdir takes only an
        // empty directory, so the folder goes next and dir last. Results are ignored, as image.bin
        // may never have been written.
        for (const std::string& path : {File(), Fifo(), LinkToFolder(), LinkToFile()})
            ::unlink(path.c_str());
        ::rmdir(Folder().c_str());
        ::rmdir(dir.c_str());
    }
    std::string File() const { return dir + "/image.bin"; }
    std::string Folder() const { return dir + "/folder.bin"; }
    std::string Fifo() const { return dir + "/fifo.bin"; }
    std::string LinkToFolder() const { return dir + "/to-folder.bin"; }
    std::string LinkToFile() const { return dir + "/to-image.bin"; }

    std::string dir;
};

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // trunc matters because the runs share one file: without it, a short content could keep the
    // tail of a longer earlier one.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Check(static_cast<bool>(file), "the file is written");
}

// The content of the regular file: the input's bytes, often brought to an image's length or near it.
std::vector<std::uint8_t> Content(FuzzInput& in) {
    // Shape 0 keeps the bytes as they are, 1 gives exactly an image's length, 2 a length near
    // above it and 3 one near below. If near is 0, shapes 2 and 3 give the exact length too.
    const std::uint8_t shape = in.Byte() % 4;
    const auto near = static_cast<std::size_t>(in.Below(4));
    std::vector<std::uint8_t> bytes = in.Rest();
    // Empty input has to leave here, as the loop below takes an index modulo bytes.size().
    if (shape == 0 || bytes.empty())
        return bytes;
    std::size_t length = protocol::kFirmwareImageSize;
    if (shape == 2)
        length += near;
    if (shape == 3)
        length -= near;
    // The bytes repeat until the length is filled: 1, 2, 3 becomes 1, 2, 3, 1, 2 and so on.
    std::vector<std::uint8_t> content(length);
    for (std::size_t i = 0; i < length; ++i)
        content[i] = bytes[i % bytes.size()];
    return content;
}

void CheckRefused(const res::FirmwareFileResult& result, const std::string& path) {
    const auto* error = std::get_if<res::FirmwareFileError>(&result);
    Check(error != nullptr, "a path that holds no image gives an error");
    Check(error->path == path && !error->problem.empty(), "the error names the path and the problem");
    // rfind with position 0 can match only at the start, so this is a prefix test. For the empty
    // path it asks for a leading space.
    Check(error->Text().rfind(path + " ", 0) == 0, "the text starts with the path");
}

}  // namespace
}  // namespace zepo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zepo::fuzz;
    // Made on the first run and shared by all later ones, so the directory, FIFO and links are set
    // up once per process.
    static const Playground playground;
    FuzzInput in(data, size);
    // Eleven kinds: 0 to 2 read the regular file, 2 of them through the link, and 3 to 10 pick one
    // of the eight paths below.
    const std::uint8_t kind = in.Byte() % 11;
    if (kind < 3) {
        const std::string path = kind == 2 ? playground.LinkToFile() : playground.File();
        const std::vector<std::uint8_t> content = Content(in);
        WriteFile(playground.File(), content);
        const zepo::res::FirmwareFileResult result = zepo::res::ReadFirmwareFile(path);
        // The length actually written decides what to expect, not the shape, since unshaped input
        // may happen to have an image's length.
        if (content.size() == zepo::protocol::kFirmwareImageSize) {
            const auto* image = std::get_if<std::vector<std::uint8_t>>(&result);
            Check(image != nullptr, "a file holding an image gives it");
            Check(*image == content, "the image is the file's bytes");
        } else {
            CheckRefused(result, path);
            Check(std::get<zepo::res::FirmwareFileError>(result).problem.find(
                      std::to_string(content.size())) != std::string::npos,
                  "a file of the wrong length is refused naming its length");
        }
        return 0;
    }
    // None of these may give an image. The FIFO has no writer, so a blocking open would hang;
    // /dev/zero never ends; and the trailing slash asks for a directory where there is at most a
    // file.
    const std::string paths[] = {playground.Folder(),
                                 playground.Fifo(),
                                 playground.LinkToFolder(),
                                 "/dev/zero",
                                 "/proc/self/mem",
                                 playground.dir + "/missing",
                                 "",
                                 playground.File() + "/"};
    // Kind 3 gives index 0, the folder, and kind 10 gives index 7, the file with a slash. A path
    // added here is reached only if the 11 above grows as well.
    const std::string& path = paths[(kind - 3) % (sizeof paths / sizeof paths[0])];
    CheckRefused(zepo::res::ReadFirmwareFile(path), path);
    return 0;
}
