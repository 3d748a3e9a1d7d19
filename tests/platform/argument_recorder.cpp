// A stand-in for a program the tests start: writes the arguments it was given (UTF-8, each
// followed by a NUL) to the file named by ZEPO_RECORD_ARGUMENTS_TO. It writes a neighbour first
// and renames it, so a reader never sees half the list. It then ends with the exit status
// ZEPO_RECORDER_EXIT_STATUS gives (0 without it), as an opener that failed would.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
    const char* target = std::getenv("ZEPO_RECORD_ARGUMENTS_TO");
    if (target == nullptr) {
        std::fputs("argument_recorder: ZEPO_RECORD_ARGUMENTS_TO is not set\n", stderr);
        return 2;
    }
    const std::filesystem::path path(reinterpret_cast<const char8_t*>(target));
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        for (const std::string& argument : zepo::platform::CommandLineArguments(argc, argv)) {
            out << argument << '\0';
        }
        if (!out) {
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        return 1;
    }
    const char* status = std::getenv("ZEPO_RECORDER_EXIT_STATUS");
    return status == nullptr ? 0 : std::atoi(status);
}
