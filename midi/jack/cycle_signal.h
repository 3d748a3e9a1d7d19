// A caller's thread sleeps until the process callback has ended another cycle: the callback
// bumps a futex word and wakes only when someone sleeps on it, so it takes no lock and, with
// nobody waiting, makes no system call.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace zepo::midi::jack {

class CycleSignal {
  public:
    // The count of cycles ended so far (it wraps): what WaitPast waits to see change.
    std::uint32_t Seen() const { return word_.load(std::memory_order_seq_cst); }

    // The callback's side, at the end of a cycle (and once when the server has gone, so that
    // nobody sleeps on a callback that will not run again).
    void Tick() {
        word_.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) > 0)
            WakeAll();
    }

    // Until the count is no longer `seen`, or `limit` has passed: true when it moved.
    bool WaitPast(std::uint32_t seen, std::chrono::nanoseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Counted before the word is looked at again: a Tick after this look sees a sleeper.
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while (Seen() == seen) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero())
                break;
            Sleep(seen, left);
        }
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        return Seen() != seen;
    }

  private:
#if defined(__linux__)
    void WakeAll() {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
                nullptr, 0);
    }
    // Returns early when the word is no longer `seen`, on a wake, or on a signal.
    void Sleep(std::uint32_t seen, std::chrono::nanoseconds left) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>((left - seconds).count())};
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, &timeout,
                nullptr, 0);
    }
#else
    void WakeAll() {}
    void Sleep(std::uint32_t, std::chrono::nanoseconds left) {
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::microseconds(200)));
    }
#endif

    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    std::atomic<std::uint32_t> word_{0};
    std::atomic<int> sleepers_{0};
};

}  // namespace zepo::midi::jack
