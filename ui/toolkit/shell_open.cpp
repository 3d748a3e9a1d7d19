/*
 * Starts a program detached, with one argument, and words its failures for the user. A failed
 * start is reported before OpenWithDesktop returns false; a bad end is reported later, by the
 * callback handed to StartDetachedProgram, with OpenerFailure supplying the words for the exit
 * status.
 */
#include "ui/toolkit/shell_open.h"

#include <string>

#include "platform/platform.h"

namespace zepo::ui {
namespace {

// The exit statuses xdg-open documents.
const char* OpenerFailure(int status) {
    switch (status) {
        case 1:
            return "an error in its command line";
        case 2:
            return "a file it was given does not exist";
        case 3:
            return "a tool it needs could not be found (is a web browser installed?)";
        case 4:
            return "the action failed";
        default:
            return "it failed";
    }
}

}  // namespace

bool OpenWithDesktop(std::string_view file, const char* program,
                     std::function<void(const std::string&)> tell) {
    const std::string opening = "cannot open \"" + std::string(file) + "\": " + program;
    std::function<void(const platform::ProgramEnd&)> ended;
    if (tell) {
        // Captured by value: the callback can run after this function and its arguments are gone.
        ended = [opening, tell](const platform::ProgramEnd& end) {
            // When the program did not exit by itself, status holds the signal number, so it must
            // not go through OpenerFailure.
            if (!end.exited) {
                tell(opening + " was ended by signal " + std::to_string(end.status));
            } else if (end.status != 0) {
                tell(opening + " ended with status " + std::to_string(end.status) + ": " +
                     OpenerFailure(end.status));
            }
        };
    }
    int error = 0;
    if (platform::StartDetachedProgram({program, std::string(file)}, error, std::move(ended))) {
        return true;
    }
    if (tell) {
        tell(opening + (error == platform::kErrorNoSuchProgram
                            ? " was not found"
                            : " could not be started (error " + std::to_string(error) + ")"));
    }
    return false;
}

}  // namespace zepo::ui
