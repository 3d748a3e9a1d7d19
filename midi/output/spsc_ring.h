// A bounded single-producer single-consumer queue: the producer never waits on the
// consumer, and the consumer (which may be a real-time thread such as JACK's process
// callback) never locks, allocates or blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace zepo::midi {

template <typename T>
class SpscRing {
  public:
    // Holds `capacity` items; all storage is allocated here, never later.
    explicit SpscRing(std::size_t capacity) : capacity_(capacity + 1), slots_(new T[capacity + 1]) {}

    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer side: a push would succeed.
    bool HasRoom() {
        const std::size_t next = Next(tail_.load(std::memory_order_relaxed));
        // The consumer's index is read again only when the ring looks full: reading its cache
        // line at every push would pull it from the consumer's core each time.
        if (next == headSeen_)
            headSeen_ = head_.load(std::memory_order_acquire);
        return next != headSeen_;
    }

    // Producer side. False when full.
    bool TryPush(const T& item) {
        if (!HasRoom())
            return false;
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        slots_[tail] = item;
        tail_.store(Next(tail), std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest item, or null when empty. Valid until Pop.
    const T* Peek() const {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        // The producer's index is read again only when what it showed last is used up.
        if (head == tailSeen_) {
            tailSeen_ = tail_.load(std::memory_order_acquire);
            if (head == tailSeen_)
                return nullptr;
        }
        return &slots_[head];
    }

    // Consumer side: drops the item Peek returned.
    void Pop() { head_.store(Next(head_.load(std::memory_order_relaxed)), std::memory_order_release); }

    std::size_t Capacity() const { return capacity_ - 1; }

  private:
    std::size_t Next(std::size_t index) const { return index + 1 == capacity_ ? 0 : index + 1; }

    const std::size_t capacity_;
    std::unique_ptr<T[]> slots_;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::size_t headSeen_ = 0;          // producer only: head_ as last read
    mutable std::size_t tailSeen_ = 0;  // consumer only: tail_ as last read
};

}  // namespace zepo::midi
