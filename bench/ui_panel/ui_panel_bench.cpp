// Figures for the test panel on a private JACK server (run on demand, not by ctest):
// - a counted run at 20 ms through the Qt backend's real timers: the inter-arrival error at
//   the receiver (p50, p99, max) against the JACK period, by arrival time and by frame time;
// - a synchronous counted run's messages per second, send side and end to end, against the raw
//   short-message throughput of a bare JACK client that fills every cycle, measured in the
//   same run on the same server.
// Targets: p99 error <= one period; synchronous throughput >= 50 % of raw.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/jack/service.h"
#include "res/templates/builtin_resources.h"
#include "tests/support/jack_test_support.h"
#include "ui/app/control_app.h"
#include "ui/control_dialog/control_dialog.h"
#include "ui/toolkit/headless/headless_backend.h"
#include "ui/toolkit/qt/qt_backend.h"

namespace {

using namespace zepo;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kCountedMessages = 250;
constexpr int kIntervalMs = 20;
constexpr int kThroughputMessages = 50000;

struct Percentiles {
    double p50, p99, max;
};

Percentiles Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 99 / 100], values.back()};
}

std::unique_ptr<midi::OutputService> JackService(const std::string& server) {
    midi::jack::JackOptions options;
    options.serverName = server;
    options.clientName = "zepo-bench-sender";
    std::string reason;
    auto service = midi::jack::CreateWithOptions(reason, options);
    if (service == nullptr)
        std::fprintf(stderr, "no JACK service: %s\n", reason.c_str());
    return service;
}

std::unique_ptr<test::JackReceiver> Receiver(const std::string& server, const char* name) {
    std::string error;
    auto receiver = test::JackReceiver::Open(server, name, error);
    if (receiver == nullptr)
        std::fprintf(stderr, "no receiver: %s\n", error.c_str());
    return receiver;
}

// Selects `port` in the dialog's list as the user would (the list's notification).
void SelectPort(ui::Backend& backend, ui::CControlDlg& dialog, const std::string& port) {
    const ui::HWND list = backend.GetDlgItem(dialog.GetSafeHwnd(), res::IDC_DEVICE_LIST);
    for (int i = 0; i < backend.ListGetCount(list); ++i) {
        if (backend.ListGetText(list, i) == port) {
            backend.ListSetCurSel(list, i);
            dialog.SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(res::IDC_DEVICE_LIST, ui::LBN_SELCHANGE),
                               static_cast<ui::LPARAM>(list));
            return;
        }
    }
    std::fprintf(stderr, "port %s not in the list\n", port.c_str());
}

void Click(ui::CControlDlg& dialog, int id) {
    dialog.SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(static_cast<ui::WORD>(id), ui::BN_CLICKED), 0);
}

void SetText(ui::Backend& backend, ui::CControlDlg& dialog, int id, const std::string& text) {
    backend.SetWindowText(backend.GetDlgItem(dialog.GetSafeHwnd(), id), text);
}

// Counts the server's xruns while it exists: a cycle that ran late can lose what was written.
class XrunWatch {
  public:
    explicit XrunWatch(const std::string& server) {
        jack_status_t status{};
        client_ = jack_client_open("bench-xrun-watch",
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        if (client_ == nullptr)
            return;
        jack_set_xrun_callback(client_, &XrunWatch::OnXrun, this);
        jack_activate(client_);
    }
    ~XrunWatch() {
        if (client_ == nullptr)
            return;
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    int Count() const { return xruns_.load(); }

  private:
    static int OnXrun(void* self) {
        ++static_cast<XrunWatch*>(self)->xruns_;
        return 0;
    }
    jack_client_t* client_ = nullptr;
    std::atomic<int> xruns_{0};
};

// ---- a counted run at 20 ms on the Qt backend's timers ------------------------------------

void CountedRunFigures(const std::string& server, double periodMs) {
    XrunWatch xruns(server);
    auto receiver = Receiver(server, "bench-timed-receiver");
    midi::ServiceChoice choice;
    choice.service = JackService(server);
    if (receiver == nullptr || choice.service == nullptr)
        return;
    ui::qt::QtBackend backend;
    ui::CControlApp app(backend, res::BuiltInResources(), "zepo-control", choice);
    QTimer::singleShot(0, [&] {
        auto& dialog = *static_cast<ui::CControlDlg*>(app.m_pMainWnd);
        SelectPort(backend, dialog, receiver->PortName());
        SetText(backend, dialog, res::IDC_KEY_TEXT, std::to_string(kCountedMessages));
        SetText(backend, dialog, res::IDC_INTERVAL, std::to_string(kIntervalMs));
        Click(dialog, res::IDC_CIRCLE);
        QTimer poll;
        QEventLoop wait;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (receiver->EventCount() >= static_cast<std::size_t>(kCountedMessages))
                wait.quit();
        });
        poll.start(5);
        QTimer::singleShot(kCountedMessages * kIntervalMs * 2 + 2000, &wait, &QEventLoop::quit);
        wait.exec();
        dialog.EndDialog(ui::IDCANCEL);
    });
    app.Run();

    const std::vector<test::ReceivedEvent> events = receiver->Events();
    if (events.size() != static_cast<std::size_t>(kCountedMessages)) {
        std::size_t first = 0;
        while (first < events.size() && events[first].bytes[1] == first % 127 + 1)
            ++first;
        std::printf(
            "  counted run: %zu of %d messages arrived; the first one missing is number %zu; %d xruns\n",
            events.size(), kCountedMessages, first + 1, xruns.Count());
        return;
    }
    std::vector<double> byArrival, byFrame;
    for (std::size_t i = 1; i < events.size(); ++i) {
        const double arrivalGap = Millis(events[i].arrival - events[i - 1].arrival).count();
        const double frameGap = (events[i].frameTime - events[i - 1].frameTime) * 1000.0 / 48000.0;
        byArrival.push_back(std::abs(arrivalGap - kIntervalMs));
        byFrame.push_back(std::abs(frameGap - kIntervalMs));
    }
    const Percentiles a = Summarise(byArrival), f = Summarise(byFrame);
    std::printf(
        "  counted run of %d at %d ms (Qt timers), |inter-arrival - %d ms|, JACK period %.2f ms, %d xruns:\n",
        kCountedMessages, kIntervalMs, kIntervalMs, periodMs, xruns.Count());
    std::printf("    by arrival time  p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms  (p99 %s one period)\n", a.p50,
                a.p99, a.max, a.p99 <= periodMs ? "<=" : ">");
    std::printf("    by frame time    p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms  (p99 %s one period)\n", f.p50,
                f.p99, f.max, f.p99 <= periodMs ? "<=" : ">");
}

// ---- throughput ----------------------------------------------------------------------------

// The limit: a bare client whose process callback writes as many three-byte events as each
// cycle takes, until `total` have gone.
class RawBurstSender {
  public:
    RawBurstSender(const std::string& server, int total) : total_(total) {
        jack_status_t status{};
        client_ = jack_client_open("bench-raw-sender",
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &RawBurstSender::Process, this);
        jack_activate(client_);
    }
    ~RawBurstSender() {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    void Connect(const std::string& destination) {
        jack_connect(client_, jack_port_name(port_), destination.c_str());
    }
    void Start() { running_.store(true, std::memory_order_release); }

  private:
    static int Process(jack_nframes_t frames, void* self) {
        auto* sender = static_cast<RawBurstSender*>(self);
        void* buffer = jack_port_get_buffer(sender->port_, frames);
        jack_midi_clear_buffer(buffer);
        if (!sender->running_.load(std::memory_order_acquire))
            return 0;
        while (sender->sent_ < sender->total_ && jack_midi_max_event_size(buffer) >= 3) {
            const auto step = static_cast<unsigned char>(sender->sent_ % 127 + 1);
            const unsigned char message[3] = {0x90, step, step};
            if (jack_midi_event_write(buffer, 0, message, sizeof message) != 0)
                break;  // the cycle is full
            ++sender->sent_;
        }
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    const int total_;
    int sent_ = 0;  // process thread only
    std::atomic<bool> running_{false};
};

double RawThroughput(const std::string& server) {
    auto receiver = Receiver(server, "bench-raw-receiver");
    if (receiver == nullptr)
        return 0;
    RawBurstSender sender(server, kThroughputMessages);
    sender.Connect(receiver->PortName());
    test::WaitForPort(server, receiver->PortName(), test::Milliseconds(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the connection settles
    const auto start = Clock::now();
    sender.Start();
    if (!receiver->WaitForEvents(kThroughputMessages, test::Milliseconds(60000)))
        return 0;
    const auto last = receiver->Events().back().arrival;
    return kThroughputMessages / std::chrono::duration<double>(last - start).count();
}

// The backend alone: ShortMsg in a loop on an open handle, no dialog in between.
double BackendLoopThroughput(const std::string& server) {
    auto receiver = Receiver(server, "bench-loop-receiver");
    auto service = JackService(server);
    if (receiver == nullptr || service == nullptr)
        return 0;
    midi::UINT id = 0;
    for (; id < service->GetNumDevs(); ++id) {
        midi::MIDIOUTCAPSA caps;
        if (service->GetDevCaps(id, &caps, sizeof caps) == 0 && receiver->PortName() == caps.szPname)
            break;
    }
    midi::HMIDIOUT handle = 0;
    if (service->Open(&handle, id) != midi::MMSYSERR_NOERROR)
        return 0;
    const auto start = Clock::now();
    for (int i = 0; i < kThroughputMessages; ++i) {
        const auto step = static_cast<midi::DWORD>(i % 127 + 1);
        service->ShortMsg(handle, 0x90 | step << 8 | step << 16);
    }
    service->Close(handle);
    if (!receiver->WaitForEvents(kThroughputMessages, test::Milliseconds(60000)))
        return 0;
    return kThroughputMessages /
           std::chrono::duration<double>(receiver->Events().back().arrival - start).count();
}

// A "VmHWM:"-style line of /proc/self/status in kB; 0 when there is none.
long StatusKb(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    long value = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0)
            value = std::atol(line + length);
    }
    std::fclose(status);
    return value;
}

struct SynchronousFigures {
    double sendSide = 0;  // messages per second until the click returned
    double endToEnd = 0;  // until the last one arrived
    bool complete = false;
    long peakGrowthKb = 0;  // of the process's peak resident memory during the click
};

SynchronousFigures SynchronousThroughput(const std::string& server) {
    SynchronousFigures figures;
    auto receiver = Receiver(server, "bench-sync-receiver");
    midi::ServiceChoice choice;
    choice.service = JackService(server);
    if (receiver == nullptr || choice.service == nullptr)
        return figures;
    ui::headless::HeadlessBackend backend;
    ui::CControlApp app(backend, res::BuiltInResources(), "zepo-control", choice);
    backend.OnNextDialog([&](ui::HWND window) {
        auto& dialog = *static_cast<ui::CControlDlg*>(app.m_pMainWnd);
        SelectPort(backend, dialog, receiver->PortName());
        SetText(backend, dialog, res::IDC_KEY_TEXT, std::to_string(kThroughputMessages));
        SetText(backend, dialog, res::IDC_INTERVAL, "1");
        const long peakBefore = StatusKb("VmHWM:");
        const auto start = Clock::now();
        Click(dialog, res::IDC_CIRCLE);
        const auto returned = Clock::now();
        figures.peakGrowthKb = StatusKb("VmHWM:") - peakBefore;
        figures.complete = receiver->WaitForEvents(kThroughputMessages, test::Milliseconds(60000));
        if (figures.complete) {
            const auto last = receiver->Events().back().arrival;
            figures.sendSide = kThroughputMessages / std::chrono::duration<double>(returned - start).count();
            figures.endToEnd = kThroughputMessages / std::chrono::duration<double>(last - start).count();
        }
        backend.PressKey(window, ui::DialogKey::Escape);
    });
    app.Run();
    return figures;
}

void ThroughputFigures(const std::string& server) {
    const double raw = RawThroughput(server);
    const double loop = BackendLoopThroughput(server);
    const SynchronousFigures sync = SynchronousThroughput(server);
    std::printf(
        "  %d short messages: raw JACK client %.0f msg/s; our backend's ShortMsg in a loop %.0f msg/s\n",
        kThroughputMessages, raw, loop);
    if (!sync.complete) {
        std::printf("    synchronous counted run: not all messages arrived\n");
        return;
    }
    std::printf(
        "    synchronous counted run: send side %.0f msg/s, end to end %.0f msg/s = %.0f %% of raw (target "
        ">= 50 %%)\n",
        sync.sendSide, sync.endToEnd, raw > 0 ? 100.0 * sync.endToEnd / raw : 0.0);
    std::printf("    peak resident memory grew by %ld kB during the run\n", sync.peakGrowthKb);
}

}  // namespace

void Quiet(const char*) {}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    jack_set_error_function(&Quiet);  // the server's start-up polling and full cycles are expected
    jack_set_info_function(&Quiet);
    QApplication application(argc, argv);
    for (const unsigned period : {256u, 64u}) {
        std::string error;
        test::PrivateJackServer::Settings settings;
        settings.period = period;
        auto server = test::PrivateJackServer::Start(error, settings);
        if (server == nullptr) {
            std::fprintf(stderr, "no JACK server: %s\n", error.c_str());
            return 1;
        }
        const double periodMs = period * 1000.0 / 48000.0;
        std::printf("JACK dummy driver, 48000 Hz, period %u frames (%.2f ms)\n", period, periodMs);
        CountedRunFigures(server->Name(), periodMs);
        ThroughputFigures(server->Name());
    }
    return 0;
}
