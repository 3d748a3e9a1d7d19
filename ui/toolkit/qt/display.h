// Whether Qt can open a window here. Without a display Qt's default platform plugin aborts the
// process; the program says "no display: ..." and exits non-zero instead.
#pragma once

#include <functional>
#include <string>

namespace zepo::ui::qt {

// Reads one environment variable; nullptr when it is not set.
using EnvironmentReader = std::function<const char*(const char* name)>;

// Empty when a window can be tried: QT_QPA_PLATFORM names a platform, or DISPLAY or
// WAYLAND_DISPLAY is set. Otherwise the message to show, starting "no display: ".
std::string NoDisplayReason(const EnvironmentReader& environment);

// Runs `start` (which constructs the QApplication) with Qt's fatal messages turned into
// "no display: <Qt's message>" on stderr and exit status 1, so a display that is named but
// cannot be reached ends the program cleanly instead of with an abort.
void WithPlatformFailureAsExit(const std::function<void()>& start);

}  // namespace zepo::ui::qt
