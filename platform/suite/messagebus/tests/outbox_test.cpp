// What the broker queues for one client whose socket takes nothing now: how much waits
// for it, what an answer to its own call may add, and when a client that stayed full is
// shut off. The client's end is a socket of the test, which reads when the test says.
#include "outbox.h"

#include "bus_limits.h"
#include "framed_connection.h"
#include "wire.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <win32/channels/local_channel.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace outbox_test {
namespace {

namespace limits = msgbus::limits;
using msgbus::BusMessage;
using msgbus::Frame;
using msgbus::FrameKind;
using msgbus::Outbox;

constexpr std::size_t kBound = limits::kQueuedBytesPerClient;
constexpr std::uint32_t kSubscription[] = {1};

// The bytes of the delivery frame of `message`.
std::size_t DeliveryBytes(const BusMessage& message) {
  std::vector<std::uint8_t> bytes;
  msgbus::AppendDeliver(bytes, kSubscription, message);
  return bytes.size();
}

// An answer frame that carries `message`, and its bytes.
Frame AnswerOf(const BusMessage& message) {
  Frame frame;
  frame.kind = FrameKind::kReply;
  frame.index = 1;
  frame.message = message;
  return frame;
}
std::size_t AnswerBytes(const BusMessage& message) { return msgbus::EncodeFrame(AnswerOf(message)).size(); }

// A message whose frame, as `measure` counts it, is `bytes` long (its payload's two bytes a
// unit make up the difference).
template <class Measure>
BusMessage Sized(std::size_t bytes, Measure measure) {
  BusMessage message;
  message.name = u"Bulk";
  const std::size_t empty = measure(message);
  message.payload.assign((bytes - empty) / 2, u'x');
  EXPECT_EQ(measure(message), bytes) << "a frame of this kind cannot be that long";
  return message;
}

// A deadline for room that has passed: a frame that finds the queue full is dropped at once.
msgbus::RealTime Passed() { return std::chrono::steady_clock::now(); }

class BusOutbox : public ptxtest::MachineTest {
 protected:
  // A client connected afresh, with an outbox of its own whose socket is full.
  void Connect() {
    outbox_.reset();
    unread_ = 0;
    plat::LocalListener listener;
    const auto anyone = [](const plat::PeerCredentials&) { return true; };
    ASSERT_EQ(listener.Listen("outbox-test", plat::ChannelKind::kStream, anyone), ERROR_SUCCESS);
    auto client = plat::LocalConnection::Connect("outbox-test", plat::ChannelKind::kStream, std::nullopt);
    ASSERT_TRUE(client);
    client_ = std::move(*client);
    std::optional<plat::LocalConnection> served;
    ASSERT_TRUE(ptxtest::Eventually([&] { return (served = listener.Accept()).has_value(); }));
    const int fd = served->Descriptor();
    // The socket is full before the outbox has it: everything put waits in its queue.
    std::vector<std::uint8_t> filler(64 * 1024);
    for (std::size_t chunk = filler.size(); chunk > 0; chunk /= 2) {
      for (ssize_t sent; (sent = ::send(fd, filler.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
        unread_ += static_cast<std::size_t>(sent);
    }
    ASSERT_GT(unread_, 0u);
    filler_ = unread_;
    outbox_ = std::make_shared<Outbox>(std::make_shared<msgbus::FramedConnection>(std::move(*served)));
  }

  bool PutDelivery(std::size_t bytes) {
    const bool taken = outbox_->PutDeliver(kSubscription, Sized(bytes, DeliveryBytes), Passed());
    if (taken) unread_ += bytes;
    return taken;
  }
  bool PutAnswer(std::size_t bytes) {
    const bool taken = outbox_->PutFrame(AnswerOf(Sized(bytes, AnswerBytes)));
    if (taken) unread_ += bytes;
    return taken;
  }

  // The client reads `bytes` of what was sent to it; false when they did not come within
  // the patience.
  bool Read(std::size_t bytes) {
    std::vector<std::uint8_t> into(64 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + ptxtest::kPatience;
    while (bytes > 0) {
      pollfd readable{client_.Descriptor(), POLLIN, 0};
      if (std::chrono::steady_clock::now() >= deadline || ::poll(&readable, 1, 100) < 0) return false;
      const ssize_t got = ::recv(client_.Descriptor(), into.data(), std::min(into.size(), bytes), MSG_DONTWAIT);
      if (got == 0) return false;
      if (got < 0) continue;
      bytes -= static_cast<std::size_t>(got);
      unread_ -= static_cast<std::size_t>(got);
    }
    return true;
  }
  // Whether the broker closed the client's socket: what is there is read, then its end.
  bool SeesEnd() {
    std::vector<std::uint8_t> into(64 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + ptxtest::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{client_.Descriptor(), POLLIN, 0};
      if (::poll(&readable, 1, 100) < 0) return false;
      const ssize_t got = ::recv(client_.Descriptor(), into.data(), into.size(), MSG_DONTWAIT);
      if (got == 0) return true;
    }
    return false;
  }

  std::optional<std::string> StalledAfter(std::chrono::milliseconds time) {
    return outbox_->Stalled(GetTickCount64() + static_cast<std::uint64_t>(time.count()));
  }

  plat::LocalConnection client_;
  std::shared_ptr<Outbox> outbox_;  // closed before the client's socket goes
  std::size_t unread_ = 0;          // bytes sent to the client that it has not read
  std::size_t filler_ = 0;          // the bytes that filled its socket first
};

// Whatever waits for a client counts against its bound: a frame that fills the queue to
// the byte is taken, one byte more is not. The first frame of an empty queue always goes
// in.
TEST_F(BusOutbox, AFrameThatFillsTheQueueExactlyIsTakenAndTheNextIsDropped) {
  const struct {
    const char* what;
    std::size_t first;
    std::size_t second;  // 0: none
    bool secondTaken;
    bool roomLeft;  // for a small frame after them
  } cases[] = {
      {"three quarters, then the last quarter to the byte", kBound / 4 * 3 + 1, kBound / 4 - 1, true, false},
      {"three quarters, then a frame one byte past the bound", kBound / 4 * 3 + 1, kBound / 4 + 1, false, true},
      {"a frame longer than the bound into an empty queue", kBound + 1, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(PutDelivery(c.first));
    if (c.second != 0) {
      EXPECT_EQ(PutDelivery(c.second), c.secondTaken);
    }
    EXPECT_EQ(PutDelivery(201), c.roomLeft);
    EXPECT_TRUE(Read(unread_)) << "everything taken reaches the client";
  }
}

// An answer to the client's own call is never dropped for a full queue: answers may fill
// it up to twice its bound, to the byte; one past that shuts the client off.
TEST_F(BusOutbox, AnswersGoPastAFullQueueUpToTwiceItsBoundAndOnePastShutsTheClientOff) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(PutDelivery(kBound / 4 * 3 + 1));
  ASSERT_TRUE(PutDelivery(kBound / 4 - 1));
  ASSERT_FALSE(PutDelivery(201)) << "full";
  EXPECT_TRUE(PutAnswer(kBound / 2 + 1));
  EXPECT_TRUE(PutAnswer(kBound / 2 - 1)) << "twice the bound, to the byte";
  EXPECT_FALSE(PutAnswer(201));
  EXPECT_FALSE(outbox_->PutFrame(AnswerOf(BusMessage{}))) << "shut off";
  EXPECT_TRUE(SeesEnd());
}

// A client whose queue stays full for its patience is shut off; one that reads its queue
// down below half of it has room again, and is not shut off later for the time it was
// full before.
TEST_F(BusOutbox, AClientThatReadsItsQueueDownBelowHalfIsNotShutOffForTheTimeItWasFull) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(PutDelivery(kBound / 4 * 3 + 1));
  ASSERT_FALSE(PutDelivery(kBound / 4 + 1)) << "full";
  EXPECT_FALSE(StalledAfter(limits::kClientPatience - std::chrono::milliseconds(1)));
  EXPECT_TRUE(StalledAfter(limits::kClientPatience)) << "full for its patience";

  // A little read: well over half still waits.
  ASSERT_TRUE(Read(filler_ + kBound / 16));
  EXPECT_TRUE(StalledAfter(limits::kClientPatience)) << "still full";

  ASSERT_TRUE(Read(unread_));
  EXPECT_TRUE(ptxtest::Eventually([&] { return !StalledAfter(limits::kClientPatience); })) << "room again";
  EXPECT_FALSE(StalledAfter(10 * limits::kClientPatience));
}

}  // namespace
}  // namespace outbox_test
