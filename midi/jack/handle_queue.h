// What one open JACK handle has to send, and how each process cycle hands it on: short
// messages and long-message chunks in the order they were sent, each at a frame offset
// that keeps the spacing they were sent with, long messages paced, nothing dropped.
//
// Xruns: a client that misses its cycle (ours, the receiver, any client of the server) can
// make the receiver lose or repeat that cycle's events. A long message whose transfer
// overlapped an xrun is therefore failed (kXrunResult), never reported as sent: from the start
// of the cycle before its first chunk's (a receiver late there reads the first chunk late)
// until the xrun notice time after the end of the cycle that carried its last byte, the
// server's running xrun count must not change. Short messages have no completion to fail;
// one lost in an xrun cannot be reported.
//
// The destination: a long message counts as sent only if every cycle from its first chunk to
// its verdict found our port connected to the destination, so a disconnection, the port's
// removal or its client's exit fails it at once. And a message that goes as more than one
// event must be the only thing written to the destination meanwhile: another writer there
// before the first chunk fails it with nothing sent (MMSYSERR_ALLOCATED), one that appears
// later fails it too, unless the pacing allows other writers.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "midi/output/bounded_queue.h"
#include "midi/output/output_service.h"
#include "midi/output/pacing.h"
#include "midi/output/transport.h"

namespace zepo::midi::jack {

// One cycle's MIDI output buffer. Write is false when the event does not fit this cycle
// (JACK's -ENOBUFS): the event is carried to the next cycle.
class CycleBuffer {
  public:
    virtual ~CycleBuffer() = default;
    virtual bool Write(std::uint32_t frame, const std::uint8_t* data, std::size_t size) = 0;
};

// A cycle as JACK reports it: the frame time of its first frame and its length, and the
// running count of xruns the server had reported when it began and when the cycle before it
// began (the same for the first cycle).
struct Cycle {
    std::uint32_t start = 0;
    std::uint32_t frames = 0;
    std::uint32_t sampleRate = 0;
    std::uint64_t xruns = 0;
    std::uint64_t xrunsAtCycleBefore = 0;
};

// The destination as the graph of the cycle running now shows it. Asked only while a long
// message is on its way, from the process callback.
class DestinationLook {
  public:
    virtual ~DestinationLook() = default;
    // Our port is connected to the destination (so it is there).
    virtual bool Connected() = 0;
    // Ports other than ours are connected to it.
    virtual bool HasOtherWriters() = 0;
};

// Why the queue failed a long message, beyond its result number.
enum class TransferFault : std::uint8_t {
    None,
    Xrun,             // kXrunResult
    DestinationLost,  // kDestinationLostResult
    OtherWriter,      // MMSYSERR_ALLOCATED
};

// How long the verdict of a long message waits for an xrun notice after the end of the cycle
// that carried its last byte. jackd finds a client late at the start of the next cycle and
// tells every client then, however long the late cycle goes on (and again every cycle or two
// while it does); the notice reached us 0.03–0.31 ms later on a quiet machine and at most
// 2.8 ms later with two to eight busy processes per CPU (bench/jack/jack_xrun_notice). This is that
// worst case with room to spare. PipeWire's libjack reports no xrun at all: the connection
// waits for none there.
inline constexpr std::chrono::microseconds kXrunNoticeTime{10'000};

// Frames `bytes` bytes take at the pacing's rate, rounded up; 0 when unpaced.
std::uint32_t PacedFrames(const Pacing& pacing, std::size_t bytes, std::uint32_t sampleRate);

class HandleQueue {
  public:
    // `xrunNoticeTime`: how long a fully written long message waits for an xrun notice after
    // the cycle that carried its last byte has ended (zero: only until the cycle after it).
    HandleQueue(const Pacing& pacing, std::size_t capacity,
                std::chrono::microseconds xrunNoticeTime = kXrunNoticeTime);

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
    // Why the queue failed `header`, once, when it is the last long message it failed with
    // a fault; None otherwise.
    TransferFault TakeFailure(const MIDIHDR& header);
    // The start of the last cycle that wrote anything of this queue's; none before the first.
    // Seen by whoever sees the item written there finished.
    std::optional<std::uint32_t> LastWriteCycle() const;

    // Consumer side: the process callback, once a cycle.
    void RunCycle(const Cycle& cycle, CycleBuffer& out, DestinationLook& destination);
    // Consumer side once the callback can no longer run (server gone): every long message
    // is marked done with `result`, short ones are dropped.
    void AbandonAll(MMRESULT result);
    // From a caller's thread: takes the consumer's place between two cycles (the callback
    // skips the handle for a cycle rather than wait) and abandons everything with `result`.
    // False when the callback kept it for all of `limit`.
    bool AbandonBetweenCycles(MMRESULT result, std::chrono::milliseconds limit);

    // The result of a long message whose transfer overlapped an xrun ("unspecified error!";
    // the service's LastErrorText says what happened).
    static constexpr MMRESULT kXrunResult = MMSYSERR_ERROR;
    // The result of a long message whose destination was lost on the way.
    static constexpr MMRESULT kDestinationLostResult = MMSYSERR_ERROR;

  private:
    // The long message being handed on (consumer only).
    struct InFlight {
        MIDIHDR* header = nullptr;
        std::size_t offset = 0;
        std::uint32_t nextFrame = 0;  // frame time the next chunk may go at
        std::uint64_t xrunsAtStart = 0;
        bool allWritten = false;            // waiting for its verdict from the next cycle on
        std::uint32_t lastChunkCycle = 0;   // start of the cycle that carried the last byte
        std::uint32_t lastChunkFrames = 0;  // and its length
    };

    void RunCycleOwned(const Cycle& cycle, CycleBuffer& out, DestinationLook& destination);
    void FinishLong(MMRESULT result);
    // Fails the current long message for `fault`, marked before the header is done, so
    // whoever sees it done sees why.
    void FailLong(TransferFault fault);
    // What the destination's state means for the current long message.
    TransferFault LookAtDestination(DestinationLook& destination) const;
    // For a fully written message: fails it when an xrun came, marks it sent once the
    // notice time has passed without one. False while the verdict is still open.
    bool Conclude(const Cycle& cycle);
    // False when the cycle can take no more from this handle.
    bool StartNext(const Cycle& cycle, CycleBuffer& out, std::uint32_t& minFrame);
    bool ContinueLong(const Cycle& cycle, CycleBuffer& out, std::uint32_t& minFrame);
    void NoteWrite(const Cycle& cycle);

    const Pacing pacing_;
    const std::chrono::microseconds xrunNoticeTime_;
    BoundedQueue queue_;
    InFlight current_;
    std::atomic<std::uint64_t> resetsRequested_{0};
    std::atomic<std::uint64_t> resetsDone_{0};
    // Whoever consumes holds this: the callback for a cycle, or a caller abandoning.
    std::atomic<bool> consuming_{false};
    // The last header failed with a fault, its TransferFault in the low bits (headers are
    // aligned far more than that).
    std::atomic<std::uintptr_t> failed_{0};
    // kWroteFlag and the start of the last cycle that wrote; 0 before any.
    static constexpr std::uint64_t kWroteFlag = 1ull << 32;
    std::atomic<std::uint64_t> lastWrite_{0};
};

}  // namespace zepo::midi::jack
