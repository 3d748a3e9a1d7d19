// One open handle's queue: short and long messages in one order, a fixed number of items of
// either kind, and counts that tell when everything was handed on.
#include "midi/output/bounded_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "midi/output/transport.h"

namespace zepo::midi {
namespace {

// Status and velocity are fixed, so the key alone tells one test note from another.
ShortMessageBytes Note(std::uint8_t key) {
    return {{0x90, key, 0x40}, 3};
}

TEST(BoundedQueue, GivesShortAndLongMessagesBackInTheirOrderWithTheirStamps) {
    BoundedQueue queue(4);
    MIDIHDR first;
    first.dwBufferLength = 10;
    MIDIHDR second;
    second.dwBufferLength = 20;
    ASSERT_TRUE(queue.TryPushShort(Note(60), 7));
    ASSERT_TRUE(queue.TryPushLong(first, 8));
    ASSERT_TRUE(queue.TryPushLong(second, 9));
    ASSERT_TRUE(queue.TryPushShort({{0xC0, 0x05, 0}, 2}, 10));
    // Only dwBufferLength of the long messages counts here: 10 + 20 = 30, and the short message
    // already queued adds nothing.
    EXPECT_EQ(queue.PendingLongBytes(), 30u);

    std::optional<QueueItem> item = queue.Peek();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->header, nullptr);
    EXPECT_EQ(item->bytes, (std::array<std::uint8_t, 3>{0x90, 60, 0x40}));
    EXPECT_EQ(item->size, 3);
    EXPECT_EQ(item->stamp, 7u);
    // Each item is peeked, popped and then finished. The finish call must match the kind, because
    // FinishLong also gives the caller's header its result.
    queue.Pop();
    queue.FinishShort();
    for (MIDIHDR* header : {&first, &second}) {
        item = queue.Peek();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->header, header);
        queue.Pop();
        queue.FinishLong(*header, MMSYSERR_NOERROR);
    }
    EXPECT_EQ(queue.PendingLongBytes(), 0u);
    item = queue.Peek();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->size, 2);
    EXPECT_EQ(item->stamp, 10u);
    EXPECT_FALSE(queue.Drained());
    queue.Pop();
    queue.FinishShort();
    EXPECT_TRUE(queue.Drained());
    EXPECT_FALSE(queue.Peek());
}

// A long message is kept in two places; the limit still counts it as one item.
TEST(BoundedQueue, HoldsItsCapacityInItemsOfEitherKindAndRefusesWithoutChangingAnything) {
    // Both orders are tried because a long message takes a place in two stores, and the limit of
    // two items must hold whichever kind came first.
    for (const bool longFirst : {false, true}) {
        BoundedQueue queue(2);
        MIDIHDR header;
        header.dwBufferLength = 5;
        if (longFirst) {
            ASSERT_TRUE(queue.TryPushLong(header));
            ASSERT_TRUE(queue.TryPushShort(Note(1)));
        } else {
            ASSERT_TRUE(queue.TryPushShort(Note(1)));
            ASSERT_TRUE(queue.TryPushLong(header));
        }
        MIDIHDR refused;
        refused.dwBufferLength = 7;
        EXPECT_FALSE(queue.TryPushLong(refused));
        EXPECT_FALSE(queue.TryPushShort(Note(2)));
        EXPECT_EQ(queue.PendingLongBytes(), 5u);
        // Both waiting items are given up at once: the long one gets the result passed in and
        // MHDR_DONE, and the short one stops counting too, or Drained would stay false.
        queue.AbandonWaiting(kResetResult);
        EXPECT_TRUE(queue.Drained());
        EXPECT_EQ(header.dwResult.load(), kResetResult);
        EXPECT_NE(header.dwFlags.load() & MHDR_DONE, 0u);
        EXPECT_EQ(queue.PendingLongBytes(), 0u);
        // Room again, many times over: the two places wrap around together.
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(queue.TryPushLong(refused));
            ASSERT_EQ(queue.Peek()->header, &refused);
            queue.Pop();
            queue.FinishLong(refused, MMSYSERR_NOERROR);
        }
    }
}

// One thread pushes and this one pops. With 64 places for 100000 items the producer can run into a
// full queue and the consumer into an empty one.
TEST(BoundedQueue, HandsEveryItemOverInOrderFromOneThreadToAnother) {
    BoundedQueue queue(64);
    constexpr std::uint32_t kCount = 100000;
    // Every hundredth item is long, so item 300 uses headers[3]. The vector gets its full size up
    // front because the queue is handed the addresses of its elements.
    std::vector<MIDIHDR> headers(kCount / 100);
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kCount; ++i) {
            const bool isLong = i % 100 == 0;
            // A refused push is repeated with the same stamp, so a refusal that left something
            // behind would show up as a doubled item.
            while (!(isLong ? queue.TryPushLong(headers[i / 100], i) : queue.TryPushShort(Note(1), i)))
                std::this_thread::yield();
        }
    });
    std::uint32_t expected = 0;
    bool inOrder = true;
    while (expected < kCount) {
        const std::optional<QueueItem> item = queue.Peek();
        if (!item)
            continue;
        const bool isLong = expected % 100 == 0;
        // A mismatch is only noted, not asserted: leaving the loop early would destroy a thread
        // that is still joinable, which ends the whole program.
        inOrder &= item->stamp == expected && (item->header == (isLong ? &headers[expected / 100] : nullptr));
        queue.Pop();
        if (isLong)
            queue.FinishLong(*item->header, MMSYSERR_NOERROR);
        else
            queue.FinishShort();
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(queue.Drained());
}

}  // namespace
}  // namespace zepo::midi
