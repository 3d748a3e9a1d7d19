/*
 * Feeds one handle's messages from a bounded queue to an EventSink on a thread of its own. The
 * producer subscribes the sink at the first message and pushes without mutex_; Run pops under
 * mutex_ and sends without it. After sending, the thread checks that the destination is still
 * there, and a loss is recorded once and empties the queue. Reset and Stop raise resets_, which a
 * long message in progress notices before its next chunk.
 */
#include "midi/alsa/handle_queue.h"

#include <algorithm>

#include "midi/alsa/events.h"
#include "midi/output/destination_texts.h"

namespace zepo::midi::alsa {
namespace {

// How long a Reset waits for a chunk being handed on to the sequencer.
constexpr auto kResetLimit = std::chrono::milliseconds(1000);

}  // namespace

// thread_ is the last member, so Run starts when everything it uses has been built.
HandleQueue::HandleQueue(std::unique_ptr<EventSink> sink, const Pacing& pacing, std::size_t capacity)
    : sink_(std::move(sink)), pacing_(pacing), queue_(capacity), thread_([this] { Run(); }) {}

// Does nothing more after Close, which has already joined the thread.
HandleQueue::~HandleQueue() {
    Stop();
}

void HandleQueue::Wake() {
    // Taken once, so a sender thread that just found the queue empty is waiting already.
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
}

// connected_ is read and set without a lock, so QueueShort and QueueLong must not run at the same
// time. A failed Connect leaves it false, and the next message tries again.
QueueResult HandleQueue::QueueShort(const ShortMessageBytes& wire) {
    if (!connected_) {
        if (const Failure refused = sink_->Connect())
            return QueueResult::Refused(refused);
        connected_ = true;
    }
    if (!queue_.TryPushShort(wire))
        return QueueResult::Full();
    Wake();
    return QueueResult::Taken();
}

QueueResult HandleQueue::QueueLong(MIDIHDR& header) {
    // At rate 0, 4096 bytes are accepted and 4097 refused.
    if (pacing_.bytesPerSecond == 0 && header.dwBufferLength > kUnpacedLongMessageLimit) {
        return QueueResult::Refused(
            {MMSYSERR_NOTSUPPORTED, "unpaced, the ALSA sequencer would drop everything past the device's " +
                                        std::to_string(kUnpacedLongMessageLimit) +
                                        "-byte buffer without a word; pace it (a rate above 0)"});
    }
    const bool soleWriter = NeedsSoleWriter(pacing_, header.dwBufferLength);
    // With a subscription in place, its loss is checked too. Without one there is nothing to lose
    // yet, so only the other writers matter, and they are checked before Connect.
    if (connected_) {
        if (const Failure hindrance = Hindrance(soleWriter, ""))
            return QueueResult::Refused(hindrance);
    } else {
        if (const Failure others = OtherWritersFailure(soleWriter, ""))
            return QueueResult::Refused(others);
        if (const Failure refused = sink_->Connect())
            return QueueResult::Refused(refused);
        connected_ = true;
    }
    // When full, the header has not been queued, but the subscription made above stays.
    if (!queue_.TryPushLong(header))
        return QueueResult::Full();
    Wake();
    return QueueResult::Taken();
}

bool HandleQueue::Drained() const {
    return queue_.Drained();
}

std::size_t HandleQueue::PendingLongBytes() const {
    return queue_.PendingLongBytes();
}

Failure HandleQueue::Lost() const {
    // The flag spares the usual case the lock; the lock is needed to copy the reason.
    if (!IsLost())
        return {};
    std::lock_guard lock(lostMutex_);
    return lost_;
}

// The first reason wins. It is written before the flag is released, so whoever sees the flag finds
// the reason filled in.
void HandleQueue::MarkLost(const Failure& why) {
    std::lock_guard lock(lostMutex_);
    if (IsLost())
        return;
    lost_ = why;
    isLost_.store(true, std::memory_order_release);
}

// Hands the text over once; a second call for the same header gets an empty string.
std::string HandleQueue::TakeFailureText(const MIDIHDR& header) {
    std::lock_guard lock(mutex_);
    const auto it = failureTexts_.find(&header);
    if (it == failureTexts_.end())
        return {};
    std::string text = std::move(it->second);
    failureTexts_.erase(it);
    return text;
}

Failure HandleQueue::Hindrance(bool soleWriter, const char* when) {
    // Loss comes first because it ends the whole link, whereas another writer fails just the one
    // message.
    if (std::string lost = sink_->LossOfDestination(when); !lost.empty())
        return {MMSYSERR_ERROR, std::move(lost)};
    return OtherWritersFailure(soleWriter, when);
}

Failure HandleQueue::OtherWritersFailure(bool soleWriter, const char* when) {
    if (!soleWriter)
        return {};
    const std::vector<std::string> others = sink_->OtherWriters();
    if (others.empty())
        return {};
    return {MMSYSERR_ALLOCATED, OtherWritersText(others, when)};
}

Failure HandleQueue::Reset() {
    {
        std::lock_guard lock(mutex_);
        // A counter instead of a flag: a transfer compares it with the value at its own start, so
        // messages queued after the Reset are unaffected and nothing has to be cleared.
        ++resets_;
        queue_.AbandonWaiting(kResetResult);
    }
    wake_.notify_all();
    // The message being handed on stops at its next chunk; wait for that.
    std::unique_lock lock(mutex_);
    // Giving up after a second does not cancel the reset: the transfer still stops before its next
    // chunk.
    if (!wake_.wait_for(lock, kResetLimit, [this] { return !busy_; }))
        return {MIDIERR_NOTREADY, "the ALSA sequencer kept the chunk being handed on"};
    return {};
}

void HandleQueue::Close() {
    // The thread uses sink_, so it must be joined before the sink is released.
    Stop();
    sink_.reset();
}

void HandleQueue::Stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        // stopping_ ends Run after the current item; the raised counter cuts that item short if it
        // is a long message in its pauses.
        stopping_ = true;
        ++resets_;
        queue_.AbandonWaiting(kResetResult);
    }
    wake_.notify_all();
    thread_.join();
}

void HandleQueue::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || queue_.Peek().has_value(); });
        if (stopping_)
            return;
        const QueueItem item = *queue_.Peek();
        queue_.Pop();
        // Set under the same lock as the Pop, so Reset cannot find an item that is neither queued
        // nor counted as busy.
        busy_ = true;
        if (item.header == nullptr) {
            lock.unlock();
            // After a loss, short messages are still taken off the queue but no longer sent.
            if (!IsLost()) {
                SendShort(item);
                if (std::string lost = sink_->LossOfDestination(""); !lost.empty())
                    MarkLost({MMSYSERR_ERROR, std::move(lost)});
            }
            lock.lock();
            queue_.FinishShort();
            if (IsLost())
                queue_.AbandonWaiting(MMSYSERR_ERROR);
        } else {
            SendLong(*item.header, lock);
        }
        busy_ = false;
        // Wakes a Reset that is waiting for busy_ to clear.
        wake_.notify_all();
    }
}

// A short message has no header to report through, so a failure to encode or send it ends here.
void HandleQueue::SendShort(const QueueItem& item) {
    snd_seq_event_t event;
    if (!EncodeShortEvent({item.bytes, item.size}, event))
        return;
    if (sink_->Output(event) >= 0)
        sink_->Drain();
}

// Called and returning with the lock held; sends and sleeps without it.
void HandleQueue::SendLong(MIDIHDR& header, std::unique_lock<std::mutex>& lock) {
    const std::uint64_t resetsAtStart = resets_;
    const auto* data = reinterpret_cast<const std::uint8_t*>(header.lpData);
    auto release = std::chrono::steady_clock::now();
    if (const Failure lost = Lost()) {
        // Stored before the header is finished, so an owner who sees it done can fetch the text.
        failureTexts_[&header] = lost.text;
        return queue_.FinishLong(header, lost.code);
    }
    const bool soleWriter = NeedsSoleWriter(pacing_, header.dwBufferLength);
    for (const SysExChunk& chunk : SysExSchedule(header.dwBufferLength, pacing_)) {
        // Release is the earliest time for this chunk. With 80 ms between chunks, a second chunk
        // due at 80 but sent at 100 puts the third at 180, not 160.
        release += chunk.delayBefore;
        // Woken early by a Reset or the end.
        wake_.wait_until(lock, release, [&] { return resets_ != resetsAtStart; });
        if (resets_ != resetsAtStart)
            return queue_.FinishLong(header, kResetResult);
        lock.unlock();
        snd_seq_event_t event;
        FillSysExEvent(event, data + chunk.offset, chunk.length);
        int error = sink_->Output(event);
        if (error >= 0)
            error = sink_->Drain();
        const auto sentAt = std::chrono::steady_clock::now();
        // The chunk reached the device only if our subscription still stood once it was out.
        const Failure hindrance = error < 0 ? Failure{} : Hindrance(soleWriter, " during the transfer");
        lock.lock();
        if (error < 0)
            return queue_.FinishLong(header, ResultForSequencerError(error));
        if (hindrance) {
            failureTexts_[&header] = hindrance.text;
            // Another writer fails this message alone; any other hindrance means the destination
            // is gone, so the waiting messages are given up as well.
            if (hindrance.code != MMSYSERR_ALLOCATED) {
                MarkLost(hindrance);
                queue_.AbandonWaiting(MMSYSERR_ERROR);
            }
            return queue_.FinishLong(header, hindrance.code);
        }
        header.dwOffset.store(static_cast<DWORD>(chunk.offset + chunk.length), std::memory_order_release);
        // Spacing counts from when the chunk really went, so a late one never bunches up.
        release = std::max(release, sentAt);
    }
    // Reached once the last chunk is out, even if a Reset arrived during it: the message went out
    // whole.
    queue_.FinishLong(header, MMSYSERR_NOERROR);
}

}  // namespace zepo::midi::alsa
