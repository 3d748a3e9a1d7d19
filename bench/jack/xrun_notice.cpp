// How soon after a late cycle does a client hear of it? The verdict of a long message waits for
// the xrun notice of a late cycle, so what matters is how long after that cycle's end the first
// notice can arrive. Two clients on the running server in the topology of a send: the observer
// writes one MIDI event a cycle to the staller's input port, and the staller (the receiver)
// stalls its process callback once a round for a given number of periods. Per stall length the
// FIRST notice of each stall is taken (the server sends several during a long stall; the later
// ones only tell that the stall goes on), as (a) how many observer cycles began after the stalled
// one before it came and (b) its time after the start of the observer's callback in the cycle
// after the stall began; min/median/max over the rounds, and how many notices one stall brought.
// A stall that brings no notice within a second fails the run.
// Usage: jack_xrun_notice [ROUNDS] (the server named by JACK_DEFAULT_SERVER).
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The start of each observer cycle, by cycle number modulo the ring's size; a round reads its
// entry long before the ring comes round to it again (a round is a few hundred cycles).
constexpr std::size_t kStartRing = 1 << 14;

struct Bench {
    jack_client_t* observer = nullptr;
    jack_client_t* staller = nullptr;
    jack_port_t* observerOut = nullptr;
    jack_port_t* stallerIn = nullptr;

    std::atomic<std::uint64_t> observerCycles{0};  // cycles begun
    std::array<std::atomic<std::int64_t>, kStartRing> cycleStartNs{};

    std::atomic<std::uint64_t> eventsReceived{0};
    std::atomic<long> stallMicroseconds{0};  // the staller's next cycle stalls this long, once
    std::atomic<std::uint64_t> observerCyclesAtStall{0};
    std::atomic<bool> stallBegan{false};  // a round is on: its notices are counted
    std::atomic<bool> stallEnded{false};

    std::atomic<bool> noticed{false};
    std::atomic<std::uint64_t> observerCyclesAtNotice{0};
    std::atomic<std::int64_t> noticeNs{0};
    std::atomic<int> noticesThisStall{0};
    std::atomic<int> strayNotices{0};  // outside any round
};

int ObserverProcess(jack_nframes_t frames, void* arg) {
    auto* bench = static_cast<Bench*>(arg);
    const std::uint64_t cycle = bench->observerCycles.load(std::memory_order_relaxed);
    bench->cycleStartNs[cycle % kStartRing].store(NowNs(), std::memory_order_relaxed);
    bench->observerCycles.store(cycle + 1, std::memory_order_release);
    void* buffer = jack_port_get_buffer(bench->observerOut, frames);
    jack_midi_clear_buffer(buffer);
    const jack_midi_data_t activeSensing = 0xFE;
    jack_midi_event_write(buffer, 0, &activeSensing, 1);
    return 0;
}

// Runs on the observer's notification thread, the only writer of the notice fields.
int ObserverXrun(void* arg) {
    auto* bench = static_cast<Bench*>(arg);
    const std::int64_t now = NowNs();
    if (!bench->stallBegan.load(std::memory_order_acquire)) {
        bench->strayNotices.fetch_add(1);
        return 0;
    }
    bench->noticesThisStall.fetch_add(1);
    if (!bench->noticed.load(std::memory_order_relaxed)) {
        bench->observerCyclesAtNotice.store(bench->observerCycles.load(std::memory_order_acquire));
        bench->noticeNs.store(now);
        bench->noticed.store(true, std::memory_order_release);
    }
    return 0;
}

// The stall is a busy wait: it holds the cycle as a client with too much work does. The
// observer runs before the staller in a cycle, so its count here already includes this cycle.
int StallerProcess(jack_nframes_t frames, void* arg) {
    auto* bench = static_cast<Bench*>(arg);
    void* buffer = jack_port_get_buffer(bench->stallerIn, frames);
    bench->eventsReceived.fetch_add(jack_midi_get_event_count(buffer));
    const long stall = bench->stallMicroseconds.exchange(0);
    if (stall > 0) {
        bench->observerCyclesAtStall.store(bench->observerCycles.load(std::memory_order_acquire));
        bench->stallBegan.store(true, std::memory_order_release);
        const auto until = Clock::now() + std::chrono::microseconds(stall);
        while (Clock::now() < until) {
        }
        bench->stallEnded.store(true, std::memory_order_release);
    }
    return 0;
}

jack_client_t* OpenClient(const char* name) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    if (client == nullptr)
        std::fprintf(stderr, "jack_xrun_notice: cannot open client %s (status 0x%x)\n", name,
                     static_cast<unsigned>(status));
    return client;
}

template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

template <typename T>
struct Spread {
    T min{}, median{}, max{};
};

template <typename T>
Spread<T> SpreadOf(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

bool Connect(Bench& bench) {
    bench.observerOut =
        jack_port_register(bench.observer, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    bench.stallerIn = jack_port_register(bench.staller, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (bench.observerOut == nullptr || bench.stallerIn == nullptr) {
        std::fprintf(stderr, "jack_xrun_notice: cannot register the MIDI ports\n");
        return false;
    }
    jack_set_process_callback(bench.observer, ObserverProcess, &bench);
    jack_set_xrun_callback(bench.observer, ObserverXrun, &bench);
    jack_set_process_callback(bench.staller, StallerProcess, &bench);
    if (jack_activate(bench.observer) != 0 || jack_activate(bench.staller) != 0) {
        std::fprintf(stderr, "jack_xrun_notice: cannot activate the clients\n");
        return false;
    }
    if (jack_connect(bench.observer, jack_port_name(bench.observerOut), jack_port_name(bench.stallerIn)) !=
        0) {
        std::fprintf(stderr, "jack_xrun_notice: cannot connect the observer to the staller\n");
        return false;
    }
    // The staller must really receive the observer's events, or the two are not one chain.
    if (!WaitFor([&] { return bench.eventsReceived.load() > 0; }, std::chrono::milliseconds(1000))) {
        std::fprintf(stderr, "jack_xrun_notice: the staller receives no events\n");
        return false;
    }
    return true;
}

struct Round {
    std::int64_t cycles = 0;  // observer cycles begun after the stalled one, before the notice
    double milliseconds = 0;  // notice after the start of the observer's next cycle
    int notices = 0;
};

enum class Outcome { kMeasured, kNoNotice, kBroken };

Outcome RunRound(Bench& bench, long stallMicroseconds, Round& round) {
    bench.noticed.store(false);
    bench.noticesThisStall.store(0);
    bench.stallEnded.store(false);
    bench.stallMicroseconds.store(stallMicroseconds);
    const bool ended = WaitFor([&] { return bench.stallEnded.load(std::memory_order_acquire); },
                               std::chrono::milliseconds(2000));
    const bool noticed = ended && WaitFor([&] { return bench.noticed.load(std::memory_order_acquire); },
                                          std::chrono::milliseconds(1000));
    // Later notices of the same stall come while it lasts and just after; let them pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bench.stallBegan.store(false, std::memory_order_release);
    if (!ended) {
        bench.stallMicroseconds.store(0);
        std::fprintf(stderr, "jack_xrun_notice: the staller did not run its stall in 2 s\n");
        return Outcome::kBroken;
    }
    if (!noticed)
        return Outcome::kNoNotice;
    const std::uint64_t next = bench.observerCyclesAtStall.load();  // the cycle after the stalled
    const std::uint64_t begun = bench.observerCycles.load(std::memory_order_acquire);
    if (begun <= next || begun - next >= kStartRing) {
        std::fprintf(stderr, "jack_xrun_notice: the observer ran %llu cycles after the stall\n",
                     static_cast<unsigned long long>(begun - next));
        return Outcome::kBroken;
    }
    const std::int64_t nextStart = bench.cycleStartNs[next % kStartRing].load();
    round.cycles =
        static_cast<std::int64_t>(bench.observerCyclesAtNotice.load()) - static_cast<std::int64_t>(next);
    round.milliseconds = static_cast<double>(bench.noticeNs.load() - nextStart) / 1e6;
    round.notices = bench.noticesThisStall.load();
    return Outcome::kMeasured;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 20;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: jack_xrun_notice [ROUNDS]\n");
        return 2;
    }
    auto bench = std::make_unique<Bench>();
    bench->observer = OpenClient("xrun-observer");
    bench->staller = OpenClient("xrun-staller");
    const bool ready = bench->observer != nullptr && bench->staller != nullptr && Connect(*bench);
    int status = ready ? 0 : 2;
    if (ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const jack_nframes_t frames = jack_get_buffer_size(bench->observer);
        const jack_nframes_t rate = jack_get_sample_rate(bench->observer);
        const double period = 1e6 * frames / rate;
        std::printf("period %u frames at %u Hz (%.0f µs), %d rounds a stall length\n", frames, rate, period,
                    rounds);
        for (const double periods : {1.5, 4.0, 10.0, 30.0}) {
            std::vector<std::int64_t> cycles;
            std::vector<double> milliseconds;
            std::vector<int> notices;
            int silent = 0;
            for (int i = 0; i < rounds && status != 2; ++i) {
                Round round;
                switch (RunRound(*bench, static_cast<long>(periods * period), round)) {
                    case Outcome::kMeasured:
                        cycles.push_back(round.cycles);
                        milliseconds.push_back(round.milliseconds);
                        notices.push_back(round.notices);
                        break;
                    case Outcome::kNoNotice:
                        ++silent;
                        break;
                    case Outcome::kBroken:
                        status = 2;
                        break;
                }
            }
            if (status == 2)
                break;
            if (cycles.empty()) {
                std::printf("stall %4.1f periods: no notice in %d rounds\n", periods, rounds);
            } else {
                const auto c = SpreadOf(cycles);
                const auto ms = SpreadOf(milliseconds);
                const auto n = SpreadOf(notices);
                std::printf(
                    "stall %4.1f periods: first notice %lld / %lld / %lld observer cycles after "
                    "the stalled one, %.2f / %.2f / %.2f ms after the next cycle began "
                    "(min / median / max, %zu rounds); %d to %d notices a stall%s\n",
                    periods, static_cast<long long>(c.min), static_cast<long long>(c.median),
                    static_cast<long long>(c.max), ms.min, ms.median, ms.max, cycles.size(), n.min, n.max,
                    silent > 0 ? "; some stalls brought no notice" : "");
            }
            if (silent > 0)
                status = 1;
        }
        if (bench->strayNotices.load() > 0)
            std::printf("%d notices came outside any stall\n", bench->strayNotices.load());
    }
    if (bench->staller != nullptr)
        jack_client_close(bench->staller);
    if (bench->observer != nullptr)
        jack_client_close(bench->observer);
    return status;
}
