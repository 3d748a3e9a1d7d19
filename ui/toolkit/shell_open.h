// Opening a URL or file with the desktop's default handler on Linux: xdg-open, started with an
// argument vector (never through a shell, so nothing in the text is interpreted).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zepo::ui {

// Starts `argv[0]` (looked up in PATH) with `argv`; the child's pid, or -1 with errno's value in
// `error` when it cannot be started. The caller reaps the child.
pid_t StartProgram(const std::vector<std::string>& argv, int& error);

// Fire-and-forget: starts `program` with `file` as its one argument and reaps it in the
// background. False (nothing else happens) when it cannot be started, xdg-open missing included.
bool OpenWithDesktop(std::string_view file, const char* program = "xdg-open");

}  // namespace zepo::ui
