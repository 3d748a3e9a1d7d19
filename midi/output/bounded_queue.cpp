#include "midi/output/bounded_queue.h"

#include "midi/output/records.h"

namespace zepo::midi {

BoundedQueue::BoundedQueue(std::size_t capacity) : ring_(capacity) {}

bool BoundedQueue::TryPushShort(const ShortMessageBytes& wire, std::uint32_t stamp) {
    QueueItem item;
    item.bytes = wire.bytes;
    item.size = static_cast<std::uint8_t>(wire.size);
    item.stamp = stamp;
    if (!ring_.TryPush(item))
        return false;
    pushed_.store(pushed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
}

bool BoundedQueue::TryPushLong(MIDIHDR& header, std::uint32_t stamp) {
    QueueItem item;
    item.header = &header;
    item.stamp = stamp;
    // Counted before the consumer can see it, so the count never runs below zero.
    pendingLongBytes_.fetch_add(header.dwBufferLength, std::memory_order_relaxed);
    if (!ring_.TryPush(item)) {
        pendingLongBytes_.fetch_sub(header.dwBufferLength, std::memory_order_relaxed);
        return false;
    }
    pushed_.store(pushed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
}

bool BoundedQueue::Drained() const {
    return finished_.load(std::memory_order_acquire) == pushed_.load(std::memory_order_acquire);
}

std::size_t BoundedQueue::PendingLongBytes() const {
    return pendingLongBytes_.load(std::memory_order_relaxed);
}

const QueueItem* BoundedQueue::Peek() const {
    return ring_.Peek();
}

void BoundedQueue::Pop() {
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
    finished_.store(finished_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void BoundedQueue::AbandonWaiting(MMRESULT result) {
    while (const QueueItem* item = ring_.Peek()) {
        MIDIHDR* header = item->header;
        ring_.Pop();
        if (header == nullptr)
            FinishShort();
        else
            FinishLong(*header, result);
    }
}

}  // namespace zepo::midi
