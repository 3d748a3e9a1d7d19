/*
 * Catches a missing display in two stages: NoDisplayReason looks at the environment before Qt
 * starts, and FatalAsExit, installed while the application object is built, handles a display that
 * is named but fails to open.
 */
#include "ui/toolkit/qt/display.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zepo::ui::qt {
namespace {

bool IsSet(const EnvironmentReader& environment, const char* name) {
    const char* value = environment(name);
    return value != nullptr && *value != '\0';
}

// The display the environment names, for the message.
std::string NamedDisplay() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return std::string(name) + "=" + value;
        }
    }
    return "the display";
}

void FatalAsExit(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    // Lesser messages are passed on to stderr and start-up continues.
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", text.constData());
        return;
    }
    // Qt's first sentence says what failed; the rest is advice for Qt developers.
    const qsizetype end = text.indexOf('.');
    // Text without a full stop is kept whole, since indexOf then gives -1.
    const QByteArray first = end < 0 ? text : text.left(end);
    std::fprintf(stderr, "no display: %s cannot be opened (%s)\n", NamedDisplay().c_str(), first.constData());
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
    // The handler is global to the process, so the previous one goes back after start returns; a
    // later fatal message is then not reported as a display failure.
    const QtMessageHandler previous = qInstallMessageHandler(FatalAsExit);
    start();
    qInstallMessageHandler(previous);
}

}  // namespace zepo::ui::qt
