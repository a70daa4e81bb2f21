// The auto-transmit thread: timed sending, the size trigger, and its start.
#include <gtest/gtest.h>
#include <ptxtest/patience.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "reputation/libfeedback/tests/feedback_fixture.h"
#include "reputation/libfeedback/feedback.h"

namespace feedbacktest {
namespace {

using namespace std::chrono_literals;
using ptxtest::Eventually;

// Moves the fake clock and waits until the thread has finished a round at the new time.
class FeedbackAutoTransmit : public FeedbackTest {
 protected:
  void AdvanceOneRound(std::chrono::nanoseconds step) {
    const std::uint64_t before = AutoTransmitRounds();
    clock().Advance(step);
    ASSERT_TRUE(Eventually([&] { return AutoTransmitRounds() > before; }));
  }
  void WaitForTheThread() {
    ASSERT_TRUE(Eventually([] { return AutoTransmitRounds() >= 1; }));
  }
  // With the size trigger set, `below` numbered records of 44 bytes are not sent; the next
  // one brings the store to the trigger or past it, and everything is sent.
  void SendsOnceTheTriggerIsReached(unsigned int trigger, int below) {
    FeedbackServer server;
    ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
    ASSERT_EQ(feedback_set_autotransmit_size(trigger), frc_OK);
    ASSERT_NO_FATAL_FAILURE(WaitForTheThread());
    LogNumbered(1, below);
    ASSERT_NO_FATAL_FAILURE(AdvanceOneRound(1s));
    EXPECT_EQ(server.Connections(), 0);
    LogNumbered(below + 1, 1);
    ASSERT_NO_FATAL_FAILURE(AdvanceOneRound(1s));
    ASSERT_TRUE(server.WaitForEnded(1));
    EXPECT_EQ(server.Records().size(), static_cast<std::size_t>(below + 1));
    EXPECT_EQ(feedback_pending(), 0);
  }
};

std::size_t ThreadsOfTheProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST_F(FeedbackAutoTransmit, TimedSendingComesOnePeriodAfterTheThreadStarted) {
  const struct {
    int code;
    std::chrono::seconds period;
  } cases[] = {{1, 3600s}, {2, 86400s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FeedbackServer server;
    ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
    ASSERT_EQ(feedback_set_autotransmit_interval(c.code), frc_OK);
    ASSERT_NO_FATAL_FAILURE(WaitForTheThread());
    EXPECT_EQ(IntervalCode(), c.code);
    LogNumbered(1, 1);
    ASSERT_NO_FATAL_FAILURE(AdvanceOneRound(c.period - 1s));
    EXPECT_EQ(server.Connections(), 0);
    ASSERT_NO_FATAL_FAILURE(AdvanceOneRound(1s));
    ASSERT_TRUE(server.WaitForEnded(1));
    EXPECT_EQ(server.Records().size(), 1u);
    EXPECT_EQ(feedback_pending(), 0);
    ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  }
}

TEST_F(FeedbackAutoTransmit, AnyOtherIntervalCodeSwitchesTimedSendingOff) {
  for (const int code : {3600, 0, 3, -1}) {
    SCOPED_TRACE(code);
    FeedbackServer server;
    ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
    ASSERT_EQ(feedback_set_autotransmit_interval(code), frc_OK);
    ASSERT_NO_FATAL_FAILURE(WaitForTheThread());
    EXPECT_EQ(IntervalCode(), 0);
    LogNumbered(1, 1);
    ASSERT_NO_FATAL_FAILURE(AdvanceOneRound(48h));
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(feedback_pending(), 1);
    ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  }
}

TEST_F(FeedbackAutoTransmit, AnIntervalSetAfterTheSizeTriggerCountsFromTheRoundThatSeesIt) {
  FeedbackServer server;
  ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
  ASSERT_EQ(feedback_set_autotransmit_size(1u << 30), frc_OK);
  ASSERT_NO_FATAL_FAILURE(WaitForTheThread());
  ASSERT_NO_FATAL_FAILURE(AdvanceOneRound(10min));
  ASSERT_EQ(feedback_set_autotransmit_interval(1), frc_OK);
  LogNumbered(1, 1);
  ASSERT_NO_FATAL_FAILURE(AdvanceOneRound(1s));
  ASSERT_NO_FATAL_FAILURE(AdvanceOneRound(3599s));
  EXPECT_EQ(server.Connections(), 0);
  ASSERT_NO_FATAL_FAILURE(AdvanceOneRound(1s));
  ASSERT_TRUE(server.WaitForEnded(1));
  EXPECT_EQ(server.Records().size(), 1u);
}

// Eleven records hold 484 bytes, under a trigger of 500; the twelfth passes it.
TEST_F(FeedbackAutoTransmit, TheSizeTriggerSendsOnceTheStoreHoldsThatManyBytes) {
  SendsOnceTheTriggerIsReached(500, 11);
}

// Eleven records hold exactly the trigger's 484 bytes.
TEST_F(FeedbackAutoTransmit, PendingBytesEqualToTheSizeTriggerSend) { SendsOnceTheTriggerIsReached(484, 10); }

TEST_F(FeedbackAutoTransmit, SettersRacingFromManyThreadsStartOneThread) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  const std::size_t before = ThreadsOfTheProcess();
  {
    std::vector<std::jthread> setters;
    for (int i = 0; i < 8; ++i)
      setters.emplace_back([i] {
        for (int round = 0; round < 20; ++round)
          i % 2 == 0 ? feedback_set_autotransmit_interval(1) : feedback_set_autotransmit_size(1u << 20);
      });
  }
  ASSERT_NO_FATAL_FAILURE(WaitForTheThread());
  EXPECT_EQ(ThreadsOfTheProcess(), before + 1);
  EXPECT_EQ(feedback_shutdown_ssl(), frc_OK);
  EXPECT_EQ(ThreadsOfTheProcess(), before);
}

}  // namespace
}  // namespace feedbacktest
