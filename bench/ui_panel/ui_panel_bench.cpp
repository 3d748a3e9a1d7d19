// Figures for the test panel on a private JACK server (run on demand, not by ctest):
// - a counted run at 20 ms through the Qt backend's real timers: the inter-arrival error at
//   the receiver (p50, p99, max) against the JACK period, by arrival time and by frame time;
// - a synchronous counted run's messages per second, send side and end to end, against the raw
//   short-message throughput of a bare JACK client that fills every cycle, measured in the
//   same run on the same server.
// Targets: p99 error <= one period; synchronous throughput >= 50 % of raw.
// Every figure is taken over several rounds and given as min/median/max; a round in which a
// message did not arrive, or arrived changed, fails the benchmark (exit status 1).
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
constexpr int kCountedRounds = 3;
constexpr int kThroughputRounds = 5;

// One figure over the rounds of a benchmark, in the unit of the values it was made from.
struct Spread {
    double min, median, max;
};

// Takes its argument by value, so sorting leaves the caller's vector in round order. It needs at
// least one value, since front() and back() are read unconditionally. The median is the element at
// size / 2: index 2 of five rounds, index 1 of three; for an even count it is the upper of the two
// middle values.
Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// The stepping note-ons every run here sends (0x90, n, n for n = 1..127, again and again),
// from the first on.
bool AllStepping(const std::vector<test::ReceivedEvent>& events) {
    // An empty list passes, so this says nothing about how many messages came; the number has to
    // be checked separately.
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The index alone fixes the expected step: 0 gives 1, 126 gives 127, and 127 starts again
        // at 1. One lost message therefore shifts what follows and is found as a mismatch, unless
        // it was the last.
        const auto step = static_cast<std::uint8_t>(i % 127 + 1);
        if (events[i].bytes != std::vector<std::uint8_t>{0x90, step, step})
            return false;
    }
    return true;
}

struct Percentiles {
    double p50, p99, max;
};

// Percentiles by index into the sorted copy, without interpolation; the list must not be empty.
// The multiplication comes before the integer division: 249 gaps give index 249 * 99 / 100 = 246,
// the third largest value, and index 124 for p50.
Percentiles Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 99 / 100], values.back()};
}

// Returns null after printing the reason, so a caller only has to test the pointer and give up its
// round.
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
            // The dialog acts on messages, so the notification is sent explicitly after the
            // selection is set. The control's id is in the low word, the notification code in the
            // high word, and the list's handle in the last parameter.
            dialog.SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(res::IDC_DEVICE_LIST, ui::LBN_SELCHANGE),
                               static_cast<ui::LPARAM>(list));
            return;
        }
    }
    // This is only reported: the function returns nothing, and the caller goes on with its run.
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
        // With JackNoStartServer the open fails when the named server is not running, instead of
        // launching one. JackServerName is what makes JACK read the extra server argument.
        jack_status_t status{};
        client_ = jack_client_open("bench-xrun-watch",
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        // Without a client the watch stays inert: Count() remains 0 and the destructor has nothing
        // to close.
        if (client_ == nullptr)
            return;
        // The callback is registered before activation, as JACK expects of an inactive client.
        jack_set_xrun_callback(client_, &XrunWatch::OnXrun, this);
        jack_activate(client_);
    }
    ~XrunWatch() {
        if (client_ == nullptr)
            return;
        // Deactivating first stops the callbacks, which hold a pointer to this object, before the
        // client is closed and the counter goes away.
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    int Count() const { return xruns_.load(); }

  private:
    static int OnXrun(void* self) {
        // JACK calls this on a thread of its own while Count() is read from the main one, hence
        // the atomic counter.
        ++static_cast<XrunWatch*>(self)->xruns_;
        return 0;
    }
    jack_client_t* client_ = nullptr;
    std::atomic<int> xruns_{0};
};

// ---- a counted run at 20 ms on the Qt backend's timers ------------------------------------

// One counted run; false when a message was lost or changed. Adds the run's p99 errors.
bool CountedRun(const std::string& server, double periodMs, std::vector<double>& p99Arrival,
                std::vector<double>& p99Frame) {
    XrunWatch xruns(server);
    auto receiver = Receiver(server, "bench-timed-receiver");
    midi::ServiceChoice choice;
    choice.service = JackService(server);
    if (receiver == nullptr || choice.service == nullptr)
        return false;
    ui::qt::QtBackend backend;
    ui::CControlApp app(backend, res::BuiltInResources(), "zepo-control", choice);
    // Queued before Run() starts, so it fires from the event loop once that is turning, and it
    // relies on m_pMainWnd being set by then. Capturing by reference works because Run() returns
    // before the locals go out of scope.
    QTimer::singleShot(0, [&] {
        auto& dialog = *static_cast<ui::CControlDlg*>(app.m_pMainWnd);
        SelectPort(backend, dialog, receiver->PortName());
        SetText(backend, dialog, res::IDC_KEY_TEXT, std::to_string(kCountedMessages));
        SetText(backend, dialog, res::IDC_INTERVAL, std::to_string(kIntervalMs));
        Click(dialog, res::IDC_CIRCLE);
        QTimer poll;
        // The messages are paced by timers on this same thread, so the wait has to be a nested
        // event loop; a blocking wait would keep those timers from firing.
        QEventLoop wait;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (receiver->EventCount() >= static_cast<std::size_t>(kCountedMessages))
                wait.quit();
        });
        poll.start(5);
        // The upper limit for the wait: 250 * 20 * 2 + 2000 = 12000 ms, against about 5000 ms for
        // a run on time. Running out just ends the loop, and the count after Run() then shows what
        // is missing. With `wait` as its context, the timer is dropped if the loop object is gone
        // first.
        QTimer::singleShot(kCountedMessages * kIntervalMs * 2 + 2000, &wait, &QEventLoop::quit);
        wait.exec();
        dialog.EndDialog(ui::IDCANCEL);
    });
    app.Run();

    const std::vector<test::ReceivedEvent> events = receiver->Events();
    // Compared for equality, so surplus messages fail the run as well as lost ones.
    if (events.size() != static_cast<std::size_t>(kCountedMessages)) {
        std::size_t first = 0;
        // Stops at the first event whose note is not the expected one. If the fifth message was
        // lost, index 4 holds note 6 instead of 5 and number 5 is reported; if only the end is
        // missing, the loop reaches size() and reports the number after the last arrival.
        while (first < events.size() && events[first].bytes[1] == first % 127 + 1)
            ++first;
        std::printf(
            "  counted run: %zu of %d messages arrived; the first one missing is number %zu; %d xruns\n",
            events.size(), kCountedMessages, first + 1, xruns.Count());
        return false;
    }
    if (!AllStepping(events)) {
        std::printf("  counted run: a message arrived changed or out of order\n");
        return false;
    }
    std::vector<double> byArrival, byFrame;
    // Starts at 1 because each gap needs a predecessor: 250 messages give 249 gaps.
    for (std::size_t i = 1; i < events.size(); ++i) {
        const double arrivalGap = Millis(events[i].arrival - events[i - 1].arrival).count();
        // Frames to milliseconds at the 48000 Hz that main() reports for the server; 960 frames
        // are 20 ms.
        const double frameGap = (events[i].frameTime - events[i - 1].frameTime) * 1000.0 / 48000.0;
        // Early and late count alike, and a single late message shows twice: 3 ms late makes gaps
        // of 23 and 17 ms, each an error of 3 ms.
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
    p99Arrival.push_back(a.p99);
    p99Frame.push_back(f.p99);
    return true;
}

// Collects one p99 per round and spreads those, so the figures printed are the min, median and max
// of p99 values, not of single gaps. The first round that fails ends it.
bool CountedRunFigures(const std::string& server, double periodMs) {
    std::vector<double> byArrival, byFrame;
    for (int round = 0; round < kCountedRounds; ++round) {
        if (!CountedRun(server, periodMs, byArrival, byFrame))
            return false;
    }
    const Spread a = SpreadOf(byArrival), f = SpreadOf(byFrame);
    std::printf(
        "  p99 error over %d counted runs, against one period (%.2f ms): by arrival min %.3f, median %.3f, "
        "max %.3f ms; by frame time min %.3f, median %.3f, max %.3f ms\n",
        kCountedRounds, periodMs, a.min, a.median, a.max, f.min, f.median, f.max);
    return true;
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
        // Port and callback are in place before activation, as Process() uses both. From then on
        // it runs every cycle but sends nothing until Start(), which leaves time to connect the
        // port.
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
    // The release store pairs with the acquire load in Process(), which runs on JACK's own thread.
    void Start() { running_.store(true, std::memory_order_release); }

  private:
    static int Process(jack_nframes_t frames, void* self) {
        auto* sender = static_cast<RawBurstSender*>(self);
        void* buffer = jack_port_get_buffer(sender->port_, frames);
        // The output buffer must be cleared in every cycle before anything is written, idle cycles
        // included, or the port would hand on stale content.
        jack_midi_clear_buffer(buffer);
        if (!sender->running_.load(std::memory_order_acquire))
            return 0;
        while (sender->sent_ < sender->total_ && jack_midi_max_event_size(buffer) >= 3) {
            const auto step = static_cast<unsigned char>(sender->sent_ % 127 + 1);
            const unsigned char message[3] = {0x90, step, step};
            // All events go at frame offset 0, which JACK accepts because offsets may repeat but
            // not go back. `sent_` advances only after a successful write, so a message refused
            // here is sent first in the next cycle with the same step.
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

// Messages per second from Start() to the arrival of the last message; 0 stands for a failed
// round, which ThroughputFigures() tests for.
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
    if (!receiver->WaitForEvents(kThroughputMessages, test::Milliseconds(60000)) ||
        !AllStepping(receiver->Events()))
        return 0;
    // The end is the receiver's own time stamp, so the time this thread takes to wake and to
    // compare the events is not counted.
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
    // Looks up the device id by the receiver's port name. When no name matches, `id` ends equal to
    // GetNumDevs(), one past the last device, and Open() is called with that.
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
        // The short message is packed with the status in the lowest byte, then note, then
        // velocity: step 5 gives 0x050590.
        if (service->ShortMsg(handle, 0x90 | step << 8 | step << 16) != midi::MMSYSERR_NOERROR)
            return 0;
    }
    // Closed before the wait, while messages may still be on their way, so the check below also
    // covers what Close() does with them.
    if (service->Close(handle) != midi::MMSYSERR_NOERROR)
        return 0;
    if (!receiver->WaitForEvents(kThroughputMessages, test::Milliseconds(60000)) ||
        !AllStepping(receiver->Events()))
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
    // The field name must include its colon and begin the line. atol skips the blanks after it and
    // stops at the unit, so "VmHWM:   51234 kB" yields 51234.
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

// Runs the whole dialog on the headless backend and times one click. The figures keep their
// defaults, with `complete` false, when the receiver or the service cannot be had or the messages
// do not all arrive unchanged.
SynchronousFigures SynchronousThroughput(const std::string& server) {
    SynchronousFigures figures;
    auto receiver = Receiver(server, "bench-sync-receiver");
    midi::ServiceChoice choice;
    choice.service = JackService(server);
    if (receiver == nullptr || choice.service == nullptr)
        return figures;
    ui::headless::HeadlessBackend backend;
    ui::CControlApp app(backend, res::BuiltInResources(), "zepo-control", choice);
    // Registered before Run(), which is what brings up the dialog; the callback fills `figures`,
    // and they are returned once Run() is over.
    backend.OnNextDialog([&](ui::HWND window) {
        auto& dialog = *static_cast<ui::CControlDlg*>(app.m_pMainWnd);
        SelectPort(backend, dialog, receiver->PortName());
        SetText(backend, dialog, res::IDC_KEY_TEXT, std::to_string(kThroughputMessages));
        SetText(backend, dialog, res::IDC_INTERVAL, "1");
        // VmHWM is a high-water mark, so the difference is 0 when the click stays below a peak the
        // process reached earlier. Later rounds can therefore show less growth than the first.
        const long peakBefore = StatusKb("VmHWM:");
        const auto start = Clock::now();
        Click(dialog, res::IDC_CIRCLE);
        const auto returned = Clock::now();
        // Read before waiting for the receiver, so memory used by the wait and the check does not
        // count.
        figures.peakGrowthKb = StatusKb("VmHWM:") - peakBefore;
        figures.complete = receiver->WaitForEvents(kThroughputMessages, test::Milliseconds(60000)) &&
                           AllStepping(receiver->Events());
        if (figures.complete) {
            const auto last = receiver->Events().back().arrival;
            figures.sendSide = kThroughputMessages / std::chrono::duration<double>(returned - start).count();
            figures.endToEnd = kThroughputMessages / std::chrono::duration<double>(last - start).count();
        }
        // Pressed whether or not the messages came, since Run() returns only when the dialog ends.
        backend.PressKey(window, ui::DialogKey::Escape);
    });
    app.Run();
    return figures;
}

// Each round measures the three paths one after the other on the same server, so a slow spell of
// the machine tends to touch all of them. Only lost or changed messages make it return false; a
// share under the target is just printed.
bool ThroughputFigures(const std::string& server) {
    std::vector<double> raw, loop, sendSide, endToEnd, growth;
    for (int round = 0; round < kThroughputRounds; ++round) {
        raw.push_back(RawThroughput(server));
        loop.push_back(BackendLoopThroughput(server));
        const SynchronousFigures sync = SynchronousThroughput(server);
        // 0 is the failure value of the first two functions and cannot be a real rate, so the
        // exact comparison is enough.
        if (raw.back() == 0 || loop.back() == 0 || !sync.complete) {
            std::printf(
                "  %d short messages, round %d: not all arrived unchanged (raw %s, loop %s, dialog %s)\n",
                kThroughputMessages, round, raw.back() > 0 ? "whole" : "NOT whole",
                loop.back() > 0 ? "whole" : "NOT whole", sync.complete ? "whole" : "NOT whole");
            return false;
        }
        sendSide.push_back(sync.sendSide);
        endToEnd.push_back(sync.endToEnd);
        growth.push_back(static_cast<double>(sync.peakGrowthKb));
    }
    const auto print = [](const char* what, const std::vector<double>& values, const char* unit) {
        const Spread spread = SpreadOf(values);
        std::printf("    %-44s median %9.0f %s (min %.0f, max %.0f)\n", what, spread.median, unit, spread.min,
                    spread.max);
    };
    std::printf("  %d short messages, %d rounds:\n", kThroughputMessages, kThroughputRounds);
    print("raw JACK client (the reference)", raw, "msg/s");
    print("our backend's ShortMsg in a loop", loop, "msg/s");
    print("synchronous counted run, send side", sendSide, "msg/s");
    print("synchronous counted run, end to end", endToEnd, "msg/s");
    // A ratio of two medians, not the median of the rounds' ratios: 60000 msg/s end to end against
    // 100000 raw gives 60 %.
    const double share = 100.0 * SpreadOf(endToEnd).median / SpreadOf(raw).median;
    std::printf("    end to end / raw, medians: %.0f %% (target >= 50 %%)\n", share);
    print("peak resident memory growth during the run", growth, "kB");
    return true;
}

}  // namespace

void Quiet(const char*) {}

int main(int argc, char** argv) {
    // The last argument 0 keeps a platform already set in the environment. It has to come before
    // QApplication, which picks its platform plugin when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    jack_set_error_function(&Quiet);  // the server's start-up polling and full cycles are expected
    jack_set_info_function(&Quiet);
    // One application object serves all rounds, while every counted run makes a QtBackend of its
    // own.
    QApplication application(argc, argv);
    // Each period gets a fresh private server, which goes out of scope at the end of the pass: 256
    // frames are 5.33 ms at 48000 Hz, 64 frames 1.33 ms.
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
        // The counted runs come first, and if they fail the throughput part is skipped.
        if (!CountedRunFigures(server->Name(), periodMs) || !ThroughputFigures(server->Name())) {
            std::printf("benchmark failed: something sent did not arrive unchanged\n");
            return 1;
        }
    }
    return 0;
}
