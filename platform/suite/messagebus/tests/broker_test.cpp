// The broker of a machine root: one for all processes, started by the first open that
// finds none, serving only its own user, ending after its last client or with its run
// folder, and what its handles do when it dies.
#include "broker_link.h"
#include "broker_record.h"
#include "bus_test_support.h"
#include "framed_connection.h"

#include <ptxtest/child_process.h>
#include <ptxtest/other_user.h>
#include <ptxtest/patience.h>
#include <ptxtest/process_use.h>
#include <win32/channels/local_channel.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <chrono>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using bustest::Answers;
using bustest::Field;
using bustest::Inbox;
using ptxtest::ChildProcess;

constexpr uid_t kNobody = 65534;

class Broker : public bustest::BusTest {
 protected:
  Broker() : BusTest(bustest::Mode::kBroker) {}

  DWORD Publish(msgbus::BusHandle handle, const std::u16string& name) {
    const auto header = bustest::NewHeader();
    return table().publish(handle, header.data(), name.c_str(), u"Test", u"");
  }
  static pid_t RecordedBroker() {
    const auto record = msgbus::ReadRecord();
    return record ? static_cast<pid_t>(record->processId) : 0;
  }
  // A handle whose broker (started by it) runs on a platform clock sped up 50 times.
  msgbus::BusHandle OpenOnAFastClock() {
    const char* previous = std::getenv("PTX_TIME_SCALE");
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("PTX_TIME_SCALE", "50", 1);
    const auto handle = Open();
    ::setenv("PTX_TIME_SCALE", kept.c_str(), 1);
    if (previous == nullptr) ::unsetenv("PTX_TIME_SCALE");
    return handle;
  }
  // With a subscribed client (never idle) on a fast clock, `remove` takes something of the
  // broker's away: the broker ends at once, and does not spin meanwhile.
  void ExpectTheBrokerEndsWhen(const std::function<void()>& remove) {
    const auto handle = OpenOnAFastClock();
    Inbox& inbox = NewInbox();
    ASSERT_NE(table().subscribe(handle, &inbox, &Inbox::Deliver, u"Held"), 0u);
    const pid_t broker = RecordedBroker();
    ASSERT_NE(broker, 0);
    const long before = ptxtest::UseOf(broker).cpuTicks;
    remove();
    constexpr long kSpent = 50;  // half a second of the processor
    EXPECT_TRUE(ptxtest::Eventually([&] {
      const ptxtest::ProcessUse use = ptxtest::UseOf(broker);
      return use.state == 'Z' || use.cpuTicks - before > kSpent;
    }));
    EXPECT_LE(ptxtest::UseOf(broker).cpuTicks - before, kSpent) << "it spins";
    EXPECT_TRUE(ptxtest::Subreaper::Ends(broker));
  }
};

TEST_F(Broker, TwoProcessesOpeningAtOnceStartOneBrokerAndTalkThroughIt) {
  const msgbus::FunctionTable& bus = table();
  ChildProcess listener([&bus](const ChildProcess::Link& link) {
    link.AwaitGo();
    msgbus::BusHandle handle = nullptr;
    Inbox inbox;  // the child ends without letting anything go
    if (bus.open(&handle) != msgbus::kSuccess || bus.subscribe(handle, &inbox, &Inbox::Deliver, u"Ping") == 0) return;
    link.Tell(1);
    link.Tell(inbox.Await(1) ? Field(inbox.Items()[0].header, msgbus::kSessionOffset, 4) : 99);
  });
  ChildProcess talker([&bus](const ChildProcess::Link& link) {
    link.AwaitGo();
    msgbus::BusHandle handle = nullptr;
    if (bus.open(&handle) != msgbus::kSuccess) return;
    link.Tell(1);
    link.AwaitGo();
    ::setenv("PTX_SESSION", "0", 1);  // as a service's process
    msgbus::BusHandle service = nullptr;
    const auto header = bustest::NewHeader();
    if (bus.open(&service) != msgbus::kSuccess) return;
    bus.publish(service, header.data(), u"Ping", u"Talker", u"");
    link.Ready();
  });
  listener.Go();
  talker.Go();
  ASSERT_EQ(listener.Next(), DWORD{1});
  ASSERT_EQ(talker.Next(), DWORD{1});
  EXPECT_EQ(ptxtest::Subreaper::Adopted().size(), 1u) << "one broker";
  talker.Go();
  EXPECT_EQ(listener.Next(), DWORD{0}) << "the sender's session";
}

TEST_F(Broker, AnotherUsersPeerIsRefusedAndStartsNoBrokerOfItsOwn) {
  if (const auto why = ptxtest::CannotActAs(kNobody)) GTEST_SKIP() << *why;
  const msgbus::FunctionTable& bus = table();
  // Forked before this process's handle has threads of its own.
  ChildProcess other([&bus](const ChildProcess::Link& link) {
    link.AwaitGo();
    if (!ptxtest::BecomeUser(kNobody, kNobody)) return;
    const auto record = msgbus::ReadRecord();
    auto socket = record ? plat::LocalConnection::Connect(msgbus::ChannelNameOf(*record), plat::ChannelKind::kStream,
                                                          std::nullopt)
                         : std::nullopt;
    if (!socket) return;
    msgbus::FramedConnection connection(std::move(*socket));
    msgbus::Frame hello;
    hello.kind = msgbus::FrameKind::kHello;
    hello.protocol = msgbus::kProtocol;
    connection.Send(hello);
    link.Tell(connection.Receive(std::chrono::steady_clock::now() + ptxtest::kPatience) ? 0 : 1);
    msgbus::BusHandle mine = nullptr;
    link.Tell(bus.open(&mine));
  });
  const auto handle = Open();
  ASSERT_NE(handle, nullptr);
  other.Go();
  EXPECT_EQ(other.Next(), DWORD{1}) << "dropped unanswered";
  EXPECT_EQ(other.Next(), msgbus::kUnsuccessful);
  EXPECT_EQ(ptxtest::Subreaper::Adopted().size(), 1u);
  Inbox& inbox = NewInbox();
  ASSERT_NE(table().subscribe(handle, &inbox, &Inbox::Deliver, u"Still"), 0u);
  Publish(handle, u"Still");
  EXPECT_TRUE(inbox.Await(1)) << "the broker serves its own user on";
}

// The broker's clock runs fast here (its idle time is 10 s of its platform time).
TEST_F(Broker, TheBrokerEndsAfterItsLastClientAndWhenItsRunFolderGoes) {
  auto handle = OpenOnAFastClock();
  const pid_t first = RecordedBroker();
  ASSERT_NE(first, 0);
  table().close(handle);
  handles_.clear();
  EXPECT_TRUE(ptxtest::Subreaper::Ends(first)) << "idle";
  EXPECT_FALSE(msgbus::ReadRecord()) << "its record goes with it";

  handle = Open();
  const pid_t second = RecordedBroker();
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  std::filesystem::remove_all(plat::LocalChannelFolder());
  EXPECT_TRUE(ptxtest::Subreaper::Ends(second)) << "its run folder went";
}

// The machine root deleted under a broker, as a test's clean-up racing a broker's start
// leaves it: all but the run folder, with the broker's record and channel, is gone.
TEST_F(Broker, TheBrokerEndsWhenItsMachineRootIsDeletedUnderIt) {
  ExpectTheBrokerEndsWhen([&] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root()))
      if (entry.path().filename() != "platform") std::filesystem::remove_all(entry.path(), error);
    for (const auto& entry : std::filesystem::directory_iterator(root() / "platform"))
      if (entry.path().filename() != "run") std::filesystem::remove_all(entry.path(), error);
  });
}

// Its channel's file deleted: no new client could find it.
TEST_F(Broker, TheBrokerEndsWhenItsChannelIsDeletedUnderIt) {
  ExpectTheBrokerEndsWhen([] {
    const auto record = msgbus::ReadRecord();
    ASSERT_TRUE(record);
    std::filesystem::remove(plat::LocalChannelFolder() / msgbus::ChannelNameOf(*record));
  });
}

// Killed during a request: the request fails at once, calls fail while the handles are
// cut off, and they come back on a new broker with their subscriptions, saying so.
TEST_F(Broker, WhenTheBrokerDiesRequestsInFlightFailAndTheHandlesComeBackWithTheirSubscriptions) {
  const auto requester = Open();
  const auto subscriber = Open();
  Inbox& requests = NewInbox();
  Inbox& notices = NewInbox();
  Inbox& after = NewInbox();
  ASSERT_NE(table().subscribe(subscriber, &requests, &Inbox::Deliver, u"Ask"), 0u);
  ASSERT_NE(table().subscribe(subscriber, &notices, &Inbox::Deliver, msgbus::kReconnectedNotice), 0u);
  ASSERT_NE(table().subscribeFilter(subscriber, &after, &Inbox::Deliver, u"Aft.*"), 0u);
  Inbox& requesterNotices = NewInbox();
  ASSERT_NE(table().subscribeFilter(requester, &requesterNotices, &Inbox::Deliver, u"MessageBus\\..*"), 0u);
  Answers& answers = NewAnswers();
  const auto header = bustest::NewHeader();
  ASSERT_EQ(table().request(requester, 5, &answers, &Answers::Reply, header.data(), u"Ask", u"", u"", 60000),
            msgbus::kSuccess);
  ASSERT_TRUE(requests.Await(1));

  const pid_t broker = RecordedBroker();
  ASSERT_NE(broker, 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(broker, SIGKILL), 0);
  ASSERT_TRUE(answers.Await(1));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
  EXPECT_EQ(answers.Items()[0].status, msgbus::kUnsuccessful);
  EXPECT_EQ(answers.Items()[0].index, 5u);

  ASSERT_TRUE(notices.Await(1)) << "the subscriber is back";
  ASSERT_TRUE(requesterNotices.Await(1)) << "the requester is back";
  EXPECT_EQ(notices.Items()[0].name, msgbus::kReconnectedNotice);
  EXPECT_NE(RecordedBroker(), broker);
  EXPECT_EQ(Publish(requester, u"After"), msgbus::kSuccess);
  ASSERT_TRUE(after.Await(1)) << "the subscription was made anew";
  EXPECT_EQ(answers.Items().size(), 1u) << "the failed request is answered once";
}

TEST_F(Broker, AFrameOverTheLimitDropsItsSender) {
  ASSERT_NE(Open(), nullptr);
  const auto record = msgbus::ReadRecord();
  ASSERT_TRUE(record);
  auto socket =
      plat::LocalConnection::Connect(msgbus::ChannelNameOf(*record), plat::ChannelKind::kStream, std::nullopt);
  ASSERT_TRUE(socket);
  const int fd = socket->Descriptor();
  msgbus::FramedConnection connection(std::move(*socket));
  msgbus::Frame hello;
  hello.kind = msgbus::FrameKind::kHello;
  hello.protocol = msgbus::kProtocol;
  ASSERT_TRUE(connection.Send(hello));
  const auto welcome = connection.Receive(std::chrono::steady_clock::now() + ptxtest::kPatience);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->kind, msgbus::FrameKind::kWelcome);
  const std::uint32_t tooLong = msgbus::kFrameLimit + 1;
  const std::uint8_t length[] = {std::uint8_t(tooLong), std::uint8_t(tooLong >> 8), std::uint8_t(tooLong >> 16),
                                 std::uint8_t(tooLong >> 24), std::uint8_t(msgbus::FrameKind::kPublish)};
  ASSERT_EQ(::send(fd, length, sizeof length, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof length));
  EXPECT_FALSE(connection.Receive(std::chrono::steady_clock::now() + ptxtest::kPatience)) << "closed";
}

// A handle that never has room for what its link brings.
class BusHandleWithoutRoom final : public msgbus::Downstream {
 public:
  Taken Deliver(std::span<const std::uint32_t>, std::shared_ptr<const msgbus::BusMessage>, msgbus::RealTime) override {
    return Taken::kNoRoom;
  }
  Taken Reply(std::uint64_t, std::shared_ptr<const msgbus::BusMessage>, msgbus::RealTime) override {
    return Taken::kNoRoom;
  }
  std::string Backlog() override { return "deliveries 4096 (123 bytes), replies 0 (0 bytes)"; }
  void Disconnected() override {}
  std::vector<SubscriptionRecord> Subscriptions() override { return {{1, u"Crowded", false}}; }
  void Reconnected() override { ++reconnected; }

  std::atomic<int> reconnected{0};
};

// The broker link drops a message that its handle has no room for, and starts its
// connection anew: both noted in the machine's log, with the handle, the kind of message
// and what the handle's queues hold.
TEST_F(Broker, AMessageTheHandleHasNoRoomForIsNotedAndItsConnectionStartsAnew) {
  const auto publisher = Open();  // starts the broker
  const auto handle = std::make_shared<BusHandleWithoutRoom>();
  const auto link = msgbus::BrokerLink::Connect(ptxtest::BuildFile(PTX_MESSAGEBUS_BROKER), handle);
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->Subscribe(1, u"Crowded", false));
  ASSERT_EQ(Publish(publisher, u"Crowded"), msgbus::kSuccess);
  const std::string noted =
      ": no room for a delivery of \"Crowded\" in its callback queues by the deadline (queued: deliveries 4096 (123 "
      "bytes), replies 0 (0 bytes)); lost; the connection to the broker is shut and made anew";
  EXPECT_TRUE(ptxtest::Eventually([&] { return bustest::SystemLog().find(noted) != std::string::npos; })) << bustest::SystemLog();
  EXPECT_NE(bustest::SystemLog().find("MessageBus: handle "), std::string::npos);
  EXPECT_TRUE(ptxtest::Eventually([&] { return handle->reconnected.load() > 0; })) << "connected anew";
  link->Close();
}

}  // namespace
