// Events logged from several threads while the auto-transmit thread sends them (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>
#include <ptxtest/fake_clock.h>
#include <ptxtest/patience.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "reputation/libfeedback/tests/feedback_fixture.h"
#include "reputation/libfeedback/feedback.h"

namespace feedbacktest {
namespace {

using namespace std::chrono_literals;

class FeedbackThreads : public FeedbackTest {};

TEST_F(FeedbackThreads, EventsLoggedFromEightThreadsWhileTheThreadSendsArriveOnceEach) {
  constexpr int kThreads = 8;
  constexpr int kEvents = 400;
  // The pump lets the thread's pauses pass at once, and with them a closing connection's wait
  // for the server to read everything: without tickets after the handshake there is nothing
  // for it to read away that could arrive too late and reset the connection.
  FeedbackServer server(ServerBehaviour::kReceive, nullptr, 0);
  ASSERT_NO_FATAL_FAILURE(ConfigureFor(server, {.storeSize = 4u << 20}));
  ptxtest::ClockPump pump(clock(), 100ms);
  ASSERT_EQ(feedback_set_autotransmit_size(8192), frc_OK);
  {
    std::vector<std::jthread> loggers;
    for (int thread = 0; thread < kThreads; ++thread)
      loggers.emplace_back([thread, &server] {
        const std::string extra(64, static_cast<char>('a' + thread));
        for (int event = 0; event < kEvents; ++event) {
          // Half-way, far past the trigger, until the thread has sent and closed a connection:
          // on shared cores it may otherwise get its first turn only after the loggers ended.
          if (event == kEvents / 2) {
            EXPECT_TRUE(server.WaitForEnded(1)) << "thread " << thread;
          }
          char data[32];
          const int length = std::snprintf(data, sizeof data, "t%d-%06d", thread, event);
          EXPECT_EQ(feedback_log_event(7, data, length, extra.data(), static_cast<int>(extra.size())), frc_OK);
        }
      });
  }
  // The rest, below the trigger, by the caller, who may meet the thread's connection.
  ASSERT_TRUE(ptxtest::Eventually([] {
    const int result = feedback_transmit(0);
    return (result == frc_OK || result == frc_NO_PENDING_EVENTS || result == frc_NETWORK_WRITE) && feedback_pending() == 0;
  }));
  ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  ASSERT_TRUE(ptxtest::Eventually([&] { return server.Ended().size() == static_cast<std::size_t>(server.Connections()); }));

  // Each connection carries each thread's events in the order they were logged; connections
  // end in any order (a closing one need not wait for the next to open), but together they
  // carry every event once.
  std::map<int, std::vector<int>> byThread;
  for (const auto& connection : server.Ended()) {
    EXPECT_EQ(connection.failure, "");
    EXPECT_EQ(connection.bytesAfterLastBatch, 0u);
    std::map<int, int> last;
    for (const auto& batch : connection.batches) {
      for (const auto& record : batch.records) {
        int thread = -1;
        int event = -1;
        ASSERT_EQ(std::sscanf(record.Field(1)->c_str(), "t%d-%d", &thread, &event), 2);
        EXPECT_EQ(*record.Field(2), std::string(64, static_cast<char>('a' + thread)));
        if (last.contains(thread)) {
          EXPECT_GT(event, last[thread]) << "thread " << thread;
        }
        last[thread] = event;
        byThread[thread].push_back(event);
      }
    }
  }
  ASSERT_EQ(byThread.size(), static_cast<std::size_t>(kThreads));
  std::vector<int> all(kEvents);
  for (int event = 0; event < kEvents; ++event) all[static_cast<std::size_t>(event)] = event;
  for (auto& [thread, events] : byThread) {
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, all) << "thread " << thread;
  }
  EXPECT_GT(server.Connections(), 1);
}

}  // namespace
}  // namespace feedbacktest
