// Ratings relayed between processes: the sharing service runs in a program of its own on the
// same machine root, the test's handle (mode 1) rates through its pipe, and takes over with
// its own connections once the program is gone.
#include <windows.h>

#include <ptxtest/build_file.h>
#include <ptxtest/child_process.h>
#include <ptxtest/loopback_cloud.h>
#include <ptxtest/other_user.h>
#include <ptxtest/patience.h>
#include <ptxtest/program_process.h>
#include <ptxtest/test_pki.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/sharing/sq_ipc_transport.h"
#include "reputation/sdk/rating/sq_rate.h"
#include "reputation/sdk/tests/sharing/sharing_handle_fixture.h"
#include "reputation/sdk/tests/sharing/sharing_pipe_client.h"
#include "reputation/sdk/tests/sharing/sharing_requests.h"
#include "reputation/sdk/tests/transport/queued_query.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"

namespace sharing_processes_test {

using namespace std::chrono_literals;

using ptxtest::CloudAction;
using ptxtest::CloudScriptEntry;

// The results of the requests sent straight to the manager, by token.
std::map<std::uint32_t, std::vector<std::int32_t>>& ProcessResults() {
  static std::map<std::uint32_t, std::vector<std::int32_t>> results;
  return results;
}
std::mutex& ProcessResultsLock() {
  static std::mutex lock;
  return lock;
}

void ProcessCompleted(sq_handle*, std::uint16_t, std::uint32_t, void* token, std::int32_t result, RPL_Packet* request,
                      RPL_Packet* response) {
  {
    std::lock_guard guard(ProcessResultsLock());
    ProcessResults()[static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(token))].push_back(result);
  }
  RPL_PacketDestroy(&request);
  RPL_PacketDestroy(&response);
}

class SharingProcesses : public sharingtest::SharingHandleTest {
 protected:
  static constexpr int kRated = 3;
  static constexpr int kInFlight = 3;

  SharingProcesses() : SharingHandleTest(SQ_LOG_ERROR) {
    ptxtest::LoopbackCloudOptions options;
    // The ratings are answered; the requests relayed when the program is killed never are.
    options.script.assign(kRated, CloudScriptEntry{CloudAction::kAnswer});
    options.script.insert(options.script.end(), kInFlight, CloudScriptEntry{CloudAction::kSilence});
    cloud_ = std::make_unique<ptxtest::LoopbackCloud>(options);
    ptxtest::CloudRating bad;
    bad.reputation = -70;
    bad.timeToLive = 120;
    cloud_->SetRating("192.0.2.1", bad);
    EXPECT_EQ(SQ_AttributesCreate(handle_, &attributes_), SQ_OK);
  }
  ~SharingProcesses() override {
    SQ_AttributesDestroy(handle_, &attributes_);
    DestroyHandle();
    std::lock_guard guard(ProcessResultsLock());
    for (std::uint32_t token : tokens_) EXPECT_EQ(ProcessResults()[token].size(), 1u) << "request " << token;
  }

  // Starts the service program; false when it did not say it serves.
  bool StartService(std::vector<std::string> environment = {}) {
    const std::filesystem::path ca = root() / "ca.pem";
    std::ofstream(ca) << ptxtest::TestPki::Get().Ca().CertificatePem();
    ptxtest::ProgramProcess::Options options;
    options.root = root();
    options.environment = std::move(environment);
    service_ = std::make_unique<ptxtest::ProgramProcess>(ptxtest::BuildFile(PTX_SHARING_SERVICE_PROGRAM),
                                                         std::vector<std::string>{std::to_string(cloud_->port()),
                                                                                  ca.string()},
                                                         options);
    return service_->Says("serving ");
  }

  // Starts the test's handle in mode 1 towards the same cloud.
  void ConfigureClient() {
    const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
    ASSERT_EQ(SQ_NetLookupConfigureInternal(handle_, "device", "127.0.0.1", cloud_->port(), nullptr, 0, nullptr, 0,
                                            ca.c_str(), static_cast<std::uint32_t>(ca.size())),
              1);
    ASSERT_EQ(handle_->network.mode, SQ_NETLOOKUP_MODE_CLIENT);
  }

  // Rates on the test's handle. The handle's clock stands still, so a rating left waiting
  // for a time-out would wait for ever: past the patience the clock moves on until the
  // rating ends, and the test fails.
  int Rate(const char* from) {
    Drel_Addr a{}, b{};
    Drel_AddrFromString(DREL_AF_INET, from, &a);
    Drel_AddrFromString(DREL_AF_INET, "198.51.100.1", &b);
    auto rating = std::async(std::launch::async, [&] {
      return SQ_RateConnection(handle_, &a, 1000, &b, 443, 6, SQ_RATE_SKIP_CACHE, attributes_);
    });
    if (rating.wait_for(ptxtest::kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the rating of " << from << " waited past the patience; the service said:\n"
                    << (service_ ? service_->Output() : std::string());
      while (rating.wait_for(50ms) != std::future_status::ready) clock().Advance(1s);
    }
    return rating.get();
  }
  std::int32_t Reputation() {
    std::int32_t value = -1;
    EXPECT_EQ(SQ_AttributesInfoGet(handle_, attributes_, SQ_INFO_REPUTATION_ADDRESS1, &value, sizeof value), SQ_OK);
    return value;
  }

  // Sends a query straight to the manager; its token.
  std::uint32_t Send(int n) {
    static std::uint32_t next = 0;
    const std::uint32_t token = ++next;
    tokens_.push_back(token);
    sdktest::QueueConnectionQuery(handle_, n, ProcessCompleted, token, {3, 2000000, 60000000});
    return token;
  }
  static std::size_t Ended(std::uint32_t token) {
    std::lock_guard guard(ProcessResultsLock());
    return ProcessResults()[token].size();
  }
  static std::int32_t ResultOf(std::uint32_t token) {
    std::lock_guard guard(ProcessResultsLock());
    return ProcessResults()[token].front();
  }

  std::unique_ptr<ptxtest::LoopbackCloud> cloud_;
  std::unique_ptr<ptxtest::ProgramProcess> service_;  // killed and reaped however the test ends
  sq_attributes* attributes_ = nullptr;
  std::vector<std::uint32_t> tokens_;
};

TEST_F(SharingProcesses, RatingsGoThroughTheServiceProgramUntilItIsKilled) {
  ASSERT_TRUE(StartService()) << service_->Output();
  EXPECT_TRUE(service_->Says("own rating: 1")) << "a serving handle rates nothing";
  ConfigureClient();
  ASSERT_EQ(Rate("192.0.2.1"), SQ_OK);
  EXPECT_EQ(Reputation(), -70);
  for (int i = 1; i < kRated; ++i) ASSERT_EQ(Rate(("192.0.2." + std::to_string(10 + i)).c_str()), SQ_OK);
  EXPECT_EQ(cloud_->Connections(), 1) << "the program's connection only";
  for (const auto& request : cloud_->Requests()) EXPECT_NE(request.relayId, 0) << "relayed by the program";
  EXPECT_EQ(sq_netmanager_count_connections(handle_, sqsdk::kKindNetwork), 0);

  // Requests in flight at the service when it dies: each ends once, over a connection of
  // the test's own or with 51; later ones go over the network at once.
  std::vector<std::uint32_t> inFlight;
  for (int i = 0; i < kInFlight; ++i) inFlight.push_back(Send(50 + i));
  ASSERT_TRUE(cloud_->WaitForRequests(kRated + kInFlight));
  service_->Kill();
  for (std::uint32_t token : inFlight) {
    // The clock moves on until the request ended, for as long as a loaded machine may need.
    ASSERT_TRUE(ptxtest::Eventually([&] {
      if (Ended(token) != 0) return true;
      clock().Advance(50ms);
      return false;
    })) << token;
    ASSERT_EQ(Ended(token), 1u) << token;
    const std::int32_t result = ResultOf(token);
    EXPECT_TRUE(result == SQ_OK || result == SQ_TIMEOUT) << result;
  }
  ASSERT_EQ(Rate("192.0.2.1"), SQ_OK);
  EXPECT_EQ(Reputation(), -70);
  EXPECT_GE(cloud_->Connections(), 2) << "the test's own connection";
  EXPECT_EQ(cloud_->Requests().back().relayId, 0) << "sent by the test's handle itself";
}

TEST_F(SharingProcesses, AClientOfAnotherUserNeverReachesTheService) {
  if (const auto why = ptxtest::CannotActAs(65534)) GTEST_SKIP() << *why;
  ASSERT_TRUE(StartService()) << service_->Output();
  const std::string path = sharingtest::PublishedPath();
  ASSERT_FALSE(path.empty());
  ptxtest::ChildProcess other([path](const ptxtest::ChildProcess::Link& link) {
    if (!ptxtest::BecomeUser(65534, 65534)) return;
    sharingtest::PipeClient client(path);
    link.Tell(client.connected() ? ERROR_SUCCESS : client.error());
  });
  EXPECT_EQ(other.Next(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The test's own client (root) is served: its connection is the first the service sees.
  sharingtest::PipeClient own(path);
  ASSERT_TRUE(own.connected()) << own.error();
  ASSERT_TRUE(service_->Says("sq_connsharing_servinteg_connect-EXIT"));
  const std::string output = service_->Output();
  std::size_t connects = 0;
  for (std::size_t at = output.find("sq_connsharing_servinteg_connect-ENTER"); at != std::string::npos;
       at = output.find("sq_connsharing_servinteg_connect-ENTER", at + 1))
    ++connects;
  EXPECT_EQ(connects, 1u) << "the other user's client never reached the service";
}

// Another process that misbehaves on the pipe holds no more than its share of the
// instances and no instance for long: its silent clients are disconnected when their time
// for a first packet is up, a client that sends what is no packet at once, one whose
// packet stops halfway when its time is up. Meanwhile the test's handle rates through the
// service, at once.
TEST_F(SharingProcesses, AClientRatesThroughTheServiceWhileAnotherProcessMisbehavesOnThePipe) {
  struct Case {
    const char* what;
    int clients;
    std::string sends;  // at once, masked (nothing: silent)
  };
  const sharingtest::Bytes request = sharingtest::RequestPacket(7, sharingtest::Bytes(100, 0x42), 1000000);
  const Case cases[] = {
      {"clients that say nothing", static_cast<int>(SQ_IPC_TRANSPORT_MAX_INSTANCES), ""},
      {"clients that send what is no packet", 4, "this is no packet of the sharing pipe"},
      {"clients whose packet stops halfway", 4, std::string(request.begin(), request.begin() + 10)},
  };
  // The program's clock runs fast: its deadlines pass within the test. It relays each
  // request with the time-out the request carries, which the test's handle makes 60 s so
  // that the program's cloud connection gets 3 s of real time on a loaded machine.
  ASSERT_TRUE(StartService({"PTX_TIME_SCALE=20"})) << service_->Output();
  ConfigureClient();
  SQ_NetLookupSettings settings{};
  settings.size = sizeof settings;
  settings.flags = SQ_NETLOOKUP_TIMEOUT;
  settings.timeout_us = 60'000'000;
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
  const std::string path = sharingtest::PublishedPath();
  ASSERT_FALSE(path.empty());
  int rated = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ptxtest::ChildProcess misbehaving([&c, &path](const ptxtest::ChildProcess::Link& link) {
      link.AwaitGo();
      std::vector<std::unique_ptr<sharingtest::PipeClient>> clients;
      for (int i = 0; i < c.clients; ++i) {
        auto client = std::make_unique<sharingtest::PipeClient>(path, false);
        if (client->connected() && (c.sends.empty() || client->Send(c.sends))) clients.push_back(std::move(client));
      }
      link.Tell(static_cast<DWORD>(clients.size()));
      link.AwaitGo();
      DWORD ended = 0;
      for (const auto& client : clients) ended += client->SeesEnd() ? 1 : 0;
      link.Tell(ended);
    });
    misbehaving.Go();
    const auto connected = misbehaving.Next();
    ASSERT_TRUE(connected);
    EXPECT_GE(*connected, 1u);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Rate(("192.0.2." + std::to_string(20 + rated++)).c_str()), SQ_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, ptxtest::kSlower * 4s);
    EXPECT_NE(cloud_->Requests().back().relayId, 0) << "relayed by the program, not the test's own connection";
    EXPECT_EQ(sq_netmanager_count_connections(handle_, sqsdk::kKindNetwork), 0);
    misbehaving.Go();
    EXPECT_EQ(misbehaving.Next(), *connected) << "each of them disconnected";
  }
}

}  // namespace sharing_processes_test
