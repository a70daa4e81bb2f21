// The bus library under threads: publishers, requesters and subscribers at once, and
// callbacks that unsubscribe or close their own handle while others publish. Run under
// ThreadSanitizer too.
#include "bus_test_support.h"
#include "broker_record.h"
#include "client_handle.h"

#include <ptxtest/patience.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <thread>

namespace {

using bustest::Answers;
using bustest::Inbox;
using bustest::Mode;

class BusThreads : public bustest::BusTest, public ::testing::WithParamInterface<Mode> {
 protected:
  BusThreads() : BusTest(GetParam()) {}

  DWORD Publish(msgbus::BusHandle handle, const std::u16string& name, const std::u16string& payload) {
    const auto header = bustest::NewHeader();
    return table().publish(handle, header.data(), name.c_str(), u"Test", payload.c_str());
  }
};

TEST_P(BusThreads, ManyPublishersReachEverySubscriberInEachPublishersOrder) {
  constexpr int kPublishers = 4;
  constexpr int kEach = 300;
  std::vector<Inbox*> inboxes{&NewInbox(), &NewInbox(), &NewInbox()};
  const auto named = Open();
  const auto patterned = Open();
  ASSERT_NE(table().subscribe(named, inboxes[0], &Inbox::Deliver, u"Load.Test"), 0u);
  ASSERT_NE(table().subscribe(named, inboxes[1], &Inbox::Deliver, u"Load.Test"), 0u);
  ASSERT_NE(table().subscribeFilter(patterned, inboxes[2], &Inbox::Deliver, u"Load\\..*"), 0u);
  std::vector<msgbus::BusHandle> publishers;
  for (int p = 0; p < kPublishers; ++p) publishers.push_back(Open());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int p = 0; p < kPublishers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i)
        if (Publish(publishers[static_cast<std::size_t>(p)], u"Load.Test", {char16_t(u'A' + p), char16_t(1 + i)}) != 0)
          ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (const Inbox* inbox : inboxes) {
    ASSERT_TRUE(inbox->Await(kPublishers * kEach));
    std::map<char16_t, int> next;
    for (const auto& item : inbox->Items()) {
      ASSERT_EQ(item.payload.size(), 2u);
      EXPECT_EQ(item.payload[1], char16_t(1 + next[item.payload[0]]++));
    }
  }
}

TEST_P(BusThreads, RequestsFromManyThreadsAreEachAnsweredOnce) {
  ptxtest::BusReplier replier(table(), u"Turn", [](const std::u16string& payload) {
    return std::u16string(payload.rbegin(), payload.rend());
  });
  ASSERT_TRUE(replier.Subscribed());
  const auto handle = Open();
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  Answers& answers = NewAnswers();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto header = bustest::NewHeader();
        const std::u16string payload{char16_t(u'a' + t), char16_t(u'0' + i % 10)};
        table().request(handle, static_cast<ULONGLONG>(t * kEach + i), &answers, &Answers::Reply, header.data(), u"Turn",
                        u"", payload.c_str(), 60000);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(answers.Await(kThreads * kEach));
  const auto items = answers.Items();
  EXPECT_EQ(items.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& answer : items) {
    EXPECT_EQ(answer.status, msgbus::kSuccess);
    const auto t = static_cast<int>(answer.index / kEach);
    const auto i = static_cast<int>(answer.index % kEach);
    EXPECT_EQ(answer.payload, (std::u16string{char16_t(u'0' + i % 10), char16_t(u'a' + t)}));
  }
}

// Callbacks that unsubscribe themselves, or close their own handle, while publishers go
// on: nothing deadlocks, and nothing is delivered to what has gone.
TEST_P(BusThreads, CallbacksThatUnsubscribeOrCloseTheirOwnHandleWhileOthersPublishEndCleanly) {
  constexpr int kRounds = 20;
  const auto publisher = Open();
  std::atomic<bool> stop{false};
  std::thread publishing([&] {
    while (!stop) Publish(publisher, u"Churn", u"x");
  });
  for (int round = 0; round < kRounds; ++round) {
    msgbus::BusHandle own = nullptr;
    ASSERT_EQ(table().open(&own), msgbus::kSuccess);
    Inbox& leaving = NewInbox();
    Inbox& closing = NewInbox();
    std::atomic<DWORD> leavingId{0};  // 0 until subscribe has returned it
    std::atomic<bool> left{false};
    std::atomic<int> afterLeaving{0};
    std::atomic<bool> closed{false};
    leaving.during = [&](const bustest::Delivered&) {
      if (left)
        ++afterLeaving;
      else if (const DWORD id = leavingId.load(); id != 0 && !left.exchange(true))
        table().unsubscribe(own, id);
    };
    closing.during = [&](const bustest::Delivered&) {
      if (!closed.exchange(true)) table().close(own);
    };
    leavingId = table().subscribe(own, &leaving, &Inbox::Deliver, u"Churn");
    ASSERT_TRUE(ptxtest::Eventually([&] { return left.load(); }));
    ASSERT_NE(table().subscribeFilter(own, &closing, &Inbox::Deliver, u"Ch.*"), 0u);
    ASSERT_TRUE(closing.Await(1));
    EXPECT_EQ(afterLeaving.load(), 0);
    EXPECT_TRUE(closed.load());
  }
  stop = true;
  publishing.join();
}

// A handle's callback queue fills while its callback is busy: what the callbacks do then.
class BusThreadsFullQueue : public bustest::BusTest {
 protected:
  explicit BusThreadsFullQueue(Mode mode) : BusTest(mode) {}

  DWORD Publish(msgbus::BusHandle handle, const std::u16string& name, const std::u16string& payload) {
    const auto header = bustest::NewHeader();
    return table().publish(handle, header.data(), name.c_str(), u"Test", payload.c_str());
  }
  // Publishes `count` messages; true when the bus took each.
  bool PublishMany(msgbus::BusHandle handle, const std::u16string& name, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (Publish(handle, name, u"many") != msgbus::kSuccess) return false;
    return true;
  }

  // What a handle's queue holds, and more.
  static constexpr std::size_t kQueueHolds = msgbus::ClientHandle::kQueuedItems;
  static constexpr std::size_t kPastTheQueue = kQueueHolds + 16;
};

class BusThreadsFullQueueOfTheBroker : public BusThreadsFullQueue {
 protected:
  BusThreadsFullQueueOfTheBroker() : BusThreadsFullQueue(Mode::kBroker) {}
};

// The broker's answer to a subscription comes through the same reader as the deliveries
// before it: a callback that subscribes while its queue is full is answered, its
// connection stays, and every delivery arrives.
TEST_F(BusThreadsFullQueueOfTheBroker, ACallbackThatSubscribesWhileItsQueueIsFullIsAnsweredAndLosesNothing) {
  const auto publisher = Open();
  const auto own = Open();
  Inbox& flood = NewInbox();
  Inbox& later = NewInbox();
  std::promise<void> entered;
  std::promise<void> filled;
  std::shared_future<void> filledFuture = filled.get_future().share();
  std::atomic<bool> first{true};
  std::atomic<DWORD> subscribed{0};
  flood.during = [&](const bustest::Delivered&) {
    if (!first.exchange(false)) return;
    entered.set_value();
    filledFuture.wait_for(ptxtest::kPatience);
    subscribed = table().subscribe(own, &later, &Inbox::Deliver, u"Later");
  };
  ASSERT_NE(table().subscribe(own, &flood, &Inbox::Deliver, u"Flood"), 0u);
  ASSERT_EQ(Publish(publisher, u"Flood", u"first"), msgbus::kSuccess);
  ASSERT_EQ(entered.get_future().wait_for(ptxtest::kPatience), std::future_status::ready);
  ASSERT_TRUE(PublishMany(publisher, u"Flood", kPastTheQueue));
  // Answered once the broker has sent the handle every delivery before it.
  ASSERT_NE(table().subscribe(publisher, &NewInbox(), &Inbox::Deliver, u"Sync"), 0u);
  filled.set_value();
  ASSERT_TRUE(flood.Await(1 + kPastTheQueue));
  EXPECT_EQ(flood.Items().size(), 1 + kPastTheQueue);
  EXPECT_NE(subscribed.load(), 0u) << "the subscription made from the callback";
  ASSERT_EQ(Publish(publisher, u"Later", u"after"), msgbus::kSuccess);
  EXPECT_TRUE(later.Await(1));
}

// The broker is killed under handles that publish and receive: each link's reader
// connects anew on its own thread (taking the broker's new number of its handle there),
// and the messages flow again.
TEST_F(BusThreadsFullQueueOfTheBroker, HandlesWhoseBrokerIsKilledConnectAnewAndTalkAgain) {
  const auto publisher = Open();
  const auto own = Open();
  Inbox& notices = NewInbox();
  Inbox& after = NewInbox();
  ASSERT_NE(table().subscribeFilter(own, &notices, &Inbox::Deliver, u"MessageBus\\..*"), 0u);
  ASSERT_NE(table().subscribe(own, &after, &Inbox::Deliver, u"After"), 0u);
  const auto record = msgbus::ReadRecord();
  ASSERT_TRUE(record);
  ASSERT_EQ(::kill(static_cast<pid_t>(record->processId), SIGKILL), 0);
  ASSERT_TRUE(notices.Await(1));
  EXPECT_EQ(notices.Items()[0].name, msgbus::kReconnectedNotice);
  // The publisher's link may still be connecting anew: it publishes until one arrives.
  EXPECT_TRUE(ptxtest::Eventually(
      [&] { return Publish(publisher, u"After", u"again") == msgbus::kSuccess && !after.Items().empty(); }));
}

class BusThreadsFullQueueInProcess : public BusThreadsFullQueue {
 protected:
  BusThreadsFullQueueInProcess() : BusThreadsFullQueue(Mode::kInProcess) {}
};

// Two handles whose queues are full and whose callbacks publish to each other: neither
// waits for the other (each would wait for room that only the other's callback makes),
// and both messages arrive.
TEST_F(BusThreadsFullQueueInProcess, TwoHandlesWhoseCallbacksPublishToEachOtherWhileBothAreFullDoNotStall) {
  const auto publisher = Open();
  const msgbus::BusHandle ends[2] = {Open(), Open()};
  const std::u16string names[2] = {u"To.First", u"To.Second"};
  Inbox* inboxes[2] = {&NewInbox(), &NewInbox()};
  std::promise<void> filled;
  std::shared_future<void> filledFuture = filled.get_future().share();
  std::atomic<int> entered{0};
  for (int side = 0; side < 2; ++side) {
    auto first = std::make_shared<std::atomic<bool>>(true);
    inboxes[side]->during = [&, side, first](const bustest::Delivered&) {
      if (!first->exchange(false)) return;
      ++entered;
      filledFuture.wait_for(ptxtest::kPatience);
      Publish(ends[side], names[1 - side], u"answer");
    };
    ASSERT_NE(table().subscribe(ends[side], inboxes[side], &Inbox::Deliver, names[side].c_str()), 0u);
  }
  for (const auto& name : names) ASSERT_EQ(Publish(publisher, name, u"first"), msgbus::kSuccess);
  ASSERT_TRUE(ptxtest::Eventually([&] { return entered.load() == 2; }));
  // Each queue full: the callback took the first message on its own.
  for (const auto& name : names) ASSERT_TRUE(PublishMany(publisher, name, kQueueHolds));
  filled.set_value();
  for (Inbox* inbox : inboxes) {
    ASSERT_TRUE(inbox->Await(2 + kQueueHolds));
    EXPECT_EQ(inbox->Items().back().payload, u"answer");
  }
}

class BusThreadsFloodDuringACall : public BusThreadsFullQueue, public ::testing::WithParamInterface<Mode> {
 protected:
  BusThreadsFloodDuringACall() : BusThreadsFullQueue(GetParam()) {}
};

// Lets the callbacks that wait for it go, at the latest when the test ends.
class FloodTestRelease {
 public:
  ~FloodTestRelease() { Go(); }
  void Go() {
    if (!gone_.exchange(true)) promise_.set_value();
  }
  std::shared_future<void> Future() const { return future_; }

 private:
  std::atomic<bool> gone_{false};
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

std::size_t FloodTestCount(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A callback in a bus call does not take from its queue, which meanwhile takes what comes
// without waiting, but no more than twice its bound: a peer's flood beyond that is dropped
// for the handle and noted, nothing else is lost, and the reply to the callback's request,
// which comes behind the flood, still arrives.
TEST_P(BusThreadsFloodDuringACall, TheQueueOfACallbackInABusCallHoldsTwiceItsBoundAndDropsTheRestWithANote) {
  constexpr std::size_t kHeldOpenHolds = 2 * kQueueHolds;
  constexpr std::size_t kBeyond = 16;
  std::optional<ptxtest::BusReplier> replier;  // its callback let go before it closes
  FloodTestRelease release;
  replier.emplace(table(), u"Turn", [go = release.Future()](const std::u16string& payload) {
    go.wait_for(ptxtest::kPatience);
    return std::u16string(payload.rbegin(), payload.rend());
  });
  ASSERT_TRUE(replier->Subscribed());
  const auto publisher = Open();
  const auto busy = Open();
  const auto own = Open();
  Inbox& held = NewInbox();
  std::promise<void> holding;
  held.during = [&holding, go = release.Future()](const bustest::Delivered&) {
    holding.set_value();
    go.wait_for(ptxtest::kPatience);
  };
  const DWORD heldSubscription = table().subscribe(busy, &held, &Inbox::Deliver, u"Hold");
  ASSERT_NE(heldSubscription, 0u);
  ASSERT_EQ(Publish(publisher, u"Hold", u"hold"), msgbus::kSuccess);
  ASSERT_EQ(holding.get_future().wait_for(ptxtest::kPatience), std::future_status::ready);

  // The first delivery asks, then waits in a bus call (for the busy handle's delivery).
  Inbox& flood = NewInbox();
  Answers& answers = NewAnswers();
  std::atomic<bool> first{true};
  std::atomic<DWORD> asked{~DWORD{0}};
  std::promise<void> inCall;
  std::promise<void> outOfCall;
  flood.during = [&](const bustest::Delivered&) {
    if (!first.exchange(false)) return;
    const auto header = bustest::NewHeader();
    asked = table().request(own, 7, &answers, &Answers::Reply, header.data(), u"Turn", u"", u"ab", 60000);
    inCall.set_value();
    table().unsubscribe(busy, heldSubscription);
    outOfCall.set_value();
  };
  ASSERT_NE(table().subscribe(own, &flood, &Inbox::Deliver, u"Flood"), 0u);
  ASSERT_EQ(Publish(publisher, u"Flood", u"first"), msgbus::kSuccess);
  ASSERT_EQ(inCall.get_future().wait_for(ptxtest::kPatience), std::future_status::ready);
  ASSERT_EQ(asked.load(), msgbus::kSuccess);

  ASSERT_TRUE(PublishMany(publisher, u"Flood", kHeldOpenHolds + kBeyond));
  const std::string dropped =
      ": no room for a delivery of \"Flood\" in its callback queues within twice their bound while a callback of "
      "the handle is in a bus call (queued: deliveries 8192 (";
  EXPECT_TRUE(ptxtest::Eventually([&] { return FloodTestCount(bustest::SystemLog(), dropped) == kBeyond; }))
      << bustest::SystemLog();
  EXPECT_EQ(answers.Items().size(), 0u) << "the replier waits";

  release.Go();
  ASSERT_TRUE(answers.Await(1));
  EXPECT_EQ(answers.Items()[0].status, msgbus::kSuccess);
  EXPECT_EQ(answers.Items()[0].payload, u"ba");
  // Out of its call, the callback's queue is bounded as before: what comes waits for room.
  ASSERT_EQ(outOfCall.get_future().wait_for(ptxtest::kPatience), std::future_status::ready);
  ASSERT_EQ(Publish(publisher, u"Flood", u"last"), msgbus::kSuccess);
  ASSERT_TRUE(flood.Await(1 + kHeldOpenHolds + 1)) << flood.Items().size();
  const auto items = flood.Items();
  EXPECT_EQ(items.size(), 1 + kHeldOpenHolds + 1);
  EXPECT_EQ(items.back().payload, u"last");
  const std::string log = bustest::SystemLog();
  EXPECT_EQ(FloodTestCount(log, "no room for a"), kBeyond) << log;
  EXPECT_EQ(log.find("made anew"), std::string::npos) << "the connection stayed";
}

INSTANTIATE_TEST_SUITE_P(Modes, BusThreadsFloodDuringACall, ::testing::Values(Mode::kInProcess, Mode::kBroker),
                         [](const auto& info) { return info.param == Mode::kInProcess ? "InProcess" : "Broker"; });

INSTANTIATE_TEST_SUITE_P(Modes, BusThreads, ::testing::Values(Mode::kInProcess, Mode::kBroker),
                         [](const auto& info) { return info.param == Mode::kInProcess ? "InProcess" : "Broker"; });

}  // namespace
