// Opening a URL or file with the Linux desktop's default handler: xdg-open, started with an
// argument vector (never through a shell, so nothing in the text is interpreted).
#pragma once

#include <string_view>

namespace zepo::ui {

// Fire-and-forget: starts `program` with `file` as its one argument; the child is reaped in the
// background. False (nothing else happens) when it cannot be started, xdg-open missing included.
bool OpenWithDesktop(std::string_view file, const char* program = "xdg-open");

}  // namespace zepo::ui
