#include "midi/jack/handle_queue.h"

#include <algorithm>
#include <thread>

namespace zepo::midi::jack {
namespace {

constexpr std::uintptr_t kFaultBits = 0x3;
static_assert(alignof(MIDIHDR) > kFaultBits);

// Frames from the cycle's first frame to `frameTime`, across the 32-bit wrap.
std::int64_t FramesInto(const Cycle& cycle, std::uint32_t frameTime) {
    return static_cast<std::int32_t>(frameTime - cycle.start);
}

// Where in this cycle an event due at `frameTime` goes: never before `minFrame` (events in a
// cycle must be in time order); -1 when it is due in a later cycle.
std::int64_t PlaceInCycle(const Cycle& cycle, std::uint32_t frameTime, std::uint32_t minFrame) {
    const std::int64_t offset = FramesInto(cycle, frameTime);
    if (offset >= static_cast<std::int64_t>(cycle.frames))
        return -1;
    return std::max<std::int64_t>(offset, minFrame);
}

}  // namespace

std::uint32_t PacedFrames(const Pacing& pacing, std::size_t bytes, std::uint32_t sampleRate) {
    if (pacing.bytesPerSecond == 0)
        return 0;
    const std::uint64_t numerator = static_cast<std::uint64_t>(bytes) * sampleRate;
    return static_cast<std::uint32_t>((numerator + pacing.bytesPerSecond - 1) / pacing.bytesPerSecond);
}

HandleQueue::HandleQueue(const Pacing& pacing, std::size_t capacity, std::chrono::microseconds xrunNoticeTime)
    : pacing_(pacing), xrunNoticeTime_(xrunNoticeTime), queue_(capacity) {}

bool HandleQueue::TryPushShort(const std::array<std::uint8_t, 3>& bytes, std::size_t size,
                               std::uint32_t sendFrame) {
    return queue_.TryPushShort({bytes, size}, sendFrame);
}

bool HandleQueue::TryPushLong(MIDIHDR& header, std::uint32_t sendFrame) {
    TakeFailure(header);  // a mark left from an earlier send of this header
    return queue_.TryPushLong(header, sendFrame);
}

void HandleQueue::RequestReset() {
    resetsRequested_.fetch_add(1, std::memory_order_acq_rel);
}

bool HandleQueue::ResetDone() const {
    return resetsDone_.load(std::memory_order_acquire) == resetsRequested_.load(std::memory_order_acquire);
}

bool HandleQueue::Drained() const {
    return queue_.Drained();
}

std::size_t HandleQueue::PendingLongBytes() const {
    return queue_.PendingLongBytes();
}

TransferFault HandleQueue::TakeFailure(const MIDIHDR& header) {
    std::uintptr_t mark = failed_.load(std::memory_order_acquire);
    while ((mark & ~kFaultBits) == reinterpret_cast<std::uintptr_t>(&header)) {
        if (failed_.compare_exchange_weak(mark, 0, std::memory_order_acq_rel))
            return static_cast<TransferFault>(mark & kFaultBits);
    }
    return TransferFault::None;
}

void HandleQueue::FailLong(TransferFault fault) {
    failed_.store(reinterpret_cast<std::uintptr_t>(current_.header) | static_cast<std::uintptr_t>(fault),
                  std::memory_order_release);
    switch (fault) {
        case TransferFault::Xrun:
            return FinishLong(kXrunResult);
        case TransferFault::DestinationLost:
            return FinishLong(kDestinationLostResult);
        case TransferFault::OtherWriter:
            return FinishLong(MMSYSERR_ALLOCATED);
        case TransferFault::None:
            break;
    }
    FinishLong(MMSYSERR_ERROR);
}

TransferFault HandleQueue::LookAtDestination(DestinationLook& destination) const {
    if (!destination.Connected())
        return TransferFault::DestinationLost;
    if (NeedsSoleWriter(pacing_, current_.header->dwBufferLength) && destination.HasOtherWriters())
        return TransferFault::OtherWriter;
    return TransferFault::None;
}

void HandleQueue::FinishLong(MMRESULT result) {
    MIDIHDR& header = *current_.header;
    current_ = InFlight{};
    queue_.FinishLong(header, result);
}

void HandleQueue::AbandonAll(MMRESULT result) {
    // Even a fully written message fails here: the cycle that carried it may never have run.
    if (current_.header != nullptr)
        FinishLong(result);
    queue_.AbandonWaiting(result);
}

bool HandleQueue::AbandonBetweenCycles(MMRESULT result, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (consuming_.exchange(true, std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    AbandonAll(result);
    resetsDone_.store(resetsRequested_.load(std::memory_order_acquire), std::memory_order_release);
    consuming_.store(false, std::memory_order_release);
    return true;
}

void HandleQueue::RunCycle(const Cycle& cycle, CycleBuffer& out, DestinationLook& destination) {
    // A caller is abandoning the queue: this handle sends nothing this cycle.
    if (consuming_.exchange(true, std::memory_order_acquire))
        return;
    RunCycleOwned(cycle, out, destination);
    consuming_.store(false, std::memory_order_release);
}

bool HandleQueue::Conclude(const Cycle& cycle) {
    if (cycle.xruns != current_.xrunsAtStart) {
        FailLong(TransferFault::Xrun);
        return true;
    }
    // Only reached in a later cycle than the last chunk's, so that cycle has completed.
    const std::int64_t since = static_cast<std::int32_t>(cycle.start - current_.lastChunkCycle);
    const auto noticeFrames =
        static_cast<std::int64_t>(xrunNoticeTime_.count()) * cycle.sampleRate / 1'000'000;
    if (since < current_.lastChunkFrames + noticeFrames)
        return false;
    FinishLong(MMSYSERR_NOERROR);
    return true;
}

void HandleQueue::RunCycleOwned(const Cycle& cycle, CycleBuffer& out, DestinationLook& destination) {
    // What this cycle carries, and what earlier ones carried, reached the destination only if
    // it is still ours alone. A graph change may show in a cycle late (PipeWire tells clients
    // after the fact), so this holds until the verdict, not only while chunks go.
    if (current_.header != nullptr) {
        if (const TransferFault fault = LookAtDestination(destination); fault != TransferFault::None)
            FailLong(fault);
    }
    const bool verdictOpen = current_.allWritten && !Conclude(cycle);
    const std::uint64_t resets = resetsRequested_.load(std::memory_order_acquire);
    if (resets != resetsDone_.load(std::memory_order_relaxed)) {
        AbandonAll(kResetResult);
        resetsDone_.store(resets, std::memory_order_release);
    }
    // One long message is current at a time: what follows waits for its verdict.
    if (verdictOpen && current_.header != nullptr)
        return;

    std::uint32_t minFrame = 0;
    while (true) {
        if (current_.header != nullptr) {
            if (!ContinueLong(cycle, out, minFrame))
                return;
            continue;
        }
        if (!StartNext(cycle, out, minFrame))
            return;
        // Nothing of a new long message goes to a destination that is not ours alone.
        if (current_.header != nullptr) {
            if (const TransferFault fault = LookAtDestination(destination); fault != TransferFault::None)
                FailLong(fault);
        }
    }
}

// Before the item is finished, so that whoever sees it finished sees this too.
void HandleQueue::NoteWrite(const Cycle& cycle) {
    lastWrite_.store(kWroteFlag | cycle.start, std::memory_order_release);
}

std::optional<std::uint32_t> HandleQueue::LastWriteCycle() const {
    const std::uint64_t last = lastWrite_.load(std::memory_order_acquire);
    if ((last & kWroteFlag) == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(last);
}

bool HandleQueue::StartNext(const Cycle& cycle, CycleBuffer& out, std::uint32_t& minFrame) {
    const std::optional<QueueItem> item = queue_.Peek();
    if (!item)
        return false;
    std::int64_t frame = PlaceInCycle(cycle, item->stamp + cycle.frames, minFrame);
    // A long message has no spacing to keep before its first chunk: it goes at once.
    if (frame < 0 && item->header != nullptr)
        frame = minFrame;
    if (frame < 0)
        return false;
    const auto at = static_cast<std::uint32_t>(frame);
    if (item->header == nullptr) {
        if (!out.Write(at, item->bytes.data(), item->size))
            return false;
        NoteWrite(cycle);
        queue_.Pop();
        minFrame = at;
        queue_.FinishShort();
        return true;
    }
    current_ = InFlight{item->header, 0, cycle.start + at, cycle.xrunsAtCycleBefore, false, 0, 0};
    queue_.Pop();
    return true;
}

bool HandleQueue::ContinueLong(const Cycle& cycle, CycleBuffer& out, std::uint32_t& minFrame) {
    MIDIHDR& header = *current_.header;
    const std::size_t total = header.dwBufferLength;
    const auto* data = reinterpret_cast<const std::uint8_t*>(header.lpData);
    while (current_.offset < total) {
        const std::int64_t frame = PlaceInCycle(cycle, current_.nextFrame, minFrame);
        if (frame < 0)
            return false;
        const auto at = static_cast<std::uint32_t>(frame);
        const std::size_t length = ChunkLengthAt(pacing_, total, current_.offset);
        if (!out.Write(at, data + current_.offset, length))
            return false;
        NoteWrite(cycle);
        current_.offset += length;
        // Spacing counts from where the chunk really went, so a late cycle never bunches up.
        current_.nextFrame = cycle.start + at + PacedFrames(pacing_, length, cycle.sampleRate);
        header.dwOffset.store(static_cast<DWORD>(current_.offset), std::memory_order_release);
        minFrame = at;
    }
    current_.allWritten = true;
    current_.lastChunkCycle = cycle.start;
    current_.lastChunkFrames = cycle.frames;
    return false;
}

}  // namespace zepo::midi::jack
