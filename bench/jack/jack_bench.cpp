// Figures for the JACK backend on a private JACK server (run on demand, not by ctest):
// - frame latency, send call -> bytes at our receiver, beside a minimal raw JACK client
//   that only writes the same 11 bytes at the next cycle (the limit);
// - firmware-sized transfer time against the pacing budget, paced and unpaced;
// - CPU time of the thread waiting for the header, against the wall time of the wait.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
    static int Process(jack_nframes_t frames, void* self) {
        auto* sender = static_cast<MinimalSender*>(self);
        void* buffer = jack_port_get_buffer(sender->port_, frames);
        jack_midi_clear_buffer(buffer);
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
    double p50, p95, max, mean;
};

Stats Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values)
        sum += v;
    return {values[values.size() / 2], values[values.size() * 95 / 100], values.back(), sum / values.size()};
}

void Print(const char* what, const Stats& s) {
    std::printf("  %-34s p50 %8.1f us  p95 %8.1f us  max %8.1f us  mean %8.1f us\n", what, s.p50, s.p95,
                s.max, s.mean);
}

// Sends `rounds` frames with `send`, each at a random point of the cycle, and returns the
// latencies from the call to our receiver's process callback.
template <typename SendFn>
std::vector<double> MeasureLatency(const char* what, test::JackReceiver& receiver, SendFn send) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pause(2000, 9000);
    std::vector<double> latencies;
    for (int i = 0; i < kLatencyRounds; ++i) {
        const std::size_t before = receiver.EventCount();
        const auto start = Clock::now();
        send();
        if (!receiver.WaitForEvents(before + 1, test::Milliseconds(2000))) {
            std::printf("  %s: frame %d did not arrive\n", what, i);
            break;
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

void LatencyFigures(const std::string& server) {
    std::string error;
    auto receiver = test::JackReceiver::Open(server, "bench-receiver", error);
    auto service = MakeService(server, Pacing{});
    if (receiver == nullptr || service == nullptr)
        return;
    MinimalSender minimal(server);
    minimal.Connect(receiver->PortName());
    const UINT id = DeviceIdOf(*service, receiver->PortName());
    HMIDIOUT handle = 0;
    service->Open(&handle, id);
    std::vector<std::uint8_t> frame = kFrame;
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(frame.data());
    header.dwBufferLength = static_cast<DWORD>(frame.size());
    service->PrepareHeader(handle, &header, kMidiHdrSize);

    const Stats limit = Summarise(MeasureLatency("minimal", *receiver, [&] { minimal.Send(); }));
    const Stats ours = Summarise(MeasureLatency("LongMsg", *receiver, [&] {
        service->LongMsg(handle, &header, kMidiHdrSize);
        while ((header.dwFlags.load() & MHDR_DONE) == 0)
            std::this_thread::yield();
    }));
    service->UnprepareHeader(handle, &header, kMidiHdrSize);
    service->Close(handle);
    class NoBoxes final : public MessageBoxes {
        void ShowOwnerless(std::string_view, std::string_view, unsigned) override {}
        void ShowOwned(std::string_view, unsigned) override {}
    } boxes;
    const Stats whole = Summarise(MeasureLatency("SendCommandFrame", *receiver, [&] {
        SendCommandFrame(*service, boxes, id, kFrame.data(), static_cast<DWORD>(kFrame.size()));
    }));
    std::printf("frame latency, send call -> our receiver's process callback (%d rounds each):\n",
                kLatencyRounds);
    Print("minimal raw client (the limit)", limit);
    Print("LongMsg on an open handle", ours);
    Print("SendCommandFrame (open..close)", whole);
    std::printf("  ratio LongMsg / minimal: p50 %.3f, mean %.3f\n", ours.p50 / limit.p50,
                ours.mean / limit.mean);
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void TransferFigures(const std::string& server, const char* what, const Pacing& pacing) {
    std::string error;
    auto receiver = test::JackReceiver::Open(server, test::UniqueName("bench-fw"), error);
    auto service = MakeService(server, pacing);
    if (receiver == nullptr || service == nullptr)
        return;
    std::vector<std::uint8_t> message(25419);
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i % 0x80);
    message.front() = 0xF0;
    message.back() = 0xF7;
    HMIDIOUT handle = 0;
    service->Open(&handle, DeviceIdOf(*service, receiver->PortName()));
    MIDIHDR header;
    header.lpData = reinterpret_cast<char*>(message.data());
    header.dwBufferLength = static_cast<DWORD>(message.size());
    service->PrepareHeader(handle, &header, kMidiHdrSize);
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    service->LongMsg(handle, &header, kMidiHdrSize);
    const bool done = WaitForHeaderDone(*service, header, SystemWaitClock());
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    receiver->WaitForBytes(message.size(), test::Milliseconds(2000));
    const bool whole = receiver->AllBytes() == message;
    service->UnprepareHeader(handle, &header, kMidiHdrSize);
    service->Close(handle);
    const double paced = std::chrono::duration<double>(PacedTime(pacing, message.size())).count();
    const double budget = std::chrono::duration<double>(service->TransferBudget(message.size())).count();
    std::printf("firmware-sized transfer, 25,419 bytes, %s (chunk %zu, %u bytes/s):\n", what,
                pacing.chunkBytes, pacing.bytesPerSecond);
    std::printf(
        "  LongMsg -> MHDR_DONE %.4f s; pacing alone %.4f s; TransferBudget %.4f s; ratio to budget %.3f\n",
        wall, paced, budget, wall / budget);
    std::printf("  done %s, received whole %s, result %u\n", done ? "yes" : "NO", whole ? "yes" : "NO",
                header.dwResult.load());
    std::printf("  CPU of the waiting thread %.4f s over %.4f s wall = %.2f %%\n", cpu, wall,
                100.0 * cpu / wall);
}

}  // namespace

int main() {
    std::string error;
    auto server = test::PrivateJackServer::Start(error);
    if (server == nullptr) {
        std::printf("no JACK server: %s\n", error.c_str());
        return 1;
    }
    std::printf("private JACK server %s, dummy driver, 48 kHz, 256-frame period (5.33 ms)\n\n",
                server->Name().c_str());
    LatencyFigures(server->Name());
    std::printf("\n");
    TransferFigures(server->Name(), "default pacing", Pacing{});
    Pacing unpaced;
    unpaced.bytesPerSecond = 0;
    TransferFigures(server->Name(), "unpaced", unpaced);
    return 0;
}
