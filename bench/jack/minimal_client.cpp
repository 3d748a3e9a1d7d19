// The least a JACK program can do to put our messages on a port, as a whole process: the
// reference bench/compare sets zepoctl beside. It opens a client, connects its port, waits one
// cycle, writes, waits a cycle for the write to complete, and closes.
//   jack_minimal_client DESTINATION frame      the RF ON command frame, one event
//   jack_minimal_client DESTINATION short N    N note-on messages, as fast as cycles take them
// Exit status 0 when everything was written, 1 otherwise (with the reason on stderr).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::array<std::uint8_t, 11> kFrame{0xF0, 0x00, 0x20, 0x63, 0x00, 0x07,
                                              0x02, 0x02, 0x10, 0x6F, 0xF7};
constexpr std::size_t kRing = 4096;  // a power of two
constexpr auto kCycleLimit = std::chrono::milliseconds(2000);

// The callback wakes whoever waits for a cycle; a wait looks at its deadline every 50 ms.
void Wake(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1 << 30, nullptr, nullptr,
            0);
}
void WaitWhile(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    const timespec slice{0, 50'000'000};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &slice, nullptr, 0);
}

struct Client {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<std::uint32_t> cycles{0};  // a futex word
    std::atomic<bool> gone{false};
    // Messages to write, one producer (main) and one consumer (the callback).
    std::array<std::array<std::uint8_t, 3>, kRing> ring{};
    std::atomic<std::uint64_t> head{0};
    std::atomic<std::uint64_t> tail{0};
    // The frame, written by the next cycle once set.
    std::atomic<bool> frameDue{false};
};

int Process(jack_nframes_t frames, void* arg) {
    auto& c = *static_cast<Client*>(arg);
    void* buffer = jack_port_get_buffer(c.port, frames);
    jack_midi_clear_buffer(buffer);
    if (c.frameDue.load(std::memory_order_acquire) &&
        jack_midi_event_write(buffer, 0, kFrame.data(), kFrame.size()) == 0)
        c.frameDue.store(false, std::memory_order_release);
    std::uint64_t tail = c.tail.load(std::memory_order_relaxed);
    const std::uint64_t head = c.head.load(std::memory_order_acquire);
    while (tail != head && jack_midi_event_write(buffer, 0, c.ring[tail % kRing].data(), 3) == 0)
        ++tail;
    c.tail.store(tail, std::memory_order_release);
    c.cycles.fetch_add(1, std::memory_order_release);
    Wake(c.cycles);
    return 0;
}

void Shutdown(void* arg) {
    auto& c = *static_cast<Client*>(arg);
    c.gone.store(true);
    c.cycles.fetch_add(1);
    Wake(c.cycles);
}

// Until `count` whole cycles have run from now; false when the server went or stalled.
bool WaitCycles(Client& c, std::uint32_t count) {
    const std::uint32_t start = c.cycles.load(std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + kCycleLimit;
    for (std::uint32_t seen = start; seen - start < count + 1;
         seen = c.cycles.load(std::memory_order_acquire)) {
        if (c.gone.load() || std::chrono::steady_clock::now() >= deadline)
            return false;
        WaitWhile(c.cycles, seen);
    }
    return !c.gone.load();
}

int Fail(const char* what) {
    std::fprintf(stderr, "jack_minimal_client: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[2], "frame") != 0 && (std::strcmp(argv[2], "short") != 0 || argc < 4)))
        return Fail("usage: jack_minimal_client DESTINATION frame | short N");
    const bool frame = std::strcmp(argv[2], "frame") == 0;
    const std::uint64_t count = frame ? 0 : std::strtoull(argv[3], nullptr, 10);
    static Client c;
    jack_status_t status{};
    c.client = jack_client_open("minimal-client", JackNoStartServer, &status);
    if (c.client == nullptr)
        return Fail("no JACK server");
    c.port = jack_port_register(c.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(c.client, &Process, &c);
    jack_on_shutdown(c.client, &Shutdown, &c);
    if (c.port == nullptr || jack_activate(c.client) != 0)
        return Fail("cannot register or activate");
    if (jack_connect(c.client, jack_port_name(c.port), argv[1]) != 0)
        return Fail("cannot connect");
    bool ok = WaitCycles(c, 1);
    if (ok && frame) {
        c.frameDue.store(true, std::memory_order_release);
        ok = WaitCycles(c, 1) && !c.frameDue.load();
    }
    for (std::uint64_t i = 0; ok && i < count; ++i) {
        // A full ring waits for the next cycle to take some.
        while (ok && c.head.load(std::memory_order_relaxed) - c.tail.load(std::memory_order_acquire) == kRing)
            ok = WaitCycles(c, 0);
        const auto key = static_cast<std::uint8_t>(i % 127 + 1);
        c.ring[i % kRing] = {0x90, key, key};
        c.head.store(i + 1, std::memory_order_release);
    }
    while (ok && c.tail.load(std::memory_order_acquire) != count)
        ok = WaitCycles(c, 0);
    ok = ok && WaitCycles(c, 1);
    jack_client_close(c.client);
    return ok ? 0 : Fail("the server stopped or stalled before everything was written");
}
