// The client on the bus, in in-process mode and across processes with the broker: two
// clients talk both ways and answer each other's requests, a request's deadline runs on
// the requester's clock, a destroyed client leaves its waiters an invalid reply; and what
// the clients see when the broker dies.
#include "client_bus_fixture.h"
#include "messagebus/client/message_sender.h"

#include <win32/channels/local_channel.h>
#include <windows.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

namespace {

using namespace std::chrono_literals;
using clienttest::ClientBusTest;
using clienttest::Mode;
using clienttest::Received;

class ClientBus : public ClientBusTest, public ::testing::WithParamInterface<Mode> {
 protected:
  ClientBus() : ClientBusTest(GetParam()) {}
};

// The peer: answers "Peer.Ask" with the request's payload and "!", and turns every
// "To.Peer" into a "To.Test" of the same payload.
bool Answering(Tavin::MessageBus& bus) {
  const DWORD asked = bus.subscribeSimple(u"Peer.Ask", [&bus](std::shared_ptr<Tavin::Message> request) {
    return bus.publish(request->createReply(u"Peer.Ask.Reply", u"Peer", request->payload() + u"!"));
  });
  const DWORD told = bus.subscribeSimple(u"To.Peer", [&bus](std::shared_ptr<Tavin::Message> message) {
    return bus.publish(Tavin::createMessage(u"To.Test", u"Peer", message->payload()));
  });
  return asked == 0 && told == 0;
}

TEST_P(ClientBus, TwoClientsTalkBothWaysAndOneAnswersTheOthersRequest) {
  RunPeer(&Answering);
  Received received;  // outlive the client, whose deliveries they take
  Received copies;
  const auto client = Client();
  ASSERT_NE(client, nullptr);
  EXPECT_NE(client.get(), peerClient_.get());
  ASSERT_EQ(client->subscribeSimple(u"To.Test", received.Subscriber()), 0u);
  ASSERT_EQ(client->subscribeSimple(u"Peer.Ask.Reply", copies.Subscriber()), 0u);
  ASSERT_EQ(client->publish(Tavin::createMessage(u"To.Peer", u"Test", u"{\"n\":1}")), 0u);
  ASSERT_TRUE(received.Await(1));
  const auto message = received.Messages()[0];
  EXPECT_EQ(message->source(), u"Peer");
  EXPECT_EQ(message->payload(), u"{\"n\":1}");
  EXPECT_EQ(message->header()->sessionId(), DWORD{1});

  std::shared_ptr<Tavin::Reply> reply;
  ASSERT_EQ(client->request(Tavin::createMessage(u"Peer.Ask", u"Test", u"why"), reply, 5000), 0u);
  ASSERT_EQ(reply->getStatus(), 0u);
  EXPECT_EQ(reply->getMessage()->payload(), u"why!");
  EXPECT_EQ(reply->getMessage()->header()->flags() & Tavin::MessageHeader::kReplyFlag, 1u);
  ASSERT_TRUE(copies.Await(1)) << "its non-reply copy reaches the name's subscribers";
  EXPECT_EQ(copies.Messages()[0]->header()->flags() & Tavin::MessageHeader::kReplyFlag, 0u);

  std::promise<std::shared_ptr<Tavin::Reply>> completed;
  ASSERT_EQ(client->requestAsync(Tavin::createMessage(u"Peer.Ask", u"Test", u"how"),
                                 [&](std::shared_ptr<Tavin::Reply> r) { completed.set_value(r); }, 5000),
            0u);
  auto done = completed.get_future();
  ASSERT_EQ(done.wait_for(ptxtest::kPatience), std::future_status::ready);
  const auto asyncReply = done.get();
  EXPECT_EQ(asyncReply->currentStatus(), 0u);
  EXPECT_EQ(asyncReply->getMessage()->payload(), u"how!");

  std::shared_ptr<Tavin::Reply> unanswered;
  EXPECT_EQ(client->request(Tavin::createMessage(u"Nobody.Listens", u"Test", u""), unanswered, 5000), 0x8000000Eu);
}

// A 5000 ms request: pending at 5999 ms of the requester's clock, timed out at 6000 ms.
TEST_P(ClientBus, AnUnansweredRequestIsPendingUntilItsTimeOutAndASecondHavePassed) {
  RunPeer([](Tavin::MessageBus& bus) {
    return bus.subscribeSimple(u"Silent.Ask", [](std::shared_ptr<Tavin::Message>) { return DWORD{0}; }) == 0;
  });
  const auto client = Client();
  std::shared_ptr<Tavin::Reply> reply;
  ASSERT_EQ(client->request(Tavin::createMessage(u"Silent.Ask", u"Test", u""), reply, 5000), 0u);
  clock().Advance(5999ms);
  EXPECT_EQ(reply->waitFor(0), 1u);
  EXPECT_EQ(reply->currentStatus(), 1u);
  clock().Advance(1ms);
  EXPECT_EQ(reply->getStatus(), 2u);
}

TEST_P(ClientBus, ADestroyedClientsWaiterGetsAnInvalidReply) {
  RunPeer([](Tavin::MessageBus& bus) {
    return bus.subscribeSimple(u"Silent.Ask", [](std::shared_ptr<Tavin::Message>) { return DWORD{0}; }) == 0;
  });
  auto client = Client();
  std::shared_ptr<Tavin::Reply> reply;
  ASSERT_EQ(client->request(Tavin::createMessage(u"Silent.Ask", u"Test", u""), reply, 60000), 0u);
  auto waiting = std::async(std::launch::async, [&] { return reply->getStatus(); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  client.reset();
  ASSERT_EQ(waiting.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 3u);
}

// The peer claims, in the bus's bytes, to be the alert manager: the receiver reads from
// the bus's stamp the peer's process and user instead (here the peer names its process in
// the payload), and takes it for the alert manager only when it is this very process.
TEST_P(ClientBus, AReceiverLearnsItsSendersProcessFromTheBusesStampWhateverTheSenderWrote) {
  RunPeer([](Tavin::MessageBus& bus) {
    return bus.subscribeSimple(u"To.Peer", [&bus](std::shared_ptr<Tavin::Message>) {
      const std::string process = std::to_string(GetCurrentProcessId());
      auto forged = Tavin::createMessage(u"To.Test", u"AlertManager", std::u16string(process.begin(), process.end()));
      Tavin::MessageHeader& header = *forged->header();
      for (std::size_t i = 12; i < 92; ++i) header.bytes[i] = 0xAA;
      header.SetField(36, 2, Tavin::BusStamp::kHost);
      header.SetField(38, 2, Tavin::BusStamp::kAlertManager);
      return bus.publish(forged);
    }) == 0;
  });
  Received received;
  const auto client = Client();
  ASSERT_EQ(client->subscribeSimple(u"To.Test", received.Subscriber()), 0u);
  ASSERT_EQ(client->publish(Tavin::createMessage(u"To.Peer", u"Test", u"")), 0u);
  ASSERT_TRUE(received.Await(1));
  Tavin::Message& message = *received.Messages()[0];
  const Tavin::BusStamp stamp = message.header()->busStamp();
  EXPECT_EQ(stamp.kind, Tavin::BusStamp::kProcess);
  EXPECT_EQ(stamp.program, Tavin::BusStamp::kNoProgram);
  const std::string process = std::to_string(stamp.processId);
  EXPECT_EQ(message.payload(), std::u16string(process.begin(), process.end()));
  EXPECT_EQ(stamp.userId, static_cast<DWORD>(::geteuid()));
  EXPECT_EQ(Tavin::IsFromParticipant(message, Tavin::BusStamp::kAlertManager), InProcess())
      << "only this very process needs no proof";
  EXPECT_EQ(Tavin::IsFromParticipant(message, Tavin::BusStamp::kNoProgram), InProcess());
}

INSTANTIATE_TEST_SUITE_P(Modes, ClientBus, ::testing::Values(Mode::kInProcess, Mode::kBroker), clienttest::ModeName);

class ClientBroker : public ClientBusTest {
 protected:
  ClientBroker() : ClientBusTest(Mode::kBroker) {}

  static pid_t RecordedBroker() {
    std::ifstream in(plat::LocalChannelFolder() / ".messagebus");
    pid_t broker = 0;
    in >> broker;
    return broker;
  }
};

// Killed during a request: the waiter learns within a second, and once the clients are
// back (on a broker the next one starts) a restored subscription receives again.
TEST_F(ClientBroker, TheBrokerKilledDuringARequestFailsItAndTheClientsComeBackWithTheirSubscriptions) {
  RunPeer([](Tavin::MessageBus& bus) {
    return bus.subscribeSimple(u"Silent.Ask", [](std::shared_ptr<Tavin::Message>) { return DWORD{0}; }) == 0;
  });
  Received after;
  Received back;
  const auto client = Client();
  const auto publisher = Client();
  ASSERT_EQ(client->subscribeSimple(u"After", after.Subscriber()), 0u);
  ASSERT_EQ(client->subscribeSimple(u"MessageBus.Reconnected", back.Subscriber()), 0u);
  std::shared_ptr<Tavin::Reply> reply;
  ASSERT_EQ(client->request(Tavin::createMessage(u"Silent.Ask", u"Test", u""), reply, 60000), 0u);
  const pid_t broker = RecordedBroker();
  ASSERT_GT(broker, 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(broker, SIGKILL), 0);
  EXPECT_EQ(reply->getStatus(), 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
  ASSERT_TRUE(back.Await(1)) << "the client tells its owner it is back";
  EXPECT_TRUE(Tavin::IsFromParticipant(*back.Messages()[0], Tavin::BusStamp::kNoProgram)) << "stamped as the bus's own notice";
  ASSERT_TRUE(ptxtest::Eventually([&] {
    return publisher->publish(Tavin::createMessage(u"After", u"Test", u"")) == 0 && after.Await(1);
  }));
  EXPECT_NE(RecordedBroker(), broker);
}

// Services run in session 0, programs in session 1; a subscription of the own session
// takes both, and not another user's session.
TEST_F(ClientBroker, MessagesCarryTheSessionOfTheirSendersProcess) {
  std::vector<std::unique_ptr<ptxtest::ChildProcess>> children;
  const struct {
    const char* environment;
    bool service;
    DWORD session;
  } senders[] = {{nullptr, true, 0}, {nullptr, false, 1}, {"7", false, 7}};
  for (const auto& s : senders) {
    children.push_back(std::make_unique<ptxtest::ChildProcess>([s](const ptxtest::ChildProcess::Link& link) {
      link.AwaitGo();
      if (s.service) plat::MarkServiceProcess();
      if (s.environment != nullptr) ::setenv("PTX_SESSION", s.environment, 1);
      auto client = Tavin::MessageBusClient::getInstance();
      if (!client) return;
      link.Tell(static_cast<Tavin::MessageBusClient*>(client.get())->sessionId());
      link.AwaitGo();
      auto message = Tavin::createMessage(u"Session.Test", u"", u"");
      link.Tell(client->publish(message));
      link.Ready();
    }));
  }
  Received all;
  Received own;
  const auto client = Client();
  ASSERT_EQ(client->subscribeSimple(u"Session.Test", all.Subscriber()), 0u);
  ASSERT_EQ(client->subscribeSessionSimple(u"Session.Test", own.Subscriber()), 0u);
  for (std::size_t i = 0; i < children.size(); ++i) {
    children[i]->Go();
    EXPECT_EQ(children[i]->Next(), senders[i].session);
    children[i]->Go();
    EXPECT_EQ(children[i]->Next(), DWORD{0});
    ASSERT_TRUE(all.Await(i + 1));
    EXPECT_EQ(all.Messages()[i]->header()->sessionId(), senders[i].session);
  }
  // A message of this process's own after them: the own-session subscription has seen
  // everything before it once it has that one.
  ASSERT_EQ(client->publish(Tavin::createMessage(u"Session.Test", u"", u"")), 0u);
  ASSERT_TRUE(own.Await(3));
  std::vector<DWORD> sessions;
  for (const auto& message : own.Messages()) sessions.push_back(message->header()->sessionId().value_or(99));
  EXPECT_EQ(sessions, (std::vector<DWORD>{0, 1, 1})) << "not session 7";
}

}  // namespace
