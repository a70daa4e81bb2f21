/*
 * Exercises a first-in first-out queue of pointer pairs, an item and a user value. The fixture
 * creates a queue and expects destroy to succeed; Count reads the length. The tests check push
 * order, popping an empty queue, refusal of a null queue, and hand-off between producer and
 * consumer threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "reputation/sdk/containers/drel_queue.h"
#include "reputation/sdk/tests/sample_data.h"

namespace {

using sdktest::Tag;

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Drel_QueueCreate(&queue_), 1); }
  void TearDown() override { EXPECT_EQ(Drel_QueueDestroy(queue_), 1); }

  uint32_t Count() {
    // Seeded with 99 so a count call that writes nothing is not taken for a real count.
    uint32_t count = 99;
    EXPECT_EQ(Drel_QueueCount(queue_, &count), 1);
    return count;
  }

  Drel_Queue* queue_ = nullptr;
};

}  // namespace

TEST_F(QueueTest, PopsInPushOrderThenEmptyPairs) {
  for (std::intptr_t i = 1; i <= 3; ++i) ASSERT_EQ(Drel_QueuePush(queue_, Tag('a' + i - 1), Tag(i)), 1);
  EXPECT_EQ(Count(), 3u);
  for (std::intptr_t i = 1; i <= 3; ++i) {
    void* item = nullptr;
    void* user = nullptr;
    ASSERT_EQ(Drel_QueuePop(queue_, &item, &user), 1);
    EXPECT_EQ(item, Tag('a' + i - 1));
    EXPECT_EQ(user, Tag(i));
  }
  void* item = Tag(7);
  void* user = Tag(7);
  // Popping an empty queue still returns 1; emptiness shows only as a null item and a null user.
  EXPECT_EQ(Drel_QueuePop(queue_, &item, &user), 1);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(Count(), 0u);

  // Emptied and used again.
  ASSERT_EQ(Drel_QueuePush(queue_, Tag(10), nullptr), 1);
  ASSERT_EQ(Drel_QueuePush(queue_, Tag(11), nullptr), 1);
  // A null user output is accepted, and only the item is read.
  ASSERT_EQ(Drel_QueuePop(queue_, &item, nullptr), 1);
  EXPECT_EQ(item, Tag(10));
  EXPECT_EQ(Count(), 1u);
}

TEST(Queue, InvalidQueuesAreRefused) {
  uint32_t count = 0;
  EXPECT_EQ(Drel_QueueCreate(nullptr), 0);
  EXPECT_EQ(Drel_QueuePush(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Drel_QueuePop(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Drel_QueueCount(nullptr, &count), 0);
  EXPECT_EQ(Drel_QueueDestroy(nullptr), 0);
}

// Producers and consumers hand items over; each item arrives exactly once.
TEST(QueueThreads, ItemsPassBetweenThreadsOnce) {
  Drel_Queue* queue = nullptr;
  ASSERT_EQ(Drel_QueueCreate(&queue), 1);
  constexpr int kProducers = 3;
  constexpr int kItems = 2000;
  std::vector<std::atomic<int>> seen(kProducers * kItems);
  std::atomic<int> received{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      // Item numbers start at 1, so no pushed item is null, which consumers would take for an
      // empty pop; producer 2, item 5 pushes Tag(4006).
      for (int i = 0; i < kItems; ++i) Drel_QueuePush(queue, Tag(p * kItems + i + 1), nullptr);
    });
  for (int c = 0; c < 2; ++c)
    threads.emplace_back([&] {
      while (received.load() < kProducers * kItems) {
        void* item = nullptr;
        Drel_QueuePop(queue, &item, nullptr);
        if (item == nullptr) {
          std::this_thread::yield();
          continue;
        }
        // Undoes the offset of 1: Tag(4006) counts in slot 4005.
        seen[static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(item) - 1)]++;
        received++;
      }
    });
  for (auto& t : threads) t.join();
  // Each slot counted exactly once shows that no item was lost or handed out twice.
  for (const auto& s : seen) ASSERT_EQ(s.load(), 1);
  EXPECT_EQ(Drel_QueueDestroy(queue), 1);
}
