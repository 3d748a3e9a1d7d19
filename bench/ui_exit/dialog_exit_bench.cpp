// One run of the dialog as zepo-control runs it, ended (IDCANCEL, as Esc ends it) once its first
// paint is through; prints, in milliseconds from the moment the window was hidden,
//   gone dialog <ms> app <ms> midi-service <ms> window-system <ms> statics <ms>
// when each part of the program was gone: the dialog's loop returned, the application object,
// the MIDI service, the window system (the backend and QApplication), then the static objects
// and the process (the atexit handler registered first runs last), then
//   hidden <CLOCK_MONOTONIC ns>
// for the caller, who takes the time to the moment it has reaped the process. The MIDI service is the one
// the program would choose (ZEPO_MIDI, ZEPO_JACK_SERVER_NAME and the like apply).
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "midi/service_choice.h"
#include "res/templates/builtin_resources.h"
#include "ui/app/control_app.h"
#include "ui/toolkit/cdialog.h"
#include "ui/toolkit/qt/qt_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Moments {
    Clock::time_point hidden, dialog, app, midiService, windowSystem;
};
Moments moments;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void PrintAtExit() {
    const Clock::time_point now = Clock::now();
    std::printf("gone dialog %.1f app %.1f midi-service %.1f window-system %.1f statics %.1f\n",
                Ms(moments.hidden, moments.dialog), Ms(moments.hidden, moments.app),
                Ms(moments.hidden, moments.midiService), Ms(moments.hidden, moments.windowSystem),
                Ms(moments.hidden, now));
    std::printf(
        "hidden %lld\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(moments.hidden.time_since_epoch()).count()));
    std::fflush(stdout);
}

// Ends the dialog once its first paint has been handled; the window is hidden at that call.
class EndAfterFirstPaint final : public QObject {
  public:
    explicit EndAfterFirstPaint(zepo::ui::CControlApp& app) : app_(app) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && qobject_cast<QWidget*>(object) != nullptr) {
            seen_ = true;
            QTimer::singleShot(0, [this] {
                moments.hidden = Clock::now();
                static_cast<zepo::ui::CDialog*>(app_.m_pMainWnd)->EndDialog(zepo::win::IDCANCEL);
            });
        }
        return false;
    }

  private:
    zepo::ui::CControlApp& app_;
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::atexit(PrintAtExit);
    {
        zepo::ui::qt::SetDesktopEntryName(ZEPO_DESKTOP_ENTRY);
        std::string reason;
        std::unique_ptr<zepo::ui::Backend> backend = zepo::ui::qt::Create(argc, argv, reason);
        if (backend == nullptr) {
            std::fprintf(stderr, "no window: %s\n", reason.c_str());
            return 1;
        }
        {
            const zepo::midi::ServiceChoice midi = zepo::midi::ChooseOutputService(zepo::midi::Pacing{});
            {
                zepo::ui::CControlApp app(*backend, zepo::res::BuiltInResources(), "zepo-control", midi);
                EndAfterFirstPaint end(app);
                qApp->installEventFilter(&end);
                app.Run();
                moments.dialog = Clock::now();
                qApp->removeEventFilter(&end);
            }
            moments.app = Clock::now();
        }
        moments.midiService = Clock::now();
    }
    moments.windowSystem = Clock::now();
    return 0;
}
