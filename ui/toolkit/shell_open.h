// Opening a URL or file with the Linux desktop's default handler: xdg-open, started with an
// argument vector (never through a shell, so nothing in the text is interpreted).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zepo::ui {

// Fire-and-forget: starts `program` with `file` as its one argument; the child is reaped in the
// background. When it cannot be started (xdg-open missing included; the answer is then false),
// or later ends in failure (no browser, say), `tell` gets one sentence saying why; the latter
// from the background thread, long after this has returned.
bool OpenWithDesktop(std::string_view file, const char* program = "xdg-open",
                     std::function<void(const std::string& why)> tell = {});

}  // namespace zepo::ui
