// The reply to a request: how each way its promise is settled resolves it, and its
// deadline (the time-out and a second) on the platform clock.
#include "messagebus/client/reply.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Tavin::Message;
using Tavin::ReplyImpl;
using Promise = std::promise<std::shared_ptr<Message>>;

std::exception_ptr Failure(int code) {
  return std::make_exception_ptr(std::system_error(std::error_code(code, std::generic_category())));
}

// Fixture on ptxtest::MachineTest, whose clock() moves only when a test advances it. A reply's
// deadline is read from that clock, so no deadline passes while a test stands still.
class BusReply : public ptxtest::MachineTest {
 protected:
  // Runs `wait` on another thread, moving the clock until it returns.
  template <class Wait>
  DWORD WhileTheClockMoves(Wait wait, std::chrono::milliseconds step) {
    // std::launch::async forces a separate thread, so the wait can block while this thread keeps
    // stepping the clock. It polls every 5 ms of real time and advances the clock by step each
    // time. For example, a 6000 ms deadline at 100 ms steps ends after about 60 polls.
    auto result = std::async(std::launch::async, wait);
    while (result.wait_for(5ms) != std::future_status::ready) clock().Advance(step);
    // get() rethrows anything the wait threw, so an exception inside the wait surfaces here as a
    // test error.
    return result.get();
  }
};

TEST_F(BusReply, EachWayTheRequestEndsResolvesTheReply) {
  const struct {
    const char* what;
    std::function<void(Promise&)> settle;
    DWORD status;
  } cases[] = {
      {"a reply message", [](Promise& p) { p.set_value(Tavin::createMessage(u"R", u"S", u"")); }, 0},
      {"no message", [](Promise& p) { p.set_value(nullptr); }, 3},
      {"the bus's time-out", [](Promise& p) { p.set_exception(Failure(ECANCELED)); }, 2},
      {"another failure of the bus", [](Promise& p) { p.set_exception(Failure(ENODATA)); }, 3},
      {"an abandoned promise", [](Promise& p) { Promise().swap(p); }, 3},
  };
  // Each case settles a fresh promise one way. The statuses in the table read as: 0 a message
  // arrived, 1 pending, 2 the bus's time-out (ECANCELED), 3 any other failure or a broken promise.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Promise promise;
    ReplyImpl reply(promise.get_future(), 5000);
    EXPECT_EQ(reply.currentStatus(), 1u);
    c.settle(promise);
    // currentStatus only reports and does not read the future. After settle the reply still has no
    // message and still reports 1 until getStatus or waitFor resolves it.
    EXPECT_EQ(reply.getMessage(), nullptr) << "nothing before it is resolved";
    EXPECT_EQ(reply.currentStatus(), 1u);
    EXPECT_EQ(reply.getStatus(), c.status);
    EXPECT_EQ(reply.currentStatus(), c.status);
    // A message is kept only for status 0; every other resolution leaves it null.
    EXPECT_EQ(reply.getMessage() != nullptr, c.status == 0);
    // Once resolved, waitFor returns the stored status at once.
    EXPECT_EQ(reply.waitFor(100), c.status) << "a resolved reply keeps its status";
    EXPECT_EQ(reply.getStatus(), c.status);
  }
  // A default-constructed future has no shared state. Both getStatus and waitFor resolve it as
  // failure 3, and the status then sticks.
  ReplyImpl invalid(std::future<std::shared_ptr<Message>>(), 5000);
  EXPECT_EQ(invalid.getStatus(), 3u);
  ReplyImpl invalidWait(std::future<std::shared_ptr<Message>>(), 5000);
  EXPECT_EQ(invalidWait.waitFor(100), 3u);
  EXPECT_EQ(invalidWait.currentStatus(), 3u);
}

// The deadline is the time-out plus 1000 ms: pending at 5999 ms, timed out at 6000 ms,
// where a clock that stands still does not keep it waiting.
TEST_F(BusReply, AnUnansweredReplyTimesOutAtItsTimeOutAndASecond) {
  Promise promise;
  ReplyImpl reply(promise.get_future(), 5000);
  // The deadline is 5000 ms plus 1000 ms. At 5999 ms a zero-length wait still sees 1; one more
  // millisecond makes getStatus answer 2 with nothing set.
  clock().Advance(5999ms);
  EXPECT_EQ(reply.waitFor(0), 1u);
  clock().Advance(1ms);
  EXPECT_EQ(reply.getStatus(), 2u);
  promise.set_value(Tavin::createMessage(u"R", u"S", u""));
  EXPECT_EQ(reply.getStatus(), 2u) << "too late";

  Promise waited;
  ReplyImpl slow(waited.get_future(), 5000);
  // getStatus on an unsettled reply blocks until the clock passes 6000 ms. Stepping 100 ms at a
  // time ends it with 2.
  EXPECT_EQ(WhileTheClockMoves([&] { return slow.getStatus(); }, 100ms), 2u);
}

TEST_F(BusReply, AWaitThatEndsFirstLeavesTheReplyPendingForALaterAnswer) {
  Promise promise;
  ReplyImpl reply(promise.get_future(), 5000);
  // waitFor(100) returns 1 once 100 ms have passed on the clock (ten 10 ms steps). It does not
  // resolve the reply, so the later set_value still turns it to 0 with its payload.
  EXPECT_EQ(WhileTheClockMoves([&] { return reply.waitFor(100); }, 10ms), 1u);
  EXPECT_EQ(reply.currentStatus(), 1u);
  promise.set_value(Tavin::createMessage(u"R", u"S", u"{}"));
  EXPECT_EQ(reply.getStatus(), 0u);
  ASSERT_NE(reply.getMessage(), nullptr);
  EXPECT_EQ(reply.getMessage()->payload(), u"{}");
}

TEST_F(BusReply, AnAnswerEndsAWaitAtOnce) {
  Promise promise;
  ReplyImpl reply(promise.get_future(), 5000);
  // getStatus blocks on a real thread. 50 ms of real time with the clock still shows it waiting,
  // and the value wakes it with 0 although the clock never moved.
  auto waiting = std::async(std::launch::async, [&] { return reply.getStatus(); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  promise.set_value(Tavin::createMessage(u"R", u"S", u""));
  EXPECT_EQ(waiting.get(), 0u) << "while the clock stands still";
}

}  // namespace
