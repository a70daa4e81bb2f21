// A handle made the connection-sharing service through its settings, relaying the requests
// of pipe clients written here to the loopback cloud: what each client gets back, and what
// the settings of the service take and refuse.
#include <windows.h>

#include <ptxtest/child_process.h>
#include <ptxtest/loopback_cloud.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/other_user.h>
#include <ptxtest/patience.h>
#include <ptxtest/process_use.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/rating/sq_rateipspam.h"
#include "reputation/sdk/tests/rating/rate_fixture.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/sharing/sharing_handle_fixture.h"
#include "reputation/sdk/tests/sharing/sharing_requests.h"
#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/transport/sq_netlookup.h"

namespace sharing_service_test {

using namespace sharingtest;
using namespace std::chrono_literals;
using ptxtest::CloudAction;
using ptxtest::LoopbackCloud;
using ptxtest::LoopbackCloudOptions;

// Microseconds in one second, the unit of request time-outs.
constexpr std::uint32_t kSecond = 1000000;

class SharingService : public SharingHandleTest {
 protected:
  // Only the mode flag is set, so the handle's other settings stay as they are. The caller gets
  // the configure result: 1 when the mode was taken, -1 when it was refused.
  static int SetMode(sq_handle* handle, std::int32_t mode) {
    SQ_NetLookupSettings settings{};
    settings.size = sizeof settings;
    settings.flags = SQ_NETLOOKUP_MODE;
    settings.mode = mode;
    return SQ_NetLookupConfigureSettingsExtended(handle, &settings);
  }

  // Points the handle at the cloud, which starts its network manager.
  static void PointAt(sq_handle* handle, const LoopbackCloud& cloud) {
    // The test PKI's CA is passed so that the handle accepts the loopback cloud's certificate.
    const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
    ASSERT_EQ(SQ_NetLookupConfigureInternal(handle, "device", "127.0.0.1", cloud.port(), nullptr, 0, nullptr, 0,
                                            ca.c_str(), static_cast<std::uint32_t>(ca.size())),
              1);
  }

  // Makes the handle the sharing service for the cloud; true once it published its name.
  bool Serve(const LoopbackCloud& cloud) {
    // Network mode comes first, then the cloud's address, then service mode. Serve succeeds only
    // if the mode was accepted and a path was published.
    EXPECT_EQ(SetMode(handle_, SQ_NETLOOKUP_MODE_NETWORK), 1);
    PointAt(handle_, cloud);
    return SetMode(handle_, SQ_NETLOOKUP_MODE_SERVICE) == 1 && !PublishedPath().empty();
  }

  std::unique_ptr<PipeClient> Client() {
    auto client = std::make_unique<PipeClient>(PublishedPath());
    EXPECT_TRUE(client->connected()) << client->error();
    return client;
  }

  // Sends `bytes` and waits until the service has read them.
  // Moves the platform clock once the service's threads are in their waits: a worker that
  // has read a chunk but not yet noted when it came would note it after the step.
  void Step(std::chrono::nanoseconds step) {
    ptxtest::AwaitOtherThreadsSleep();
    clock().Advance(step);
  }

  // The read count is taken before the send and must rise afterwards, so the service has started
  // reading these very bytes.
  void SendRead(PipeClient& client, const std::string& bytes) {
    const std::size_t reads = Traced("sq_connsharing_servinteg_read-ENTER");
    ASSERT_TRUE(client.Send(bytes));
    ASSERT_TRUE(ptxtest::Eventually([&] { return Traced("sq_connsharing_servinteg_read-ENTER") > reads; }));
  }

  // Whether a packet the service does not relay is answered (with an error): afterwards the
  // client holds nothing at the service.
  static bool AnswersAPacket(PipeClient& client, std::uint32_t id) {
    RawPacket map;
    map.type = SQ_CONNSHARING_IPC_TYPE_MAP;
    map.packetId = id;
    map.body = sharingtest::Be16(0);
    if (!client.Send(Text(map.Build()))) return false;
    const auto reply = NextReply(client);
    return reply && reply->id == id && reply->type == SQ_CONNSHARING_IPC_TYPE_ERROR;
  }

  // Moves the clock on by `step` until the reply came (at most 200 steps).
  std::optional<sharingtest::Reply> ReplyWhileTimePasses(PipeClient& client, std::chrono::milliseconds step) {
    // The reply is awaited on another thread, so this thread can move the clock meanwhile.
    auto reply = std::async(std::launch::async, [&client] { return NextReply(client); });
    // Each 10 ms wait without a reply moves the clock by one step. With 500 ms steps, 200 steps
    // give at most 100 s of platform time.
    for (int i = 0; i < 200 && reply.wait_for(10ms) != std::future_status::ready; ++i) clock().Advance(step);
    return reply.get();
  }

};

TEST_F(SharingService, ModeTwoPublishesTheNameRelaysRequestsAndIsNotLeft) {
  LoopbackCloud cloud;
  ASSERT_TRUE(Serve(cloud));
  EXPECT_EQ(handle_->network.mode, SQ_NETLOOKUP_MODE_SERVICE);
  auto client = Client();
  // The query's sequence 77 must come back unchanged in the cloud's answer.
  ASSERT_TRUE(client->Send(Text(RequestPacket(11, ConnectionQuery(77, "192.0.2.7"), 2 * kSecond))));
  const auto reply = NextReply(*client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, SQ_CONNSHARING_IPC_TYPE_RESPONSE);
  EXPECT_EQ(reply->id, 11u);
  EXPECT_EQ(reply->code, SQ_CONNSHARING_IPC_RESULT_OK);
  EXPECT_EQ(AnsweredSequence(reply->rpl), 77u) << "the cloud's answer as it came";
  const auto requests = cloud.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].address1, "192.0.2.7");
  EXPECT_NE(requests[0].relayId, 0) << "relayed under an id of the service";

  // A service cannot switch back to client mode: the call gives -1, and the mode stays.
  EXPECT_EQ(SetMode(handle_, SQ_NETLOOKUP_MODE_CLIENT), -1);
  EXPECT_EQ(handle_->network.mode, SQ_NETLOOKUP_MODE_SERVICE);
  ASSERT_TRUE(client->Send(Text(RequestPacket(12, ConnectionQuery(78, "192.0.2.8"), 2 * kSecond))));
  const auto again = NextReply(*client);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, 12u) << "still serving";
}

TEST_F(SharingService, TwoPacketsInOneReadAreBothAnsweredAndHalfAPacketWaits) {
  LoopbackCloud cloud;
  ASSERT_TRUE(Serve(cloud));
  auto client = Client();
  const Bytes first = RequestPacket(21, ConnectionQuery(1, "192.0.2.1"), 2 * kSecond);
  const Bytes second = RequestPacket(22, ConnectionQuery(2, "192.0.2.2"), 2 * kSecond);
  // Both packets go out in one send and so arrive in one read.
  ASSERT_TRUE(client->Send(Text(first) + Text(second)));
  // A set is used because the order of the two answers is not fixed.
  std::set<std::uint32_t> answered;
  for (int i = 0; i < 2; ++i) {
    const auto reply = NextReply(*client);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->code, SQ_CONNSHARING_IPC_RESULT_OK);
    answered.insert(reply->id);
  }
  EXPECT_EQ(answered, (std::set<std::uint32_t>{21, 22}));

  const std::string third = Text(RequestPacket(23, ConnectionQuery(3, "192.0.2.3"), 2 * kSecond));
  const std::size_t reads = Traced("sq_connsharing_servinteg_read-ENTER");
  // Twenty bytes are less than a whole request packet.
  ASSERT_TRUE(client->Send(third.substr(0, 20)));
  ASSERT_TRUE(ptxtest::Eventually([&] { return Traced("sq_connsharing_servinteg_read-ENTER") > reads; }));
  EXPECT_EQ(cloud.Requests().size(), 2u) << "nothing relayed from half a packet";
  ASSERT_TRUE(client->Send(third.substr(20)));
  const auto reply = NextReply(*client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 23u);
  EXPECT_EQ(cloud.Requests().size(), 3u);
}

TEST_F(SharingService, OtherPacketsAreAnsweredWithErrorsAndTheClientStays) {
  LoopbackCloud cloud;
  ASSERT_TRUE(Serve(cloud));
  auto client = Client();
  RawPacket map;
  map.type = SQ_CONNSHARING_IPC_TYPE_MAP;
  map.packetId = 31;
  map.body = sharingtest::Be16(0);
  ASSERT_TRUE(client->Send(Text(map.Build())));
  auto reply = NextReply(*client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, SQ_CONNSHARING_IPC_TYPE_ERROR);
  EXPECT_EQ(reply->code, SQ_CONNSHARING_IPC_ERROR_BAD_TYPE);
  EXPECT_EQ(reply->id, 31u);

  RawPacket versioned;
  // An empty packet of version 2 is answered with BAD_VERSION instead of being relayed.
  versioned.type = SQ_CONNSHARING_IPC_TYPE_EMPTY;
  versioned.version = 2;
  ASSERT_TRUE(client->Send(Text(versioned.Build())));
  reply = NextReply(*client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, SQ_CONNSHARING_IPC_TYPE_ERROR);
  EXPECT_EQ(reply->code, SQ_CONNSHARING_IPC_ERROR_BAD_VERSION);

  // The client is still connected after two errors and gets a normal response.
  ASSERT_TRUE(client->Send(Text(RequestPacket(33, ConnectionQuery(3, "192.0.2.3"), 2 * kSecond))));
  reply = NextReply(*client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, SQ_CONNSHARING_IPC_TYPE_RESPONSE);
  EXPECT_EQ(reply->id, 33u);
}

// A packet has its time from its first chunk on: chunks that follow do not give it more,
// and one that stops halfway loses its client when that time is up.
TEST_F(SharingService, APacketBegunHasItsTimeFromItsFirstChunkWhateverChunksFollow) {
  LoopbackCloud cloud;
  ASSERT_TRUE(Serve(cloud));
  auto client = Client();
  const std::string packet = Text(RequestPacket(71, ConnectionQuery(7, "192.0.2.7"), 2 * kSecond));
  // The clock moves while nothing has been sent; this idle time does not count against the packet.
  Step(3s);
  ASSERT_NO_FATAL_FAILURE(SendRead(*client, packet.substr(0, 10)));
  Step(3s);
  ASSERT_NO_FATAL_FAILURE(SendRead(*client, packet.substr(10, 10))) << "within the packet's time";
  Step(2500ms);  // 5.5 s after the packet began, 2.5 s after its last chunk
  // The clock moved 5.5 s in all after the packet began, so the client is cut off and nothing of
  // it was relayed.
  EXPECT_TRUE(client->SeesEnd());
  EXPECT_TRUE(cloud.Requests().empty());
}

// A client that holds nothing at the service keeps its instance however long it is idle,
// as long as instances are free; once they run short (none of four free here) those idle
// for a minute make room.
TEST_F(SharingService, AnIdleClientStaysWhileInstancesAreFreeAndMakesRoomOnceTheyRunShort) {
  SQ_NetLookupSettings settings{};
  settings.size = sizeof settings;
  settings.flags = SQ_NETLOOKUP_IPC_VALUE;
  // Four instances, as the test's comment counts them.
  settings.ipc_value = 4;
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
  LoopbackCloud cloud;
  ASSERT_TRUE(Serve(cloud));
  auto idle = Client();
  // An answered map packet leaves the client with nothing outstanding at the service.
  ASSERT_TRUE(AnswersAPacket(*idle, 1));
  // 61 s is past the minute of idleness, yet the client stays because three instances are still
  // free.
  Step(61s);
  EXPECT_TRUE(AnswersAPacket(*idle, 2)) << "still served: three instances are free";

  std::vector<std::unique_ptr<PipeClient>> others;
  // Three more clients take the remaining instances, so all four are in use.
  for (std::uint32_t id = 3; id <= 5; ++id) {
    others.push_back(Client());
    ASSERT_TRUE(AnswersAPacket(*others.back(), id));
  }
  Step(61s);
  EXPECT_TRUE(idle->SeesEnd()) << "every instance taken: the idle ones make room";
}

TEST_F(SharingService, ARequestWithoutAttemptsIsTriedThreeTimesThenAnsweredWithATimeout) {
  LoopbackCloudOptions options;
  options.script = {{CloudAction::kSilence}, {CloudAction::kSilence}, {CloudAction::kSilence}};
  LoopbackCloud cloud(options);
  ASSERT_TRUE(Serve(cloud));
  auto client = Client();
  // Without an attempts field the service makes three attempts, each with one second.
  ASSERT_TRUE(client->Send(Text(RequestPacket(41, ConnectionQuery(4, "192.0.2.4"), kSecond, std::nullopt))));
  // Each attempt runs out of time only once the cloud has it, so no attempt is lost to a slow
  // connection.
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(cloud.WaitForRequests(attempt)) << attempt;
    // 1100 ms is more than the one-second attempt, which ends that attempt. After the third
    // attempt the clock is moved while the reply is awaited instead.
    if (attempt < 3) clock().Advance(1100ms);
  }
  const auto reply = ReplyWhileTimePasses(*client, 500ms);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, SQ_CONNSHARING_IPC_TYPE_RESPONSE);
  EXPECT_EQ(reply->id, 41u);
  EXPECT_EQ(reply->code, SQ_CONNSHARING_IPC_RESULT_TIMEOUT);
  EXPECT_TRUE(reply->rpl.empty());
  // Three requests reached the cloud, one for each attempt.
  EXPECT_EQ(cloud.Requests().size(), 3u);
}

TEST_F(SharingService, AClientGoneBeforeItsAnswerIsForgotten) {
  LoopbackCloudOptions options;
  options.script = {{CloudAction::kSilence}};
  LoopbackCloud cloud(options);
  ASSERT_TRUE(Serve(cloud));
  auto client = Client();
  // A single attempt of one second, which the silent cloud never answers.
  ASSERT_TRUE(client->Send(Text(RequestPacket(51, ConnectionQuery(5, "192.0.2.5"), kSecond, 1))));
  ASSERT_TRUE(cloud.WaitForRequests(1));
  client->Close();
  ASSERT_TRUE(ptxtest::Eventually([&] { return Traced("sq_connsharing_servinteg_disconnect-EXIT") > 0; }));
  // The clock moves 500 ms each time the condition is checked, until the attempt's time-out finds
  // no client left for its answer.
  ASSERT_TRUE(ptxtest::Eventually([&] {
    clock().Advance(500ms);
    return Traced("cannot locate IPC client handle in tree") > 0;
  }));
}

TEST_F(SharingService, ANameHeldByAnotherServiceLeavesAHandleThatStillRates) {
  LoopbackCloud cloud;
  // The cloud answers IP-spam group queries with a fixed field.
  cloud.SetGroupAnswer(sqsdk::kIpSpamQueryGroup, {{2, std::string("\x00\x50", 2)}});
  ASSERT_TRUE(Serve(cloud));
  const std::string served = PublishedPath();

  sq_handle* other = NewHandle();
  PointAt(other, cloud);
  // The name is already held by the first handle, so service mode is refused. The second handle
  // falls back to client mode, and the first keeps its published path.
  EXPECT_EQ(SetMode(other, SQ_NETLOOKUP_MODE_SERVICE), -1);
  EXPECT_GT(Traced("IPC Server failed to start"), 0u);
  EXPECT_EQ(other->network.mode, SQ_NETLOOKUP_MODE_CLIENT);
  EXPECT_EQ(PublishedPath(), served);

  sq_attributes* attributes = nullptr;
  ASSERT_EQ(SQ_AttributesCreate(other, &attributes), SQ_OK);
  const Drel_Addr address = sdktest::AddressOf(DREL_AF_INET, "203.0.113.9");
  EXPECT_EQ(SQ_RateIPSpam(other, &address, 0, attributes), SQ_OK) << "its manager still runs";
  SQ_AttributesDestroy(other, &attributes);
  // The rating is the only request the cloud saw.
  EXPECT_EQ(cloud.Requests().size(), 1u);
}

TEST_F(SharingService, TheNameGoesUnderTheCallersKeyWhichTheSdkNeverCloses) {
  ptxtest::UniqueKey mine;
  // The test creates and owns this key; the SDK is given only its handle.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, mine.put(),
                            nullptr),
            ERROR_SUCCESS);
  SQ_NetLookupSettings settings{};
  settings.size = sizeof settings;
  settings.flags = SQ_NETLOOKUP_PIPEKEY | SQ_NETLOOKUP_PIPEKEY_SUBKEY;
  settings.pipe_key = mine.get();
  settings.pipe_subkey = "Sharing";
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
  // The SDK stores a handle of its own instead of the caller's value, so it never closes the
  // caller's handle.
  EXPECT_NE(handle_->network.pipeKey.key, mine.get()) << "a key of the SDK's own";
  LoopbackCloud cloud;
  EXPECT_EQ(SetMode(handle_, SQ_NETLOOKUP_MODE_NETWORK), 1);
  PointAt(handle_, cloud);
  ASSERT_EQ(SetMode(handle_, SQ_NETLOOKUP_MODE_SERVICE), 1);
  const sq_ipc_registry_location location{mine.get(), "Sharing", nullptr};
  EXPECT_NE(PublishedPath(&location), "");
  // With a key given, nothing is published at the default place.
  EXPECT_EQ(PublishedPath(), "") << "not at the default place";

  DestroyHandle();
  // Destroying the handle stops the service, which removes the path from the caller's key.
  EXPECT_EQ(PublishedPath(&location), "") << "withdrawn when the service stopped";
  const DWORD value = 1;
  // Writing a value works only because the caller's handle is still open.
  EXPECT_EQ(RegSetValueExA(mine.get(), "still", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS)
      << "the caller's key is still open";
}

// As root, a process of another user tries the service's pipe.
class SharingAcrossUsers : public SharingService {
 protected:
  // The user id the child process switches to; the test is skipped when this process cannot act as
  // that user.
  static constexpr uid_t kOtherUser = 65534;
};

TEST_F(SharingAcrossUsers, ThePipesDescriptorRefusesTheUserItDenies) {
  if (const auto why = ptxtest::CannotActAs(kOtherUser)) GTEST_SKIP() << *why;
  // Root is granted everything first; the deny that follows leaves every other user out.
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY, world = SECURITY_WORLD_SID_AUTHORITY;
  PSID system = nullptr, everyone = nullptr;
  // SIDs for the local system and for everyone, one sub-authority each.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  alignas(4) BYTE acl[8 + 20 + 20] = {};
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, GENERIC_ALL, system));
  ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, GENERIC_ALL, everyone));
  // Entries are checked in order, so root's allow is met before the rewritten second entry.
  // Changing that entry's type byte makes it deny what it allowed.
  acl[8 + 20] = ACCESS_DENIED_ACE_TYPE;
  // AddAccessAllowedAce copies each SID into the ACL, so both can be freed before the ACL is used.
  FreeSid(system);
  FreeSid(everyone);
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  // The DACL is present and not defaulted, so the pipe is created with exactly this list.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  SQ_NetLookupSettings settings{};
  settings.size = sizeof settings;
  settings.flags = SQ_NETLOOKUP_PIPE_SECATTR;
  settings.pipe_security_attributes = &attributes;
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);

  LoopbackCloud cloud;
  ASSERT_TRUE(Serve(cloud));
  const std::string path = PublishedPath();
  ptxtest::ChildProcess other([path](const ptxtest::ChildProcess::Link& link) {
    if (!ptxtest::BecomeUser(kOtherUser, kOtherUser)) return;
    PipeClient client(path);
    link.Tell(client.connected() ? ERROR_SUCCESS : client.error());
  });
  // The child, running as the other user, reports that opening the pipe was denied.
  EXPECT_EQ(other.Next(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Root, this process, is still served under the same descriptor.
  auto client = Client();
  ASSERT_TRUE(client->Send(Text(RequestPacket(61, ConnectionQuery(6, "192.0.2.6"), 2 * kSecond))));
  const auto reply = NextReply(*client);
  ASSERT_TRUE(reply) << "root is served";
  EXPECT_EQ(reply->id, 61u);
}

}  // namespace sharing_service_test
