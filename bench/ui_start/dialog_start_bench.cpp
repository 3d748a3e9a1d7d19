// One start of a dialog, measured from the inside: once its first paint is through, prints
//   painted <CLOCK_MONOTONIC ns> <RSS less JACK's shared memory, kB> <width>x<height>
//   phases main <ns> window-system <ns> midi-service <ns>   (when each step was through; 0: none;
//   ours prepares the dialog on its thread while the service opens, within midi-service)
// and ends. bench/compare starts it as a whole process and takes the time from its start.
//   dialog_start_bench ours               the program's dialog, started as zepo-control starts it
//   dialog_start_bench bare WxH           a bare Qt dialog of that size: a label, a list, a button
//   dialog_start_bench bare-jack WxH      the same, listing the MIDI input ports of a JACK client
// ZEPO_BENCH_SMAPS=FILE copies /proc/self/smaps there at that moment.
#include <jack/jack.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "midi/service_choice.h"
#include "res/templates/builtin_resources.h"
#include "ui/app/control_app.h"
#include "ui/app/startup.h"
#include "ui/toolkit/qt/qt_backend.h"

namespace {

// Resident kB, less the mappings of /dev/shm (JACK's shared segments, the server's memory).
long PrivateResidentKb() {
    std::ifstream smaps("/proc/self/smaps");
    long total = 0;
    long shared = 0;
    bool inShm = false;
    std::string line;
    while (std::getline(smaps, line)) {
        const std::string first = line.substr(0, line.find(' '));
        if (first.empty() || first.back() != ':') {  // a mapping's own line: address range ... path
            inShm = line.find(" /dev/shm/") != std::string::npos;
            continue;
        }
        long kb = 0;
        if (std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) {
            total += kb;
            if (inShm)
                shared += kb;
        }
    }
    return total - shared;
}

long long MonotonicNs() {
    return static_cast<long long>(
        std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Where the time of a start went: the moments main, the window system and the MIDI service
// were through (0: not a step of this start).
struct Phases {
    long long main = 0;
    long long windowSystem = 0;
    long long midiService = 0;
};
Phases phases;

// Reports once the first paint of a window has been handled, then ends the program.
class FirstPaint final : public QObject {
  public:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!seen_ && event->type() == QEvent::Paint && widget != nullptr) {
            seen_ = true;
            QWidget* window = widget->window();
            QTimer::singleShot(0, [window] {
                const long long now = MonotonicNs();
                std::printf("painted %lld %ld %dx%d\n", now, PrivateResidentKb(), window->width(),
                            window->height());
                std::printf("phases main %lld window-system %lld midi-service %lld\n", phases.main,
                            phases.windowSystem, phases.midiService);
                std::fflush(stdout);
                // For finding where the memory goes: the mappings as they stood.
                if (const char* copy = std::getenv("ZEPO_BENCH_SMAPS"); copy != nullptr && *copy != '\0')
                    std::ofstream(copy) << std::ifstream("/proc/self/smaps").rdbuf();
                std::_Exit(0);
            });
        }
        return false;
    }

  private:
    bool seen_ = false;
};

int Ours(int& argc, char** argv) {
    zepo::ui::qt::SetDesktopEntryName(ZEPO_DESKTOP_ENTRY);
    std::string reason;
    std::unique_ptr<zepo::ui::Backend> backend = zepo::ui::qt::Create(argc, argv, reason);
    if (backend == nullptr) {
        std::fprintf(stderr, "no window: %s\n", reason.c_str());
        return 1;
    }
    phases.windowSystem = MonotonicNs();
    FirstPaint paint;
    qApp->installEventFilter(&paint);
    const zepo::res::ResourceSet& resources = zepo::res::BuiltInResources();
    const zepo::midi::ServiceChoice midi = zepo::ui::ChooseServiceWhilePreparing(
        *backend, resources, [] { return zepo::midi::ChooseOutputService(zepo::midi::Pacing{}); });
    phases.midiService = MonotonicNs();
    zepo::ui::CControlApp app(*backend, resources, "zepo-control", midi);
    return app.Run();
}

int Bare(int& argc, char** argv, bool withJack, int width, int height) {
    QApplication application(argc, argv);
    phases.windowSystem = MonotonicNs();
    FirstPaint paint;
    application.installEventFilter(&paint);
    QDialog dialog;
    // What any dialog has: a line of text, a list and a button (so the fonts are loaded too).
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("MIDI output devices:")));
    auto* list = new QListWidget;
    layout->addWidget(list);
    layout->addWidget(new QPushButton(QStringLiteral("OK")));
    jack_client_t* client = nullptr;
    if (withJack) {
        jack_status_t status{};
        client = jack_client_open("bare-dialog", JackNoStartServer, &status);
        if (client == nullptr) {
            std::fprintf(stderr, "no JACK server\n");
            return 1;
        }
        jack_activate(client);
        if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
            for (const char** port = ports; *port != nullptr; ++port)
                list->addItem(QString::fromUtf8(*port));
            jack_free(ports);
        }
        phases.midiService = MonotonicNs();
    }
    dialog.resize(width, height);
    dialog.show();
    return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
    phases.main = MonotonicNs();
    if (argc >= 2 && std::strcmp(argv[1], "ours") == 0)
        return Ours(argc, argv);
    int width = 0;
    int height = 0;
    if (argc >= 3 && (std::strcmp(argv[1], "bare") == 0 || std::strcmp(argv[1], "bare-jack") == 0) &&
        std::sscanf(argv[2], "%dx%d", &width, &height) == 2)
        return Bare(argc, argv, std::strcmp(argv[1], "bare-jack") == 0, width, height);
    std::fprintf(stderr, "usage: dialog_start_bench ours | bare WxH | bare-jack WxH\n");
    return 2;
}
