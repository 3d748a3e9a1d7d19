// What one open handle has queued, in the order it was sent: short messages and long
// messages, at most a fixed number of items. One producer at a time (the service, which
// makes a sender wait while it is full) and one consumer at a time (the backend's sender:
// a thread of its own, or a real-time callback, which may not lock). It counts what went in
// and what was finished, so the service can tell when everything queued has been handed on.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "midi/output/output_service.h"
#include "midi/output/short_message.h"
#include "midi/output/spsc_ring.h"

namespace zepo::midi {

// Room for several seconds of a fast stream of short messages between two looks of a
// consumer that is held up (a late JACK cycle, a busy sequencer).
inline constexpr std::size_t kHandleQueueCapacity = 4096;

// An item as the consumer sees it.
struct QueueItem {
    MIDIHDR* header = nullptr;  // null: a short message
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;
    // When it was sent, on the backend's own clock (JACK: the frame time); 0 where unused.
    std::uint32_t stamp = 0;
};

class BoundedQueue {
  public:
    // Holds `capacity` items; all storage is allocated here, never later.
    explicit BoundedQueue(std::size_t capacity);

    // ---- producer side ----
    // False when full (nothing changes).
    bool TryPushShort(const ShortMessageBytes& wire, std::uint32_t stamp = 0);
    bool TryPushLong(MIDIHDR& header, std::uint32_t stamp = 0);

    // ---- either side ----
    // Every item pushed so far has been finished: handed on, or abandoned.
    bool Drained() const;
    // Bytes of long messages pushed and not yet completed.
    std::size_t PendingLongBytes() const;

    // ---- consumer side ----
    // The oldest item still waiting, if any.
    std::optional<QueueItem> Peek() const;
    // Takes the item Peek gave out of the queue; the consumer then finishes it.
    void Pop();
    // A short message taken has been handed on (or dropped).
    void FinishShort();
    // A long message taken is over: its header is completed with `result`.
    void FinishLong(MIDIHDR& header, MMRESULT result);
    // Everything still waiting: long messages completed with `result`, short ones dropped.
    void AbandonWaiting(MMRESULT result);

  private:
    // An item as it is kept: eight bytes, so that a stream of short messages moves few cache
    // lines from the producer's core to the consumer's. A long message's slot carries only its
    // stamp (size kLongSlot); its header is the next one in `headers_`, in the same order.
    struct Slot {
        std::uint32_t stamp = 0;
        std::array<std::uint8_t, 3> bytes{};
        std::uint8_t size = 0;
    };
    static constexpr std::uint8_t kLongSlot = 0;

    SpscRing<Slot> ring_;
    // Never full: it holds at most one header for each slot of `ring_`.
    SpscRing<MIDIHDR*> headers_;
    // Each count has one writer at a time (the producer, the consumer) and a cache line of
    // its own, so that a stream of short messages does not bounce one line between them.
    alignas(64) std::atomic<std::uint64_t> pushed_{0};
    alignas(64) std::atomic<std::uint64_t> finished_{0};
    alignas(64) std::atomic<std::size_t> pendingLongBytes_{0};
};

}  // namespace zepo::midi
