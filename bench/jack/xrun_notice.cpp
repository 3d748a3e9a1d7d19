// When does a client hear of another client's late cycle? Two clients on the running server:
// one stalls its process callback once a round for a given number of periods, the other counts
// its own cycles and notes the count when its xrun callback runs. Prints, for each stall
// length, how many of the observer's cycles ended from the stalled cycle to the notice
// (min/median/max over the rounds); a stall that brings no notice within a second fails the
// run. Usage: jack_xrun_notice [ROUNDS] (the server named by JACK_DEFAULT_SERVER).
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Observer {
    jack_client_t* client = nullptr;
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> cyclesAtNotice{0};
    std::atomic<int> notices{0};
};

struct Staller {
    jack_client_t* client = nullptr;
    Observer* observer = nullptr;
    std::atomic<long> stallMicroseconds{0};  // the next cycle stalls this long, once
    std::atomic<bool> stalled{false};
    std::atomic<std::uint64_t> observerCyclesAtStall{0};
};

int ObserverProcess(jack_nframes_t, void* arg) {
    static_cast<Observer*>(arg)->cycles.fetch_add(1);
    return 0;
}

int ObserverXrun(void* arg) {
    auto* observer = static_cast<Observer*>(arg);
    observer->cyclesAtNotice.store(observer->cycles.load());
    observer->notices.fetch_add(1);
    return 0;
}

// The stall is a busy wait: it holds the cycle as a client with too much work does.
int StallerProcess(jack_nframes_t, void* arg) {
    auto* staller = static_cast<Staller*>(arg);
    const long stall = staller->stallMicroseconds.exchange(0);
    if (stall > 0) {
        staller->observerCyclesAtStall.store(staller->observer->cycles.load());
        const auto until = Clock::now() + std::chrono::microseconds(stall);
        while (Clock::now() < until) {
        }
        staller->stalled.store(true);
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

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 20;
    Observer observer;
    Staller staller;
    staller.observer = &observer;
    observer.client = OpenClient("xrun-observer");
    staller.client = OpenClient("xrun-staller");
    if (observer.client == nullptr || staller.client == nullptr || rounds < 1)
        return 2;
    jack_set_process_callback(observer.client, ObserverProcess, &observer);
    jack_set_xrun_callback(observer.client, ObserverXrun, &observer);
    jack_set_process_callback(staller.client, StallerProcess, &staller);
    const jack_nframes_t frames = jack_get_buffer_size(observer.client);
    const jack_nframes_t rate = jack_get_sample_rate(observer.client);
    if (jack_activate(observer.client) != 0 || jack_activate(staller.client) != 0)
        return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double period = 1e6 * frames / rate;
    std::printf("period %u frames at %u Hz (%.0f µs)\n", frames, rate, period);
    bool failed = false;
    for (const double periods : {1.5, 4.0, 10.0, 30.0}) {
        std::vector<std::uint64_t> counts;
        int silent = 0;
        for (int round = 0; round < rounds; ++round) {
            const int before = observer.notices.load();
            staller.stalled.store(false);
            staller.stallMicroseconds.store(static_cast<long>(periods * period));
            if (!WaitFor([&] { return staller.stalled.load(); }, std::chrono::milliseconds(2000)) ||
                !WaitFor([&] { return observer.notices.load() != before; },
                         std::chrono::milliseconds(1000))) {
                ++silent;
                continue;
            }
            counts.push_back(observer.cyclesAtNotice.load() - staller.observerCyclesAtStall.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // later notices of this stall
        }
        std::sort(counts.begin(), counts.end());
        if (counts.empty()) {
            std::printf("stall %.1f periods: no notice in %d rounds\n", periods, rounds);
        } else {
            std::printf(
                "stall %.1f periods: observer cycles ended from the stalled cycle to the notice: "
                "median %llu (min %llu, max %llu, %zu rounds)%s\n",
                periods, static_cast<unsigned long long>(counts[counts.size() / 2]),
                static_cast<unsigned long long>(counts.front()),
                static_cast<unsigned long long>(counts.back()), counts.size(),
                silent > 0 ? ", some stalls brought no notice" : "");
        }
        failed = failed || silent > 0;
    }
    jack_client_close(staller.client);
    jack_client_close(observer.client);
    return failed ? 1 : 0;
}
