#include "ui/toolkit/shell_open.h"

#include <string>

#include "platform/platform.h"

namespace zepo::ui {

bool OpenWithDesktop(std::string_view file, const char* program) {
    int error = 0;
    return platform::StartDetachedProgram({program, std::string(file)}, error);
}

}  // namespace zepo::ui
