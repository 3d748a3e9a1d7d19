/*
 * Sends one handle's messages in order on a thread of its own. Callers append under mutex_ and
 * wake the thread; Run takes one item at a time, marks itself busy and hands events to the sink
 * with the lock released. A queued header is completed either by SendLong or by AbandonQueued. New
 * work, resets and idle waits share one condition variable, hence notify_all throughout.
 */
#include "midi/alsa/handle_worker.h"

#include <algorithm>

#include "midi/alsa/alsa_events.h"

namespace zepo::midi::alsa {

// The result is stored before the flags, so whoever sees MHDR_DONE also sees the result. The owner
// may reuse the header from then on, so it must not be touched after this returns.
void CompleteHeader(MIDIHDR& header, MMRESULT result) {
    header.dwResult.store(result, std::memory_order_release);
    DWORD flags = header.dwFlags.load(std::memory_order_relaxed);
    // Swaps both bits in one step and keeps the others: PREPARED with INQUEUE becomes PREPARED
    // with DONE. A failed exchange reloads flags and tries again.
    while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~MHDR_INQUEUE) | MHDR_DONE,
                                                 std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

// The thread starts here, so the sink must be ready for use and must outlive the worker.
HandleWorker::HandleWorker(EventSink& sink, const Pacing& pacing)
    : sink_(sink), pacing_(pacing), thread_([this] { Run(); }) {}

// Queued items are abandoned and a long message in progress stops before its next chunk, so the
// join waits for one chunk at most.
HandleWorker::~HandleWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ++resets_;
        AbandonQueued();
    }
    wake_.notify_all();
    thread_.join();
}

void HandleWorker::QueueShort(const ShortMessageBytes& wire) {
    {
        std::lock_guard lock(mutex_);
        // A null header is what marks an item as short.
        queue_.push_back({nullptr, wire});
    }
    wake_.notify_all();
}

void HandleWorker::QueueLong(MIDIHDR& header) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({&header, {}});
    }
    wake_.notify_all();
}

void HandleWorker::Reset() {
    {
        std::lock_guard lock(mutex_);
        ++resets_;
        AbandonQueued();
    }
    wake_.notify_all();
    // The message being handed on stops at its next chunk; wait for that.
    std::unique_lock lock(mutex_);
    // Has no time limit: returns when the sink has given back the current event.
    wake_.wait(lock, [this] { return !busy_; });
}

// Returns false when the limit passes and drops nothing. An empty queue is not enough, because an
// item leaves it before it is sent.
bool HandleWorker::WaitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
}

bool HandleWorker::HasPendingLong() const {
    std::lock_guard lock(mutex_);
    // Holds for a short message in progress too.
    if (busy_)
        return true;  // conservatively: whatever is being handed on
    return std::any_of(queue_.begin(), queue_.end(), [](const Item& item) { return item.header != nullptr; });
}

// Call with mutex_ held. Long messages are completed with kResetResult; short ones vanish without
// notice.
void HandleWorker::AbandonQueued() {
    for (Item& item : queue_) {
        if (item.header != nullptr)
            CompleteHeader(*item.header, kResetResult);
    }
    queue_.clear();
}

void HandleWorker::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        const Item item = queue_.front();
        queue_.pop_front();
        // Set in the same locked step as the pop, so the item stays visible to Reset and
        // WaitUntilIdle.
        busy_ = true;
        if (item.header == nullptr) {
            lock.unlock();
            SendShort(item.wire);
            lock.lock();
        } else {
            SendLong(*item.header, lock);
        }
        busy_ = false;
        wake_.notify_all();
    }
}

void HandleWorker::SendShort(const ShortMessageBytes& wire) {
    snd_seq_event_t event;
    if (!EncodeShortEvent(wire, event))
        return;
    if (sink_.Output(event) >= 0)
        sink_.Drain();
}

// Called and returning with the lock held; sends and sleeps without it.
void HandleWorker::SendLong(MIDIHDR& header, std::unique_lock<std::mutex>& lock) {
    // Compared after each wait, so a Reset since the start stops this message but not later ones.
    const std::uint64_t resetsAtStart = resets_;
    const auto* data = reinterpret_cast<const std::uint8_t*>(header.lpData);
    auto release = std::chrono::steady_clock::now();
    for (const SysExChunk& chunk : SysExSchedule(header.dwBufferLength, pacing_)) {
        release += chunk.delayBefore;
        // Woken early by a Reset or the end.
        wake_.wait_until(lock, release, [&] { return resets_ != resetsAtStart; });
        if (resets_ != resetsAtStart)
            return CompleteHeader(header, kResetResult);
        lock.unlock();
        snd_seq_event_t event;
        FillSysExEvent(event, data + chunk.offset, chunk.length);
        int error = sink_.Output(event);
        if (error >= 0)
            error = sink_.Drain();
        const auto sentAt = std::chrono::steady_clock::now();
        lock.lock();
        if (error < 0)
            return CompleteHeader(header, ResultForSequencerError(error));
        // Shows progress to the owner: after chunks of 256 and 256 bytes it reads 512. A chunk
        // that failed is not counted.
        header.dwOffset.store(static_cast<DWORD>(chunk.offset + chunk.length), std::memory_order_release);
        // Spacing counts from when the chunk really went, so a late one never bunches up.
        release = std::max(release, sentAt);
    }
    CompleteHeader(header, MMSYSERR_NOERROR);
}

}  // namespace zepo::midi::alsa
