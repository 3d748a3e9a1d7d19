// Where the last process cycle began, for the stamp of every message a sender queues. The
// process callback marks each cycle's start; a sender asks how long ago that was.
//
// Where the processor's time-stamp counter is the kernel's own clock source, a sender reads the
// counter (about 9 ns here) instead of the system clock (20 ns alone, and in a stream of short
// messages the largest single cost of each): the callback measures the counter's rate against
// JACK's clock as cycles go by, and ties the counter to each cycle's start. Elsewhere, or until
// the rate is known, the system clock is read as before.
#pragma once

#include <atomic>
#include <cstdint>

namespace zepo::midi::jack {

// Microseconds per counter tick as a fixed-point number with kRateFractionBits after the point
// (a counter of a few GHz keeps some 45 significant bits), from `ticks` counted over `micros`
// microseconds; 0 when `ticks` is 0.
inline constexpr int kRateFractionBits = 56;
std::uint64_t MicrosPerTickFixed(std::uint64_t ticks, std::uint64_t micros);
// `ticks` in microseconds at `microsPerTick`, and back (0 when the rate is 0).
std::uint64_t TicksToMicros(std::uint64_t ticks, std::uint64_t microsPerTick);
std::uint64_t MicrosToTicks(std::uint64_t micros, std::uint64_t microsPerTick);

// The counter is the kernel's clock source (so it runs at one rate on every processor), and this
// processor has one we can read.
bool CounterIsTheClockSource();

// Reads a clock or a counter.
using ReadTicks = std::uint64_t (*)();

class CycleClock {
  public:
    // `counter`: reads the time-stamp counter; null: the system clock is always read.
    explicit CycleClock(ReadTicks counter = nullptr) : counter_(counter) {}

    // Process callback, once a cycle: its first frame and length, when it began on JACK's
    // clock and JACK's clock now. Never blocks.
    void MarkCycle(std::uint32_t startFrame, std::uint32_t frames, std::uint64_t startMicros,
                   std::uint64_t nowMicros);

    struct Since {
        bool marked = false;  // a cycle has been marked; the rest is meaningless otherwise
        std::uint32_t startFrame = 0;
        std::uint32_t frames = 0;
        std::int64_t micros = 0;  // since the cycle began
    };
    // Any thread: the last cycle marked and how long ago it began, by the counter once its rate
    // is known, by `nowMicros` (JACK's clock) otherwise.
    Since SinceLastCycle(ReadTicks nowMicros) const;
    // Any thread: the first frame of the last cycle marked (0 before any), reading no clock.
    std::uint32_t LastStartFrame() const { return startFrame_.load(std::memory_order_acquire); }

  private:
    // Rates are measured over at least this span, so that the error of one look is small.
    static constexpr std::uint64_t kShortestRateSpanMicros = 1000;

    const ReadTicks counter_;
    // The callback's own: where the rate is measured from.
    std::uint64_t originTicks_ = 0;
    std::uint64_t originMicros_ = 0;
    bool haveOrigin_ = false;
    // What a sender reads, written by the callback as one (odd while it writes).
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint32_t> startFrame_{0};
    std::atomic<std::uint32_t> frames_{0};
    std::atomic<std::uint64_t> startMicros_{0};
    std::atomic<std::uint64_t> startTicks_{0};
    std::atomic<std::uint64_t> microsPerTick_{0};
};

// The counter of this processor, or null where there is none to read.
ReadTicks TimeStampCounter();

}  // namespace zepo::midi::jack
