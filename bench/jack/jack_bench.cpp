// Figures for the JACK backend (run on demand, not by ctest). Every figure is repeated and
// given as min/median/max beside its reference from the same run; a frame or byte that did not
// arrive fails the benchmark (exit status 1) rather than shorten it.
//   jack_bench                on a private JACK server of its own:
//     - frame latency, send call -> bytes at our receiver, beside a minimal raw JACK client
//       that only writes the same 11 bytes at the next cycle (the limit);
//     - firmware-sized transfer time against the pacing budget (what pacing alone takes),
//       paced and unpaced, and the CPU time of the thread waiting for the header;
//   jack_bench device-list    on $JACK_DEFAULT_SERVER (started with a port maximum of 4,096):
//     GetNumDevs with 1,000 and 2,000 other ports;
//   jack_bench pacing-budget  what pacing alone takes for the firmware message.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "midi/jack/service.h"
#include "midi/send.h"
#include "tests/support/jack_test_support.h"

namespace {

using namespace zepo;
using namespace zepo::midi;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

const std::vector<std::uint8_t> kFrame{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07, 0x02, 0x02, 0x10, 0x6F, 0xF7};
constexpr int kLatencyRounds = 300;
constexpr int kTransferRounds = 5;
constexpr std::size_t kFirmwareBytes = 25419;

// The limit: a client whose process callback writes the frame at frame 0 of the next cycle.
class MinimalSender {
  public:
    explicit MinimalSender(const std::string& server) {
        jack_status_t status{};
        client_ = jack_client_open("minimal-sender",
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &MinimalSender::Process, this);
        jack_activate(client_);
    }
    ~MinimalSender() {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    void Connect(const std::string& destination) {
        jack_connect(client_, jack_port_name(port_), destination.c_str());
    }
    void Send() { pending_.store(true, std::memory_order_release); }

  private:
    // Runs on JACK's real-time thread, so it takes no lock and allocates nothing.
    static int Process(jack_nframes_t frames, void* self) {
        auto* sender = static_cast<MinimalSender*>(self);
        void* buffer = jack_port_get_buffer(sender->port_, frames);
        // An output MIDI buffer has to be cleared in every cycle, also when there is nothing to
        // send.
        jack_midi_clear_buffer(buffer);
        // The exchange reads and clears the flag in one step, so a Send that comes just after it
        // is kept for the next cycle.
        if (sender->pending_.exchange(false, std::memory_order_acq_rel)) {
            jack_midi_event_write(buffer, 0, kFrame.data(), kFrame.size());
        }
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<bool> pending_{false};
};

struct Stats {
    double min, p50, p95, max, mean;
};

Stats Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values)
        sum += v;
    return {values.front(), values[values.size() / 2], values[values.size() * 95 / 100], values.back(),
            sum / values.size()};
}

void Print(const char* what, const Stats& s) {
    std::printf("  %-34s min %8.1f us  p50 %8.1f us  p95 %8.1f us  max %8.1f us  mean %8.1f us\n", what,
                s.min, s.p50, s.p95, s.max, s.mean);
}

// Sends `rounds` frames with `send`, each at a random point of the cycle, and returns the
// latencies from the call to our receiver's process callback.
// Empty when a frame was lost, or the send said it failed.
template <typename SendFn>
std::vector<double> MeasureLatency(const char* what, test::JackReceiver& receiver, SendFn send) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pause(2000, 9000);
    std::vector<double> latencies;
    for (int i = 0; i < kLatencyRounds; ++i) {
        const std::size_t before = receiver.EventCount();
        const auto start = Clock::now();
        if (!send()) {
            std::printf("  %s: round %d: the send failed\n", what, i);
            return {};
        }
        if (!receiver.WaitForEvents(before + 1, test::Milliseconds(2000)) ||
            receiver.BytesSince(before) != kFrame) {
            std::printf("  %s: round %d: the frame did not arrive whole\n", what, i);
            return {};
        }
        latencies.push_back(Micros(receiver.Events()[before].arrival - start).count());
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }
    return latencies;
}

UINT DeviceIdOf(OutputService& service, const std::string& name) {
    const UINT count = service.GetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        MIDIOUTCAPSA caps;
        if (service.GetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
            return id;
    }
    return UINT32_MAX;
}

std::unique_ptr<OutputService> MakeService(const std::string& server, const Pacing& pacing) {
    jack::JackOptions options;
    options.serverName = server;
    options.pacing = pacing;
    std::string reason;
    auto service = jack::CreateWithOptions(reason, options);
    if (service == nullptr)
        std::printf("no service: %s\n", reason.c_str());
    return service;
}

bool LatencyFigures(const std::string& server) {
    std::string error;
    auto receiver = test::JackReceiver::Open(server, "bench-receiver", error);
    auto service = MakeService(server, Pacing{});
    if (receiver == nullptr || service == nullptr)
        return false;
    MinimalSender minimal(server);
    minimal.Connect(receiver->PortName());
    const UINT id = DeviceIdOf(*service, receiver->PortName());
    HMIDIOUT handle = 0;
    if (service->Open(&handle, id) != MMSYSERR_NOERROR) {
        std::printf("cannot open %s: %s\n", receiver->PortName().c_str(), service->LastErrorText().c_str());
        return false;
    }
    std::vector<std::uint8_t> frame = kFrame;
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(frame.data());
    header.dwBufferLength = static_cast<DWORD>(frame.size());
    service->PrepareHeader(handle, &header, kMidiHdrSize);

    const std::vector<double> limit = MeasureLatency("minimal", *receiver, [&] {
        minimal.Send();
        return true;
    });
    const std::vector<double> ours = MeasureLatency("LongMsg", *receiver, [&] {
        if (service->LongMsg(handle, &header, kMidiHdrSize) != MMSYSERR_NOERROR)
            return false;
        while ((header.dwFlags.load() & MHDR_DONE) == 0)
            std::this_thread::yield();
        return header.dwResult.load() == MMSYSERR_NOERROR;
    });
    service->UnprepareHeader(handle, &header, kMidiHdrSize);
    service->Close(handle);
    class NoBoxes final : public MessageBoxes {
        void ShowOwnerless(std::string_view, std::string_view, unsigned) override {}
        void ShowOwned(std::string_view, unsigned) override {}
    } boxes;
    const std::vector<double> whole = MeasureLatency("SendCommandFrame", *receiver, [&] {
        return SendCommandFrame(*service, boxes, id, kFrame.data(), static_cast<DWORD>(kFrame.size()))
                   .status == SendStatus::Sent;
    });
    if (limit.empty() || ours.empty() || whole.empty())
        return false;
    const Stats limitStats = Summarise(limit);
    const Stats oursStats = Summarise(ours);
    std::printf("frame latency, send call -> our receiver's process callback (%d rounds each):\n",
                kLatencyRounds);
    Print("minimal raw client (the limit)", limitStats);
    Print("LongMsg on an open handle", oursStats);
    Print("SendCommandFrame (open..close)", Summarise(whole));
    std::printf("  ratio LongMsg / minimal: p50 %.3f, mean %.3f\n", oursStats.p50 / limitStats.p50,
                oursStats.mean / limitStats.mean);
    return true;
}

// Counts the calling thread only, not the service's or JACK's threads. For example, 2 s and
// 500,000,000 ns give 2.5.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<std::uint8_t> FirmwareSizedMessage() {
    std::vector<std::uint8_t> message(kFirmwareBytes);
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i % 0x80);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

double Seconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double>(duration).count();
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// Each round a new handle sends the message whole; a round whose bytes did not all arrive, or
// whose header came back failed, fails the benchmark.
bool TransferFigures(const std::string& server, const char* what, const Pacing& pacing) {
    std::string error;
    auto receiver = test::JackReceiver::Open(server, test::UniqueName("bench-fw"), error);
    auto service = MakeService(server, pacing);
    if (receiver == nullptr || service == nullptr)
        return false;
    std::vector<std::uint8_t> message = FirmwareSizedMessage();
    const UINT id = DeviceIdOf(*service, receiver->PortName());
    std::vector<double> walls;
    std::vector<double> cpuShares;
    for (int round = 0; round < kTransferRounds; ++round) {
        const std::size_t mark = receiver->EventCount();
        const std::size_t bytesBefore = receiver->ByteCount();
        HMIDIOUT handle = 0;
        if (service->Open(&handle, id) != MMSYSERR_NOERROR) {
            std::printf("  round %d: cannot open: %s\n", round, service->LastErrorText().c_str());
            return false;
        }
        MIDIHDR header;
        header.lpData = reinterpret_cast<char*>(message.data());
        header.dwBufferLength = static_cast<DWORD>(message.size());
        service->PrepareHeader(handle, &header, kMidiHdrSize);
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuSeconds();
        const MMRESULT queued = service->LongMsg(handle, &header, kMidiHdrSize);
        const bool done =
            queued == MMSYSERR_NOERROR && WaitForHeaderDone(*service, header, SystemWaitClock());
        const double cpu = ThreadCpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const MMRESULT result = header.dwResult.load();
        service->UnprepareHeader(handle, &header, kMidiHdrSize);
        const std::string why = service->LastErrorText();
        service->Close(handle);
        receiver->WaitForBytes(bytesBefore + message.size(), test::Milliseconds(2000));
        const bool whole = receiver->BytesSince(mark) == message;
        if (!done || result != MMSYSERR_NOERROR || !whole) {
            std::printf(
                "  %s, round %d: done %s, result %u (%s), received whole %s, server xruns so far %d\n", what,
                round, done ? "yes" : "NO", result, why.c_str(), whole ? "yes" : "NO", receiver->XrunCount());
            return false;
        }
        walls.push_back(wall);
        cpuShares.push_back(100.0 * cpu / wall);
    }
    const double paced = Seconds(PacedTime(pacing, message.size()));
    const double budget = Seconds(service->TransferBudget(message.size()));
    const Spread wall = SpreadOf(walls);
    const Spread cpu = SpreadOf(cpuShares);
    std::printf("firmware-sized transfer, %zu bytes, %s (chunk %zu, %u bytes/s), %d rounds:\n",
                message.size(), what, pacing.chunkBytes, pacing.bytesPerSecond, kTransferRounds);
    std::printf("  LongMsg -> MHDR_DONE: min %.4f s, median %.4f s, max %.4f s\n", wall.min, wall.median,
                wall.max);
    std::printf("  reference, pacing alone: %.4f s; median / pacing %s\n", paced,
                paced > 0 ? std::to_string(wall.median / paced).substr(0, 5).c_str() : "(unpaced)");
    std::printf("  the service's own bound (pacing plus its overhead, not a reference): %.4f s\n", budget);
    std::printf("  CPU of the waiting thread: min %.2f %%, median %.2f %%, max %.2f %% of the wall time\n",
                cpu.min, cpu.median, cpu.max);
    return true;
}

// A client of its own with `count` MIDI input ports, then GetNumDevs timed with all of them
// listed; the list must hold every one.
bool DeviceListFigures(const std::string& server, const std::vector<int>& counts) {
    auto service = MakeService(server, Pacing{});
    if (service == nullptr)
        return false;
    jack_status_t status{};
    jack_client_t* lister =
        jack_client_open("bench-many-ports", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, server.c_str());
    if (lister == nullptr) {
        std::printf("no client for the ports\n");
        return false;
    }
    bool ok = true;
    int registered = 0;
    for (const int count : counts) {
        for (; registered < count; ++registered) {
            const std::string name = "in-" + std::to_string(registered);
            if (jack_port_register(lister, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0) ==
                nullptr) {
                std::printf("port %d could not be registered (start the server with --port-max 4096)\n",
                            registered);
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
        std::vector<double> millis;
        for (int round = 0; round < 15; ++round) {
            const auto start = Clock::now();
            const UINT listed = service->GetNumDevs();
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (listed < static_cast<UINT>(count)) {
                std::printf("device-list: %u listed with %d ports there\n", listed, count);
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
        const Spread spread = SpreadOf(millis);
        std::printf("device-list %d ports: median %.3f ms (min %.3f, max %.3f, 15 rounds)\n", count,
                    spread.median, spread.min, spread.max);
    }
    jack_client_close(lister);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "pacing-budget") == 0) {
        std::printf("pacing budget %.4f s for %zu bytes\n", Seconds(PacedTime(Pacing{}, kFirmwareBytes)),
                    kFirmwareBytes);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "device-list") == 0) {
        const std::string server = test::SharedTestServerName();
        if (server.empty()) {
            std::printf("device-list needs JACK_DEFAULT_SERVER\n");
            return 1;
        }
        return DeviceListFigures(server, {1000, 2000}) ? 0 : 1;
    }
    std::string error;
    auto server = test::PrivateJackServer::Start(error);
    if (server == nullptr) {
        std::printf("no JACK server: %s\n", error.c_str());
        return 1;
    }
    std::printf("private JACK server %s, dummy driver, 48 kHz, 256-frame period (5.33 ms)\n\n",
                server->Name().c_str());
    bool ok = LatencyFigures(server->Name());
    std::printf("\n");
    ok = ok && TransferFigures(server->Name(), "default pacing", Pacing{});
    Pacing unpaced;
    unpaced.bytesPerSecond = 0;
    ok = ok && TransferFigures(server->Name(), "unpaced", unpaced);
    if (!ok)
        std::printf("benchmark failed: something sent did not arrive whole\n");
    return ok ? 0 : 1;
}
