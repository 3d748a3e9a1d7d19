/*
 * Keeps short and long messages in one order by giving each a slot in `ring_`, with the headers of
 * long ones following in `headers_`. The consumer calls Peek, then Pop, then the matching Finish
 * method. Popping alone does not drain the queue: Drained compares the pushed count with the
 * finished one.
 */
#include "midi/output/bounded_queue.h"

#include "midi/output/records.h"

namespace zepo::midi {

BoundedQueue::BoundedQueue(std::size_t capacity) : ring_(capacity), headers_(capacity) {}

bool BoundedQueue::TryPushShort(const ShortMessageBytes& wire, std::uint32_t stamp) {
    if (!ring_.TryPush(Slot{stamp, wire.bytes, static_cast<std::uint8_t>(wire.size)}))
        return false;
    // A plain load and store suffice because only the producer writes this count.
    pushed_.store(pushed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
}

bool BoundedQueue::TryPushLong(MIDIHDR& header, std::uint32_t stamp) {
    // Tested up front so that a full queue leaves the byte count and both rings unchanged.
    if (!ring_.HasRoom())
        return false;
    // Counted before the consumer can see it, so the count never runs below zero.
    pendingLongBytes_.fetch_add(header.dwBufferLength, std::memory_order_relaxed);
    headers_.TryPush(&header);
    ring_.TryPush(Slot{stamp, {}, kLongSlot});
    pushed_.store(pushed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
}

bool BoundedQueue::Drained() const {
    return finished_.load(std::memory_order_acquire) == pushed_.load(std::memory_order_acquire);
}

std::size_t BoundedQueue::PendingLongBytes() const {
    return pendingLongBytes_.load(std::memory_order_relaxed);
}

std::optional<QueueItem> BoundedQueue::Peek() const {
    const Slot* slot = ring_.Peek();
    if (slot == nullptr)
        return std::nullopt;
    // Size 0 marks a long message, so a short one must be pushed with at least one byte.
    if (slot->size != kLongSlot)
        return QueueItem{nullptr, slot->bytes, slot->size, slot->stamp};
    // The header went in before the slot, so it is there.
    return QueueItem{*headers_.Peek(), {}, 0, slot->stamp};
}

void BoundedQueue::Pop() {
    // Needs a waiting item, as Peek's result is not tested for null. The size is read before the
    // slot is given back to the producer.
    if (ring_.Peek()->size == kLongSlot)
        headers_.Pop();
    ring_.Pop();
}

void BoundedQueue::FinishShort() {
    finished_.store(finished_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void BoundedQueue::FinishLong(MIDIHDR& header, MMRESULT result) {
    // No longer pending before it is done: whoever saw it done and closes finds nothing
    // pending.
    pendingLongBytes_.fetch_sub(header.dwBufferLength, std::memory_order_relaxed);
    CompleteHeader(header, result);
    // Counted last, so once Drained sees it the header is already completed.
    finished_.store(finished_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void BoundedQueue::AbandonWaiting(MMRESULT result) {
    while (const std::optional<QueueItem> item = Peek()) {
        MIDIHDR* header = item->header;
        Pop();
        if (header == nullptr)
            FinishShort();
        else
            FinishLong(*header, result);
    }
}

}  // namespace zepo::midi
