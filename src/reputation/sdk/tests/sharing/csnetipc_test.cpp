// The pipe connection of a sharing client against a scripted service of the test: opening,
// one write at a time, responses however the reads cut them, statuses, and the faults that
// end the connection for good.
#include <windows.h>

#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/sharing/sq_csnetipc.h"
#include "reputation/sdk/sharing/sq_csnetipc_record.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/sharing/scripted_pipe_server.h"
#include "reputation/sdk/tests/sharing/sharing_handle_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace csnetipc_test {

using namespace sharingtest;

// Each test holds one client connection, and Send, Receive and State wrap the SDK calls on it. The
// destructor closes a connection still held, so a test that closes one itself sets connection_ to
// null.
class CsNetIpc : public SharingHandleTest {
 protected:
  CsNetIpc() : SharingHandleTest(SQ_LOG_INFO) {}
  ~CsNetIpc() override {
    if (connection_ != nullptr) {
      EXPECT_EQ(sq_csnetipc_networkfunction_close(handle_, 1, connection_), 1);
    }
  }

  // Connects to the server; false when that failed.
  bool Connect(ScriptedPipeServer& server) {
    // Success is 1. The call also waits until the scripted server has the client.
    if (sq_csnetipc_networkfunction_connect(handle_, 1, &connection_) != 1) return false;
    return server.WaitForClient();
  }
  int Send(std::uint32_t id, const Bytes& rpl) {
    // Returns the bytes taken, -2 while an earlier write is still pending, and -1 once the
    // connection has failed.
    return sq_csnetipc_networkfunction_send(handle_, 1, id, rpl.data(), static_cast<std::int32_t>(rpl.size()),
                                            connection_);
  }
  // One receive into a buffer of `size` bytes.
  int Receive(std::uint32_t size = 65536) {
    // The buffer and the result are cleared on each call, so stale data never passes for new. The
    // return is a delivered length, -2 for no whole packet yet, -1 on failure, or 0 or 1 for the
    // service's statuses.
    received_.assign(size, 0);
    result_ = {};
    return sq_csnetipc_networkfunction_receive(handle_, 1, received_.data(), size, nullptr, connection_, &result_);
  }
  // Receives until something other than "no whole packet yet" comes, within the patience.
  int ReceiveSomething(std::uint32_t size = 65536) {
    // Retries -2 until the patience runs out, and returns the last result.
    int got = -2;
    ptxtest::Eventually([&] {
      got = Receive(size);
      return got != -2;
    });
    return got;
  }
  // Receives until `count` bytes are buffered, each receive "no whole packet yet".
  void ReceiveUntilBuffered(std::int32_t count) {
    // Every receive must still say -2 while the partial packet collects in connection_->received.
    ASSERT_TRUE(ptxtest::Eventually([&] {
      EXPECT_EQ(Receive(), -2);
      return Drel_BufferUnreadDataLen(connection_->received) >= count;
    }));
  }
  std::int32_t State() {
    // Stays -1 when the state cannot be read.
    std::int32_t state = -1;
    EXPECT_EQ(sq_csnetipc_connection_get_state(handle_, connection_, &state), 1);
    return state;
  }
  static std::vector<std::string> Messages(std::int32_t level = SQ_LOG_INFO) { return sdktest::TakeMessages(level); }
  static bool Said(const std::string& text) {
    const auto messages = Messages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }

  sq_csnetipc_connection* connection_ = nullptr;
  Bytes received_;
  sq_csnetipc_result result_{};
};

// Opening fails first with no published pipe name, then with a name no service serves, and both
// failures leave connection_ null. With a server it is established and a read is already
// outstanding.
TEST_F(CsNetIpc, OpeningNeedsAPublishedNameAndAServiceBehindIt) {
  EXPECT_EQ(sq_csnetipc_networkfunction_connect(handle_, 1, &connection_), -1);
  EXPECT_TRUE(Said("cannot prepare pipe name"));
  ASSERT_EQ(sq_ipc_pipename_publish(nullptr, "nobodyservesthis"), 1);
  EXPECT_EQ(sq_csnetipc_networkfunction_connect(handle_, 1, &connection_), -1);
  EXPECT_TRUE(Said("ipc server is not available"));
  EXPECT_EQ(connection_, nullptr);

  ScriptedPipeServer server;
  ASSERT_TRUE(Connect(server));
  EXPECT_EQ(State(), SQ_CSNETIPC_STATE_ESTABLISHED);
  EXPECT_EQ(connection_->readPending, 1u) << "reading from the start";
  EXPECT_EQ(sq_csnetipc_networkfunction_connect(nullptr, 1, &connection_), -1);
}

// The request copies the handle's attempt timeout in microseconds and its attempt count, and
// carries the RPL bytes unchanged. Send returns the 300 bytes taken.
TEST_F(CsNetIpc, ARequestCarriesTheIdTheHandlesTimingAndTheRplPacket) {
  ScriptedPipeServer server;
  handle_->network.attemptTimeoutMicros = 1500000;
  handle_->network.attempts = 2;
  ASSERT_TRUE(Connect(server));
  const Bytes rpl = sdktest::Bytes(300, 'q');
  EXPECT_EQ(Send(77, rpl), 300);
  const auto request = server.NextRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->id, 77u);
  EXPECT_EQ(request->timeoutMicros, 1500000u);
  EXPECT_EQ(request->attempts, 2u);
  EXPECT_EQ(request->rpl, rpl);
}

TEST_F(CsNetIpc, ASecondSendWhileTheFirstIsWrittenSendsNothing) {
  // Once the pipe stops taking 60,000-byte writes, a send finds a write pending and returns -2
  // while the connection stays established. The loop stops there, within eight sends.
  ScriptedPipeServer server(true, 4096);
  ASSERT_TRUE(Connect(server));
  const Bytes big = sdktest::Bytes(60000, 'b');
  int sent = 0;
  int result = 0;
  // The service reads nothing: one of the first writes stays in flight.
  for (; sent < 8; ++sent) {
    result = Send(static_cast<std::uint32_t>(sent + 1), big);
    if (result != 60000) break;
  }
  ASSERT_EQ(result, -2) << "after " << sent << " sends";
  EXPECT_TRUE(Said("a write is pending"));
  EXPECT_EQ(State(), SQ_CSNETIPC_STATE_ESTABLISHED);
  // When the server reads, the requests arrive in sending order, ids 1 to sent.
  for (int i = 0; i < sent; ++i) {
    const auto request = server.NextRequest();
    ASSERT_TRUE(request) << i;
    EXPECT_EQ(request->id, static_cast<std::uint32_t>(i + 1));
  }
  // The refused packet never went out: the next one follows the last written.
  ASSERT_TRUE(ptxtest::Eventually([&] { return Send(100, Bytes{1, 2, 3}) == 3; }));
  const auto next = server.NextRequest();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 100u);
}

// The first 3,000 bytes are buffered while each receive returns -2, and the rest completes the
// 5,000-byte payload. Two packets in one write come out one per receive, the second straight from
// the buffer.
TEST_F(CsNetIpc, AResponseInTwoReadsAndTwoResponsesInOneAreEachDeliveredWhole) {
  ScriptedPipeServer server;
  ASSERT_TRUE(Connect(server));
  const Bytes first = ResponsePacket(1, 0, sdktest::Bytes(5000, 'x'));
  ASSERT_TRUE(server.Write(Bytes(first.begin(), first.begin() + 3000)));
  ReceiveUntilBuffered(3000);
  ASSERT_TRUE(server.Write(Bytes(first.begin() + 3000, first.end())));
  EXPECT_EQ(ReceiveSomething(), 5000);
  EXPECT_EQ(received_[4999], 'x');
  EXPECT_EQ(Receive(), -2);

  Bytes both = ResponsePacket(2, 0, sdktest::Bytes(10, 'y'));
  const Bytes second = ResponsePacket(3, 0, sdktest::Bytes(20, 'z'));
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(server.Write(both));
  EXPECT_EQ(ReceiveSomething(), 10);
  EXPECT_EQ(Receive(), 20) << "the second is already buffered";
  EXPECT_EQ(received_[0], 'z');
  EXPECT_EQ(Receive(), -2);
  EXPECT_EQ(State(), SQ_CSNETIPC_STATE_ESTABLISHED);
}

// A response that fills the caller's buffer exactly is delivered (one byte more is the
// read error of the failure cases).
TEST_F(CsNetIpc, AResponseExactlyAsLongAsTheBufferIsDelivered) {
  ScriptedPipeServer server;
  ASSERT_TRUE(Connect(server));
  ASSERT_TRUE(server.Write(ResponsePacket(4, 0, sdktest::Bytes(100, 'f'))));
  EXPECT_EQ(ReceiveSomething(100), 100);
  EXPECT_EQ(received_[99], 'f');
  EXPECT_EQ(State(), SQ_CSNETIPC_STATE_ESTABLISHED);
}

// Statuses leave the connection established. A timeout at the service returns 0 with only the
// packet id. A failure, an empty OK answer and a busy error naming request 41 each return 1 with
// status kind; failure and busy carry result code 1.
TEST_F(CsNetIpc, StatusAnswersOfTheService) {
  ScriptedPipeServer server;
  ASSERT_TRUE(Connect(server));
  struct Case {
    const char* name;
    Bytes packet;
    int returned;
    sq_csnetipc_result record;
  };
  const Case cases[] = {
      {"timed out at the service: nothing to deliver, but which request it was",
       ResponsePacket(41, SQ_CONNSHARING_IPC_RESULT_TIMEOUT, {}), 0, {0, 0, 41, 0}},
      {"failed at the service", ResponsePacket(41, SQ_CONNSHARING_IPC_RESULT_FAILED, {}), 1,
       {SQ_CSNETIPC_RESULT_STATUS, 0, 41, 1}},
      {"an empty answer", ResponsePacket(41, SQ_CONNSHARING_IPC_RESULT_OK, {}), 1,
       {SQ_CSNETIPC_RESULT_STATUS, 0, 41, 0}},
      // A service busy with the client's other requests refuses this one alone.
      {"an error packet naming a request", ErrorPacket(41, SQ_CONNSHARING_IPC_ERROR_BUSY), 1,
       {SQ_CSNETIPC_RESULT_STATUS, 0, 41, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.Write(c.packet));
    EXPECT_EQ(ReceiveSomething(), c.returned);
    EXPECT_EQ(result_.kind, c.record.kind);
    EXPECT_EQ(result_.packet_id, c.record.packet_id);
    EXPECT_EQ(result_.result_code, c.record.result_code);
    EXPECT_EQ(State(), SQ_CSNETIPC_STATE_ESTABLISHED);
  }
  const auto errors = Messages(SQ_LOG_ERROR);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "request timed out at server"), errors.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(), "request failed by IPC server"), errors.end());
}

// Each case gets a fresh server and connection. After the fault, receive reports error kind with
// the case's reason and the state is failed. Sends and receives then return -1 until the close.
TEST_F(CsNetIpc, WhatTheClientCannotFollowFailsTheConnectionForGood) {
  RawPacket badMagic;
  badMagic.magic = 0x12345678;
  RawPacket tooLong;  // only its start arrives: the announced length alone fails it
  tooLong.length = SQ_CSNETIPC_MAX_PACKET - 4 + 1;
  const Bytes tooLongStart = [&] {
    Bytes bytes = tooLong.Build();
    bytes.resize(40);
    return bytes;
  }();
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t bufferSize;
    std::uint32_t reason;
    const char* message;
  };
  const Case cases[] = {
      {"an error packet naming no request", ErrorPacket(0, SQ_CONNSHARING_IPC_ERROR_BAD_VERSION), 65536,
       SQ_CSNETIPC_REASON_PACKET,
       "received error response from server"},
      {"a bad magic", badMagic.Build(), 65536, SQ_CSNETIPC_REASON_PACKET, "Packet parsing failed"},
      {"an RPL packet larger than the caller's buffer", ResponsePacket(5, 0, sdktest::Bytes(101, 'r')), 100,
       SQ_CSNETIPC_REASON_GENERAL,
       "retrieved rpl packet data size does not fit into the caller's buffer -- reporting read error"},
      {"a response of another result", ResponsePacket(5, SQ_CONNSHARING_IPC_RESULT_OTHER, {}), 65536,
       SQ_CSNETIPC_REASON_GENERAL, "other error in response at server"},
      {"a packet of a client's type", RawPacket{}.Build(), 65536, SQ_CSNETIPC_REASON_GENERAL,
       "unexpected packet type received from server"},
      {"an announced length over 65,600 bytes", tooLongStart, 65536, SQ_CSNETIPC_REASON_PACKET,
       "ipc server announced a packet larger than any response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPipeServer server;
    ASSERT_TRUE(Connect(server));
    ASSERT_TRUE(server.Write(c.bytes));
    // The 101-byte payload against a 100-byte buffer is a general read error, one byte past the
    // exact fit that is delivered.
    EXPECT_EQ(ReceiveSomething(c.bufferSize), -1);
    EXPECT_EQ(result_.kind, static_cast<std::uint32_t>(SQ_CSNETIPC_RESULT_ERROR));
    EXPECT_EQ(result_.reason, c.reason);
    EXPECT_EQ(State(), SQ_CSNETIPC_STATE_FAILED);
    // The packet reason together with the 40-byte size picks out the truncated oversize start,
    // whose bytes must not stay buffered.
    if (c.reason == SQ_CSNETIPC_REASON_PACKET && c.bytes.size() == 40) {
      EXPECT_EQ(Drel_BufferUnreadDataLen(connection_->received), 0) << "nothing of an oversize packet stays buffered";
    }
    const auto errors = Messages(SQ_LOG_ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), c.message), errors.end());
    EXPECT_EQ(Send(6, Bytes{1}), -1) << "no more sending";
    EXPECT_EQ(Receive(), -1) << "nor reading";
    EXPECT_EQ(State(), SQ_CSNETIPC_STATE_FAILED);
    // Closing here and nulling connection_ keeps the destructor from closing again. Unpublishing
    // clears the name before the next case's server.
    ASSERT_EQ(sq_csnetipc_networkfunction_close(handle_, 1, connection_), 1);
    connection_ = nullptr;
    sq_ipc_pipename_unpublish(nullptr);
  }
}

// The read the connection leaves in flight is cancelled by a close on another thread (the
// platform's CancelIo reaches only the caller's own operations): the close ends.
TEST_F(CsNetIpc, AClosingThreadCancelsTheReadAnotherThreadStarted) {
  ScriptedPipeServer server;
  ASSERT_TRUE(Connect(server));
  ASSERT_EQ(connection_->readPending, 1u);
  // The promise is shared with the detached thread, so a close that never returns still has a live
  // promise after the test gives up.
  auto closed = std::make_shared<std::promise<int>>();
  std::future<int> result = closed->get_future();
  std::thread([this, closed] { closed->set_value(sq_csnetipc_networkfunction_close(handle_, 1, connection_)); })
      .detach();
  ASSERT_EQ(result.wait_for(ptxtest::kPatience), std::future_status::ready) << "the close waits for ever";
  EXPECT_EQ(result.get(), 1);
  // The other thread already closed it.
  connection_ = nullptr;
}

// A vanished service fails the next write first: the state is write-failed, reading is still
// operational, and sends are refused. The next receive fails with reason general, the state
// becomes failed, and can-read returns -1.
TEST_F(CsNetIpc, AServiceThatGoesFailsWritingFirstThenReading) {
  ScriptedPipeServer server;
  ASSERT_TRUE(Connect(server));
  server.Disconnect();
  EXPECT_EQ(Send(1, Bytes{1, 2}), -1);
  EXPECT_EQ(State(), SQ_CSNETIPC_STATE_WRITE_FAILED);
  EXPECT_EQ(sq_csnetipc_connection_can_read_operationalstate(handle_, 1, connection_, 1), 1) << "reading goes on";
  EXPECT_EQ(Send(2, Bytes{1, 2}), -1);
  EXPECT_EQ(ReceiveSomething(), -1);
  EXPECT_EQ(result_.reason, static_cast<std::uint32_t>(SQ_CSNETIPC_REASON_GENERAL));
  EXPECT_EQ(State(), SQ_CSNETIPC_STATE_FAILED);
  EXPECT_EQ(sq_csnetipc_connection_can_read_operationalstate(handle_, 1, connection_, 1), -1);
  const auto errors = Messages(SQ_LOG_ERROR);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "connection is in invalid state"), errors.end());
}

}  // namespace csnetipc_test
