// The client under threads, in both modes: a subscriber that unsubscribes itself inside
// its delivery while others publish, requests from several threads at once, and a client
// destroyed while its replies arrive. Run under ThreadSanitizer too.
#include "client_bus_fixture.h"

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using clienttest::ClientBusTest;
using clienttest::Mode;
using clienttest::Received;

class ClientThreads : public ClientBusTest, public ::testing::WithParamInterface<Mode> {
 protected:
  ClientThreads() : ClientBusTest(GetParam()) {}
};

// A publisher thread keeps "Busy" deliveries flowing while each of ten rounds subscribes again and
// unsubscribes from inside the callback. A deadlock would leave the promise unset past kPatience.
TEST_P(ClientThreads, ASubscriberThatUnsubscribesItselfInsideItsDeliveryDoesNotDeadlock) {
  const auto client = Client();
  const auto publisher = Client();
  std::atomic<bool> stop{false};
  std::thread publishing([&] {
    while (!stop) publisher->publish(Tavin::createMessage(u"Busy", u"Test", u""));
  });
  for (int round = 0; round < 10; ++round) {
    std::promise<DWORD> unsubscribed;
    std::atomic<bool> once{false};
    ASSERT_EQ(client->subscribeSimple(u"Busy",
                                      [&](std::shared_ptr<Tavin::Message>) {
                                        // exchange lets only the first delivery unsubscribe and
                                        // set the promise. Deliveries already under way would
                                        // otherwise call set_value a second time, which throws.
                                        if (!once.exchange(true)) unsubscribed.set_value(client->unsubscribe(u"Busy"));
                                        return DWORD{0};
                                      }),
              0u);
    auto result = unsubscribed.get_future();
    ASSERT_EQ(result.wait_for(ptxtest::kPatience), std::future_status::ready) << "round " << round;
    EXPECT_EQ(result.get(), 0u);
  }
  stop = true;
  publishing.join();
}

// Four threads each send 50 requests. The replier doubles the payload, so a reply handed to the
// wrong waiter shows up in `wrong`.
TEST_P(ClientThreads, RequestsFromSeveralThreadsAreEachAnsweredWithTheirOwnReply) {
  ptxtest::BusLibrary bus(LibraryPath());
  ASSERT_NE(bus.table(), nullptr);
  ptxtest::BusReplier replier(*bus.table(), u"Double", [](const std::u16string& payload) { return payload + payload; });
  const auto client = Client();
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The first character is the thread's letter and the second is i % 26, so thread 1 at i =
        // 27 sends "bB". Payloads differ between threads but repeat within a thread every 26
        // requests.
        const std::u16string payload{char16_t(u'a' + t), char16_t(u'A' + i % 26)};
        std::shared_ptr<Tavin::Reply> reply;
        if (client->request(Tavin::createMessage(u"Double", u"Test", payload), reply, 60000) != 0 ||
            reply->getStatus() != 0 || reply->getMessage()->payload() != payload + payload)
          ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(replier.Answered(), static_cast<std::size_t>(kThreads * kEach));
}

// Fifty requests are pending while two threads wait on them. Destroying the client must leave
// every reply with 0 (answered) or 3 (invalid), and 50 counted shows that none hung or ended
// otherwise.
TEST_P(ClientThreads, AClientDestroyedWhileItsRepliesArriveLeavesEveryWaiterAnAnswer) {
  ptxtest::BusLibrary bus(LibraryPath());
  ASSERT_NE(bus.table(), nullptr);
  ptxtest::BusReplier replier(*bus.table(), u"Echo", [](const std::u16string& payload) { return payload; });
  auto client = Client();
  std::vector<std::shared_ptr<Tavin::Reply>> replies(50);
  for (auto& reply : replies) ASSERT_EQ(client->request(Tavin::createMessage(u"Echo", u"Test", u"x"), reply, 60000), 0u);
  std::atomic<int> answered{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < 2; ++w) {
    waiters.emplace_back([&, w] {
      // Waiter 0 takes the even indexes and waiter 1 the odd ones, so each reply is awaited once.
      for (std::size_t i = static_cast<std::size_t>(w); i < replies.size(); i += 2) {
        const DWORD status = replies[i]->getStatus();
        if (status == 0 || status == 3) ++answered;
      }
    });
  }
  client.reset();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(answered.load(), 50);
}

INSTANTIATE_TEST_SUITE_P(Modes, ClientThreads, ::testing::Values(Mode::kInProcess, Mode::kBroker),
                         clienttest::ModeName);

}  // namespace
