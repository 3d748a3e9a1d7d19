#include "ui/toolkit/qt/display.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace zepo::ui::qt {
namespace {

bool IsSet(const EnvironmentReader& environment, const char* name) {
    const char* value = environment(name);
    return value != nullptr && *value != '\0';
}

void FatalAsExit(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    std::fprintf(stderr, "no display: %s\n", message.toLocal8Bit().constData());
    // Nothing has been opened yet; leave before Qt aborts.
    std::_Exit(1);
}

}  // namespace

std::string NoDisplayReason(const EnvironmentReader& environment) {
    if (IsSet(environment, "QT_QPA_PLATFORM") || IsSet(environment, "DISPLAY") ||
        IsSet(environment, "WAYLAND_DISPLAY")) {
        return {};
    }
    return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set "
           "(QT_QPA_PLATFORM=offscreen runs without one)";
}

void WithPlatformFailureAsExit(const std::function<void()>& start) {
    const QtMessageHandler previous = qInstallMessageHandler(FatalAsExit);
    start();
    qInstallMessageHandler(previous);
}

}  // namespace zepo::ui::qt
