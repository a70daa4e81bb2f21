// A callback thread's queue holds a bounded number of items and bytes: a thread that adds
// to a full queue waits for room until its deadline, and a stop ends the wait.
#include "call_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Queue = msgbus::CallQueue<int>;
using Pushed = Queue::Pushed;

std::chrono::steady_clock::time_point QueueTestSoon() { return std::chrono::steady_clock::now() + 20ms; }
std::chrono::steady_clock::time_point QueueTestLater() { return std::chrono::steady_clock::now() + 60s; }

TEST(BusCallQueue, AFullQueueTakesNothingMoreByItemsOrByBytesUntilItIsTaken) {
  const struct {
    const char* what;
    std::size_t firstBytes;
    std::size_t nextBytes;
  } cases[] = {
      {"items", 0, 0},
      {"bytes", 900, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Queue queue(3, 1000);
    ASSERT_EQ(queue.PushWithin(1, c.firstBytes, QueueTestSoon()), Pushed::kQueued);
    if (c.nextBytes == 0) {
      ASSERT_EQ(queue.PushWithin(2, 0, QueueTestSoon()), Pushed::kQueued);
      ASSERT_EQ(queue.PushWithin(3, 0, QueueTestSoon()), Pushed::kQueued);
    }
    EXPECT_EQ(queue.PushWithin(4, c.nextBytes, QueueTestSoon()), Pushed::kFull);
    EXPECT_TRUE(queue.Push(5, c.nextBytes)) << "the owner's own pushes go past the bound";
    const auto taken = queue.Take(std::nullopt);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->back(), 5);
    EXPECT_EQ(queue.PushWithin(6, c.nextBytes, QueueTestSoon()), Pushed::kQueued) << "room once taken";
  }
}

TEST(BusCallQueue, AnItemLargerThanTheBoundGoesIntoAnEmptyQueue) {
  Queue queue(3, 1000);
  EXPECT_EQ(queue.PushWithin(1, 5000, QueueTestSoon()), Pushed::kQueued);
  EXPECT_EQ(queue.PushWithin(2, 1, QueueTestSoon()), Pushed::kFull);
}

TEST(BusCallQueue, AWaitingPushGoesOnceTheItemsAreTakenAndEndsWhenTheQueueStops) {
  Queue queue(1, 1000);
  ASSERT_EQ(queue.PushWithin(1, 0, QueueTestSoon()), Pushed::kQueued);
  auto waiting = std::async(std::launch::async, [&] { return queue.PushWithin(2, 0, QueueTestLater()); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "it waits for room";
  const auto first = queue.Take(std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::vector<int>{1});
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), Pushed::kQueued);

  auto stopped = std::async(std::launch::async, [&] { return queue.PushWithin(3, 0, QueueTestLater()); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  queue.Stop();
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), Pushed::kStopped);
  EXPECT_FALSE(queue.Push(4));
  EXPECT_FALSE(queue.Take(std::nullopt));
}

// A queue held open (its taker is in a call that may wait for the pusher) takes pushes at
// once past its bound, and lets one that waits for room go on; closed again, it waits.
TEST(BusCallQueue, AQueueHeldOpenTakesPushesAtOnceUntilItIsLetGo) {
  Queue queue(3, 1000);
  ASSERT_EQ(queue.PushWithin(1, 0, QueueTestSoon()), Pushed::kQueued);
  ASSERT_EQ(queue.PushWithin(2, 900, QueueTestSoon()), Pushed::kQueued);
  auto waiting = std::async(std::launch::async, [&] { return queue.PushWithin(3, 200, QueueTestLater()); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "full: it waits for room";
  queue.HoldOpen();
  queue.HoldOpen();
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), Pushed::kQueued);
  EXPECT_EQ(queue.PushWithin(4, 800, QueueTestSoon()), Pushed::kQueued);
  queue.EndHoldOpen();
  EXPECT_EQ(queue.PushWithin(5, 0, QueueTestSoon()), Pushed::kQueued) << "still held by one";
  queue.EndHoldOpen();
  EXPECT_EQ(queue.PushWithin(6, 0, QueueTestSoon()), Pushed::kFull);
  const auto taken = queue.Take(std::nullopt);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, (std::vector<int>{1, 2, 3, 4, 5}));
}

// Held open, a queue takes up to twice its bound; what comes beyond is refused at once
// (the pusher does not wait, nor is the queue's memory unbounded), until it is taken.
TEST(BusCallQueue, AQueueHeldOpenRefusesAtOnceWhatGoesBeyondTwiceItsBound) {
  const struct {
    const char* what;
    std::size_t bytesEach;
    int fits;  // pushes that fit twice the bound
  } cases[] = {
      {"items", 0, 6},
      {"bytes", 700, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Queue queue(3, 1000);
    queue.HoldOpen();
    for (int i = 0; i < c.fits; ++i) ASSERT_EQ(queue.PushWithin(i, c.bytesEach, QueueTestLater()), Pushed::kQueued) << i;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.PushWithin(99, c.bytesEach, QueueTestLater()), Pushed::kOverflow);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s) << "refused at once, not at the deadline";
    EXPECT_EQ(queue.Queued().items, static_cast<std::size_t>(c.fits));
    ASSERT_TRUE(queue.Take(std::nullopt));
    EXPECT_EQ(queue.PushWithin(100, 5000, QueueTestSoon()), Pushed::kQueued) << "any item goes into an empty queue";
    queue.EndHoldOpen();
  }
}

}  // namespace
