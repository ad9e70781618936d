// The lock-free queue between the UI thread and the audio thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "platform/audio/spsc_queue.h"

namespace humtone::audio {
namespace {

TEST(SpscQueue, RefusesWhenFullAndWrapsAround) {
    SpscQueue<int, 4> q;
    EXPECT_EQ(q.front(), nullptr);
    for (int round = 0; round < 3; ++round) {  // several laps around the ring
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.push(round * 10 + i));
        EXPECT_FALSE(q.push(99));
        EXPECT_EQ(q.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            ASSERT_NE(q.front(), nullptr);
            EXPECT_EQ(*q.front(), round * 10 + i);
            q.pop();
        }
        EXPECT_EQ(q.front(), nullptr);
    }
}

// One producer and one consumer at full speed: every item arrives once, in order, intact.
TEST(SpscQueue, TwoThreadsKeepOrder) {
    struct Item {
        std::uint64_t sequence;
        std::uint64_t check;
    };
    SpscQueue<Item, 64> q;
    constexpr std::uint64_t kCount = 2'000'000;
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < kCount;) {
            if (q.push({i, ~i})) ++i;
        }
    });
    std::uint64_t expected = 0;
    bool intact = true;
    while (expected < kCount) {
        const Item* item = q.front();
        if (item == nullptr) continue;
        intact = intact && item->sequence == expected && item->check == ~expected;
        q.pop();
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(q.front(), nullptr);
}

}  // namespace
}  // namespace humtone::audio
