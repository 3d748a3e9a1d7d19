// Reading a firmware image from a file the user names: the dialog's update file and zepoctl's
// --firmware share this one reader, so both refuse the same files with the same words.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zepo::res {

// Why a file gives no image. `Text()` names the path and what is wrong with it, for the user.
struct FirmwareFileError {
    std::string path;
    std::string problem;  // follows the path: "is a directory", "cannot be read: ..."
    std::string Text() const { return path + " " + problem; }
};

using FirmwareFileResult = std::variant<std::vector<std::uint8_t>, FirmwareFileError>;

// The image in `path`, exactly the firmware image's size, or why not. Only a regular file is
// read: a directory, FIFO, device or socket is refused by its type before it is opened, the
// open never waits (for a FIFO's writer or a device), and at most one byte more than an image
// is read, so /dev/zero or a huge file costs no more than a right one. Never throws.
FirmwareFileResult ReadFirmwareFile(const std::string& path);

}  // namespace zepo::res
