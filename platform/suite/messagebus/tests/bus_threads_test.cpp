// The bus library under threads: publishers, requesters and subscribers at once, and
// callbacks that unsubscribe or close their own handle while others publish. Run under
// ThreadSanitizer too.
#include "bus_test_support.h"

#include <ptxtest/patience.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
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

INSTANTIATE_TEST_SUITE_P(Modes, BusThreads, ::testing::Values(Mode::kInProcess, Mode::kBroker),
                         [](const auto& info) { return info.param == Mode::kInProcess ? "InProcess" : "Broker"; });

}  // namespace
