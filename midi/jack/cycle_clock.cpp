/*
 * Keeps a record of the last process cycle that one writer updates and other threads read without
 * a lock. MarkCycle measures the counter's rate against the microsecond clock it is given and
 * publishes the cycle's start in both units; SinceLastCycle copies that record and subtracts it
 * from a fresh reading. A rate of 0 runs through all of it as "not known yet" and sends the reader
 * to the system clock.
 */
#include "midi/jack/cycle_clock.h"

#include <fstream>
#include <string>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace zepo::midi::jack {
namespace {

// A 64-bit shift by kRateFractionBits would already overflow at 256 microseconds.
__extension__ typedef unsigned __int128 Wide;

#if defined(__x86_64__) || defined(__i386__)
std::uint64_t ReadCounter() {
    return __rdtsc();
}
#endif

}  // namespace

std::uint64_t MicrosPerTickFixed(std::uint64_t ticks, std::uint64_t micros) {
    if (ticks == 0)
        return 0;
    return static_cast<std::uint64_t>((static_cast<Wide>(micros) << kRateFractionBits) / ticks);
}

// Rounds down: at 3000 ticks per microsecond, 4500 ticks give 1.
std::uint64_t TicksToMicros(std::uint64_t ticks, std::uint64_t microsPerTick) {
    return static_cast<std::uint64_t>((static_cast<Wide>(ticks) * microsPerTick) >> kRateFractionBits);
}

std::uint64_t MicrosToTicks(std::uint64_t micros, std::uint64_t microsPerTick) {
    if (microsPerTick == 0)
        return 0;
    return static_cast<std::uint64_t>((static_cast<Wide>(micros) << kRateFractionBits) / microsPerTick);
}

ReadTicks TimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return &ReadCounter;
#else
    return nullptr;
#endif
}

bool CounterIsTheClockSource() {
    if (TimeStampCounter() == nullptr)
        return false;
    // If the file cannot be read, getline fails and the answer is false.
    std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    return std::getline(source, name) && name == "tsc";
}

void CycleClock::MarkCycle(std::uint32_t startFrame, std::uint32_t frames, std::uint64_t startMicros,
                           std::uint64_t nowMicros) {
    std::uint64_t startTicks = 0;
    std::uint64_t rate = 0;
    if (counter_ != nullptr) {
        const std::uint64_t ticks = counter_();
        if (!haveOrigin_) {
            originTicks_ = ticks;
            originMicros_ = nowMicros;
            haveOrigin_ = true;
        } else if (nowMicros >= originMicros_ + kShortestRateSpanMicros && ticks > originTicks_) {
            // The origin stays at the first mark, so the span grows with every cycle and reading
            // errors weigh less.
            rate = MicrosPerTickFixed(ticks - originTicks_, nowMicros - originMicros_);
        }
        const std::uint64_t sinceStart = nowMicros > startMicros ? nowMicros - startMicros : 0;
        // Moves the reading back to the cycle's start: 20 microseconds late at 3000 ticks each
        // takes off 60000. With rate 0 nothing is taken off, and readers then ignore startTicks.
        startTicks = ticks - MicrosToTicks(sinceStart, rate);
    }
    const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Keeps the odd number ahead of the fields: a reader that picks up a new field value also
    // finds the sequence changed and retries.
    std::atomic_thread_fence(std::memory_order_release);
    startFrame_.store(startFrame, std::memory_order_relaxed);
    frames_.store(frames, std::memory_order_relaxed);
    startMicros_.store(startMicros, std::memory_order_relaxed);
    startTicks_.store(startTicks, std::memory_order_relaxed);
    microsPerTick_.store(rate, std::memory_order_relaxed);
    sequence_.store(sequence + 2, std::memory_order_release);
}

CycleClock::Since CycleClock::SinceLastCycle(ReadTicks nowMicros) const {
    Since since;
    std::uint64_t startMicros = 0;
    std::uint64_t startTicks = 0;
    std::uint64_t rate = 0;
    for (int tries = 0;; ++tries) {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            since.startFrame = startFrame_.load(std::memory_order_relaxed);
            since.frames = frames_.load(std::memory_order_relaxed);
            startMicros = startMicros_.load(std::memory_order_relaxed);
            startTicks = startTicks_.load(std::memory_order_relaxed);
            rate = microsPerTick_.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            // An unchanged even number means that no write overlapped the copy, so the five values
            // belong to one cycle.
            if (sequence_.load(std::memory_order_relaxed) == before) {
                since.marked = before != 0;
                break;
            }
        }
        // The callback is in the middle of its few stores; it is never held there for long.
        if (tries > 64)
            std::this_thread::yield();
    }
    if (!since.marked)
        return since;
    // A rate is nonzero only if counter_ was set, so the call needs no null check.
    if (rate != 0) {
        const std::uint64_t ticks = counter_();
        since.micros =
            ticks > startTicks ? static_cast<std::int64_t>(TicksToMicros(ticks - startTicks, rate)) : 0;
    } else {
        // The signed result can be negative: a start of 1000 read at 990 gives -10, where the
        // counter branch gives 0.
        since.micros = static_cast<std::int64_t>(nowMicros() - startMicros);
    }
    return since;
}

}  // namespace zepo::midi::jack
