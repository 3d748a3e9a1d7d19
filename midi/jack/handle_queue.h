// What one open JACK handle has to send, and how each process cycle hands it on: short
// messages and long-message chunks in the order they were sent, each at a frame offset
// that keeps the spacing they were sent with, long messages paced, nothing dropped.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "midi/jack/spsc_ring.h"
#include "midi/output/output_service.h"
#include "midi/output/pacing.h"

namespace zepo::midi::jack {

// One cycle's MIDI output buffer. Write is false when the event does not fit this cycle
// (JACK's -ENOBUFS): the event is carried to the next cycle.
class CycleBuffer {
public:
    virtual ~CycleBuffer() = default;
    virtual bool Write(std::uint32_t frame, const std::uint8_t* data, std::size_t size) = 0;
};

// A cycle as JACK reports it: the frame time of its first frame and its length.
struct Cycle {
    std::uint32_t start = 0;
    std::uint32_t frames = 0;
    std::uint32_t sampleRate = 0;
};

// Frames `bytes` bytes take at the pacing's rate, rounded up; 0 when unpaced.
std::uint32_t PacedFrames(const Pacing& pacing, std::size_t bytes, std::uint32_t sampleRate);

// Marks a long message's header done with `result` (result first, then the flags).
void CompleteHeader(MIDIHDR& header, MMRESULT result);

class HandleQueue {
public:
    HandleQueue(const Pacing& pacing, std::size_t capacity);

    // Producer side (one thread at a time). `sendFrame` is the frame time of the call; the
    // item goes out one period later, at the same place in its cycle. False when full.
    bool TryPushShort(const std::array<std::uint8_t, 3>& bytes, std::size_t size, std::uint32_t sendFrame);
    bool TryPushLong(MIDIHDR& header, std::uint32_t sendFrame);
    // Asks the consumer to abandon everything queued; done when ResetDone() is true.
    void RequestReset();
    bool ResetDone() const;
    // Every item pushed so far has been handed on (or abandoned), long ones marked done.
    bool Drained() const;
    // Bytes of long messages queued and not yet marked done.
    std::size_t PendingLongBytes() const;

    // Consumer side: the process callback, once a cycle.
    void RunCycle(const Cycle& cycle, CycleBuffer& out);
    // Consumer side once the callback can no longer run (server gone): every long message
    // is marked done with `result`, short ones are dropped.
    void AbandonAll(MMRESULT result);
    // From a caller's thread: takes the consumer's place between two cycles (the callback
    // skips the handle for a cycle rather than wait) and abandons everything with `result`.
    // False when the callback kept it for all of `limit`.
    bool AbandonBetweenCycles(MMRESULT result, std::chrono::milliseconds limit);

    // The result a Reset leaves in abandoned headers.
    static constexpr MMRESULT kResetResult = MMSYSERR_ERROR;

private:
    struct Item {
        MIDIHDR* header = nullptr;  // null: a short message
        std::array<std::uint8_t, 3> bytes{};
        std::uint8_t size = 0;
        std::uint32_t sendFrame = 0;
    };
    // The long message being handed on (consumer only).
    struct InFlight {
        MIDIHDR* header = nullptr;
        std::size_t offset = 0;
        std::uint32_t nextFrame = 0;  // frame time the next chunk may go at
        bool allWritten = false;      // done at the start of the next cycle
    };

    bool Push(const Item& item);
    void RunCycleOwned(const Cycle& cycle, CycleBuffer& out);
    void FinishItem(std::size_t longBytes);
    void FinishLong(MMRESULT result);
    // False when the cycle can take no more from this handle.
    bool StartNext(const Cycle& cycle, CycleBuffer& out, std::uint32_t& minFrame);
    bool ContinueLong(const Cycle& cycle, CycleBuffer& out, std::uint32_t& minFrame);

    const Pacing pacing_;
    SpscRing<Item> ring_;
    InFlight current_;
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> finished_{0};
    std::atomic<std::size_t> pendingLongBytes_{0};
    std::atomic<std::uint64_t> resetsRequested_{0};
    std::atomic<std::uint64_t> resetsDone_{0};
    // Whoever consumes holds this: the callback for a cycle, or a caller abandoning.
    std::atomic<bool> consuming_{false};
};

}  // namespace zepo::midi::jack
