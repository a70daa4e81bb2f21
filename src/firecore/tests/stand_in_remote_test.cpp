// The stand-in core steered from another process: a test raises events, reads the
// replies and sets the connection and endpoint rows of a core that a child has loaded.
#include "stand_in_core.h"

#include <hvxfire/remote_control.h>

#include <ptxtest/child_process.h>
#include <ptxtest/patience.h>

#include <win32/channels/local_channel.h>
#include <win32/kernel/waitable.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace firecore_test {
namespace {

// Tests in this file drive a core that a child process has loaded, through a client from another
// process and through raw connections to the "firecore-control" message channel, and check what
// reaches the child's sink and what comes back. The child binds the core, registers a sink that
// answers every event with allow, and reports numbers over its link. The parent reads them in the
// order they were told. kRemoteWait is the test patience expressed in milliseconds as a DWORD, the
// form the client's wait takes.
constexpr DWORD kRemoteWait = std::chrono::milliseconds(ptxtest::kPatience).count();

// md5 starts 1, 2, 3 and the rest is zero, so byte 2 is 3. There is one further matched rule, so
// the child's second number for each event is 3*10000 + 1000 + 28, where 28 is the UTF-16 length
// of the image path.
hvxfwctl::EventSpec RemoteAsk(ULONGLONG pid) {
  hvxfwctl::EventSpec ask;
  ask.ruleUid = Uid(u"{50585450-0001-0000-0006-102030405060}");
  ask.action = FW_ACTION_ASK_POINT_PRODUCT;
  ask.processId = pid;
  ask.imagePath = u"C:\\Program Files\\App\\app.exe";
  ask.md5 = std::array<BYTE, 16>{1, 2, 3};
  ask.furtherMatches = {{Uid(u"{50585450-0001-0000-0006-000000000001}"), GUID_NULL, GUID_NULL}};
  return ask;
}

class StandInRemote : public StandInCore {
 protected:
  // A child that binds a point product whose sink tells each event's process id and image
  // path length and answers it with "allow"; on go, it tells what its connection and
  // endpoint tables hold.
  void RunPointProduct(const ptxtest::ChildProcess::Link& link) {
    // The Bound value lives until the child returns, so the core and its sink stay registered
    // while the parent raises events.
    const Bound bound = Bind();
    HvxFire::IControl* core = bound.control.get();
    const auto sink = RecordingSink::Make([&link, core](HvxFire::IEventLog* event) {
      ULONGLONG length = 0;
      event->GetImagePath(&length);
      GUID group{}, policy{}, rule{};
      const bool further = event->NextMatchedRule(&group, &policy, &rule);
      link.Tell(static_cast<DWORD>(event->GetProcessId()));
      // Three values are packed into one number so the parent can check them all with one read.
      // The path length is the ones, a further matched rule adds 1000, and the digest's third byte
      // is multiplied by 10000.
      link.Tell(static_cast<DWORD>(length) + (further ? 1000 : 0) + event->GetMd5()[2] * 10000);
      core->ReplyToEvent(event->GetEventId(), FW_ACTION_ALLOW, 0, 0);
    });
    if (core == nullptr || core->RegisterForNotifications(sink.get(), &GUID_FIRECORE_EVENTS) != FWSTATUS_SUCCESS)
      return;
    // The 1 tells the parent that the sink is registered. The parent waits for it before anything
    // else.
    link.Tell(1);
    link.AwaitGo();
    HvxFire::IConnectionTable* connections = nullptr;
    HvxFire::IOpenedEndpointTable* endpoints = nullptr;
    core->GetConnectionTable(&connections, &IID_HvxFireConnectionTable);
    core->GetOpenedEndpointTable(&endpoints, &IID_HvxFireOpenedEndpointTable);
    if (connections == nullptr || endpoints == nullptr) return;
    link.Tell(connections->GetCount());
    // The port passes through Net before it is told, so the parent sees 443, the value it set.
    link.Tell(Net(connections->GetSecondPort(0)));
    link.Tell(static_cast<DWORD>(connections->GetSecondByteCount(0)));
    link.Tell(endpoints->GetCount());
    link.Tell(static_cast<DWORD>(endpoints->GetProcessId(0)));
    link.Ready();
  }
};

TEST_F(StandInRemote, EventsRepliesAndRowsReachACoreLoadedInAChild) {
  const hvxfwctl::RemoteControl remote;
  // With no server to answer, the result is nullopt rather than false.
  EXPECT_EQ(remote.HasNotificationSink(), std::nullopt) << "nobody serves before the core is loaded";

  ptxtest::ChildProcess child([this](const ptxtest::ChildProcess::Link& link) { RunPointProduct(link); });
  ASSERT_EQ(child.Next(), 1u);
  EXPECT_EQ(remote.HasNotificationSink(), true);

  const auto ids = remote.RaiseEvents({RemoteAsk(31), RemoteAsk(32)});
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 2u);
  for (const DWORD pid : {31u, 32u}) {
    EXPECT_EQ(child.Next(), pid);
    EXPECT_EQ(child.Next(), 30000u + 1000u + 28u) << "path, further match and digest arrive whole";
  }
  EXPECT_EQ(remote.WaitForCallbacks(kRemoteWait), true);
  const auto replies = remote.Replies();
  ASSERT_TRUE(replies);
  ASSERT_EQ(replies->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*replies)[i].eventId, (*ids)[i]);
    EXPECT_EQ((*replies)[i].action, static_cast<DWORD>(FW_ACTION_ALLOW));
    EXPECT_FALSE((*replies)[i].violation);
  }

  hvxfwctl::Connection connection;
  connection.remoteAddress = V4(192, 0, 2, 7);
  connection.firstPort = 49152;
  connection.secondPort = 443;
  connection.secondByteCount = 4242;
  EXPECT_TRUE(remote.SetConnections({connection}));
  // The endpoint's second field, 400, is what the child reports as its process id.
  EXPECT_TRUE(remote.SetEndpoints({{53, 400, 7, u"C:\\Windows\\dns.exe"}}));
  child.Go();
  for (const DWORD told : {1u, 443u, 4242u, 1u, 400u}) EXPECT_EQ(child.Next(), told);
  EXPECT_TRUE(child.WaitReady());
}

TEST_F(StandInRemote, FramesPastTheBoundAreRefusedAndTheServerGoesOn) {
  ptxtest::ChildProcess child([this](const ptxtest::ChildProcess::Link& link) { RunPointProduct(link); });
  ASSERT_EQ(child.Next(), 1u);
  const hvxfwctl::RemoteControl remote;

  hvxfwctl::EventSpec huge = RemoteAsk(5);
  // 40000 UTF-16 units are 80000 bytes. The client refuses to send a frame that large and returns
  // nullopt.
  huge.imagePath.assign(40000, u'x');  // 80 000 bytes
  EXPECT_EQ(remote.RaiseEvents({huge}), std::nullopt) << "the client sends no frame past the bound";

  const auto deadline = plat::DeadlineAfter(kRemoteWait);
  const auto raw = plat::LocalConnection::Connect("firecore-control", plat::ChannelKind::kMessages, deadline);
  ASSERT_TRUE(raw);
  // A raw client gets past the client's own check. The server drops a 70 KiB frame without any
  // reply.
  const std::vector<std::uint8_t> tooLong(70 * 1024, 2);
  ASSERT_TRUE(raw->Send(tooLong, deadline));
  std::uint8_t answer[16];
  EXPECT_EQ(raw->Receive(answer, deadline), std::nullopt) << "dropped unanswered";

  const auto garbled = plat::LocalConnection::Connect("firecore-control", plat::ChannelKind::kMessages, deadline);
  ASSERT_TRUE(garbled);
  const std::vector<std::uint8_t> cut = {2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};  // a million events
  ASSERT_TRUE(garbled->Send(cut, deadline));
  // A frame small enough but unreadable gets a 4-byte reply whose first byte is
  // ERROR_INVALID_DATA.
  EXPECT_EQ(garbled->Receive(answer, deadline), 4u) << "a frame that does not read is answered with an error";
  EXPECT_EQ(answer[0], ERROR_INVALID_DATA);

  // After both bad frames the server still answers normal requests.
  EXPECT_EQ(remote.HasNotificationSink(), true);
  EXPECT_TRUE(remote.SetEndpoints({}));
}

// More replies than one answer holds come page by page, whole.
TEST_F(StandInRemote, RepliesPastOneFrameComeWhole) {
  // 3200 events raised 400 at a time take 8 requests. Their replies exceed one frame, so Replies
  // has to page through them.
  constexpr std::size_t kEvents = 3200;  // their replies take about 66 000 bytes
  constexpr std::size_t kBatch = 400;    // events that fit one request
  ptxtest::ChildProcess child([this](const ptxtest::ChildProcess::Link& link) {
    const Bound bound = Bind();
    HvxFire::IControl* core = bound.control.get();
    const auto sink = RecordingSink::Make(
        [core](HvxFire::IEventLog* event) { core->ReplyToEvent(event->GetEventId(), FW_ACTION_ALLOW, 0, 0); });
    if (core == nullptr || core->RegisterForNotifications(sink.get(), &GUID_FIRECORE_EVENTS) != FWSTATUS_SUCCESS)
      return;
    link.Ready();
  });
  ASSERT_TRUE(child.WaitReady());
  const hvxfwctl::RemoteControl remote;
  hvxfwctl::EventSpec ask;
  ask.ruleUid = Uid(u"{50585450-0001-0000-0006-102030405060}");
  ask.action = FW_ACTION_ASK_POINT_PRODUCT;
  std::vector<ULONGLONG> ids;
  for (std::size_t raised = 0; raised < kEvents; raised += kBatch) {
    const auto batch = remote.RaiseEvents(std::vector<hvxfwctl::EventSpec>(kBatch, ask));
    ASSERT_TRUE(batch) << GetLastError();
    ids.insert(ids.end(), batch->begin(), batch->end());
  }
  ASSERT_EQ(remote.WaitForCallbacks(kRemoteWait), true);
  const auto replies = remote.Replies();
  ASSERT_TRUE(replies) << GetLastError();
  ASSERT_EQ(replies->size(), kEvents);
  // In the order the sink replied, which the batches' callbacks may interleave.
  std::vector<ULONGLONG> replied;
  for (const auto& reply : *replies) replied.push_back(reply.eventId);
  // Both lists are sorted before the comparison, so the check is that every id has exactly one
  // reply, whatever order the replies came in.
  std::sort(replied.begin(), replied.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(replied, ids) << "each event's reply, once";
}

// Reaching the server has a deadline of its own, and so has the answer: a server that
// takes longer than it takes to send a frame over its work is still heard; a call that
// finds nobody says so.
TEST_F(StandInRemote, AnAnswerHasItsOwnTimeBeyondTheTimeToReachTheServer) {
  const hvxfwctl::RemoteControl remote;
  EXPECT_EQ(remote.HasNotificationSink(), std::nullopt);
  // The client leaves ERROR_FILE_NOT_FOUND as the last error when no server is listening.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "nobody serves";

  std::promise<void> asked;
  std::promise<void> answer;
  // The handler runs on the server's thread. It waits on a shared future, at most kPatience so a
  // failing test cannot hang.
  std::shared_future<void> answerFuture = answer.get_future().share();
  plat::LocalServer server;
  ASSERT_EQ(server.Start("firecore-control", plat::ChannelKind::kMessages, &plat::SameUser, 1,
                         [&](plat::LocalConnection& client) {
                           std::uint8_t request[64];
                           if (!client.Receive(request, std::nullopt)) return;
                           asked.set_value();
                           answerFuture.wait_for(ptxtest::kPatience);
                           const std::vector<std::uint8_t> sinkThere = {0, 0, 0, 0, 1};
                           static_cast<void>(client.Send(sinkThere, std::nullopt));
                         }),
            static_cast<DWORD>(ERROR_SUCCESS));
  auto called = std::async(std::launch::async, [&] { return remote.HasNotificationSink(); });
  ASSERT_EQ(asked.get_future().wait_for(ptxtest::kPatience), std::future_status::ready);
  // The test clock is moved past the time allowed to send a frame while the server holds its
  // answer back. The call must still be waiting, which shows that the answer has a deadline of its
  // own.
  clock().Advance(std::chrono::seconds(10));  // past the time to send a frame
  EXPECT_EQ(called.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "still waiting";
  answer.set_value();
  ASSERT_EQ(called.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(called.get(), true);
  server.Stop();
}

}  // namespace
}  // namespace firecore_test
