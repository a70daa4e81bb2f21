// The network manager's ipc kind against a scripted sharing service of the test: requests
// go through the pipe while it serves, a time-out on the pipe sends the request again on the
// same pipe, a service that goes hands its requests to network connections, and the pipe's
// back-off on the fake clock.
#include <arpa/inet.h>

#include <ptxtest/loopback_cloud.h>
#include <ptxtest/patience.h>
#include <ptxtest/test_pki.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/transport/sq_netmanager.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"
#include "reputation/sdk/tests/sharing/scripted_pipe_server.h"
#include "reputation/sdk/tests/sharing/sharing_handle_fixture.h"
#include "reputation/sdk/tests/sharing/sharing_requests.h"
#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/tests/transport/queued_query.h"

namespace netmanager_ipc_test {

using namespace std::chrono_literals;
using sharingtest::ResponsePacket;
using sharingtest::ScriptedPipeServer;

// The results each request ended with, by the token it carries as its user data: each must
// end exactly once.
class IpcCompletions {
 public:
  static IpcCompletions& Get() {
    static IpcCompletions completions;
    return completions;
  }
  void Add(std::uint32_t sequence, std::int32_t result) {
    {
      std::lock_guard guard(lock_);
      results_[sequence].push_back(result);
    }
    changed_.notify_all();
  }
  // The first result, once there is one (-100 when none came within the patience).
  std::int32_t Wait(std::uint32_t sequence) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, ptxtest::kPatience, [&] { return !results_[sequence].empty(); })) return -100;
    return results_[sequence].front();
  }
  std::size_t Count(std::uint32_t sequence) {
    std::lock_guard guard(lock_);
    return results_[sequence].size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::vector<std::int32_t>> results_;
};

void IpcCompleted(sq_handle*, std::uint16_t, std::uint32_t, void* token, std::int32_t result, RPL_Packet* request,
                  RPL_Packet* response) {
  IpcCompletions::Get().Add(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(token)), result);
  RPL_PacketDestroy(&request);
  RPL_PacketDestroy(&response);
}

class NetManagerIpc : public sharingtest::SharingHandleTest {
 protected:
  NetManagerIpc() : SharingHandleTest(SQ_LOG_ERROR) { SQ_LogLevelSet(handle_, SQ_LOG_INFO, sqsdk::kAreaNetManager); }
  ~NetManagerIpc() override {
    DestroyHandle();
    for (std::uint32_t sequence : sent_) EXPECT_EQ(IpcCompletions::Get().Count(sequence), 1u) << sequence;
  }

  // Starts the manager in `mode` towards the cloud double on `port`.
  void Configure(std::int32_t mode, std::uint16_t port, std::int32_t connections = 4) {
    SQ_NetLookupSettings settings{};
    settings.size = sizeof settings;
    settings.flags = SQ_NETLOOKUP_MODE;
    settings.mode = mode;
    ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
    handle_->network.maxConnections = connections;
    const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
    ASSERT_EQ(SQ_NetLookupConfigureInternal(handle_, "device", "127.0.0.1", port, nullptr, 0, nullptr, 0, ca.c_str(),
                                            static_cast<std::uint32_t>(ca.size())),
              1);
  }

  // Queues a connection query from 192.0.2.<n>; its token (sequences_ has its sequence).
  std::uint32_t Send(int n, std::int32_t attempts = 3, std::uint32_t attemptMicros = 2000000,
                     std::uint32_t totalMicros = 600000000) {
    static std::uint32_t tokens = 0;
    const std::uint32_t token = ++tokens;
    sent_.push_back(token);
    sequences_[token] =
        sdktest::QueueConnectionQuery(handle_, n, IpcCompleted, token, {attempts, attemptMicros, totalMicros});
    return token;
  }

  // Answers the next request on the pipe as the cloud double would; its packet id.
  std::uint32_t Serve(ScriptedPipeServer& server, const ptxtest::LoopbackCloud& cloud) {
    const auto request = server.NextRequest();
    EXPECT_TRUE(request);
    if (!request) return 0;
    ptxtest::CloudRequest query;
    EXPECT_TRUE(ptxtest::LoopbackCloud::ReadQuery(sharingtest::Text(request->rpl), query));
    const std::string answer = cloud.Answer(query);
    EXPECT_TRUE(server.Write(ResponsePacket(request->id, 0, sdktest::Bytes(answer.begin(), answer.end()))));
    return request->id;
  }

  // Moves the clock on in steps until the request ended or a network connection is being
  // opened, then waits for its result. A network connection takes real time to open (a TLS
  // handshake with the cloud double), during which the clock stands still: moved on, it
  // would run out the attempt's time-out on a loaded machine before the answer came.
  std::int32_t AdvanceUntilDone(std::uint32_t sequence, std::chrono::milliseconds step) {
    for (int i = 0; i < 400 && IpcCompletions::Get().Count(sequence) == 0 && !OpeningOver(" [network]"); ++i) {
      clock().Advance(step);
      std::this_thread::sleep_for(5ms);
    }
    return IpcCompletions::Get().Wait(sequence);
  }

  bool OpeningOver(const std::string& kind) {
    const auto openings = Openings();
    return std::find(openings.begin(), openings.end(), kind) != openings.end();
  }

  // The openings started so far, by kind text (" [ipc]" or " [network]").
  std::vector<std::string> Openings() {
    Said("");
    std::vector<std::string> kinds;
    for (const std::string& message : said_)
      if (message.rfind("Starting connection", 0) == 0) kinds.push_back(message.substr(message.find(')') + 1));
    return kinds;
  }

  // How many manager messages so far began with the text (the messages are kept).
  std::size_t Said(const std::string& start) {
    for (std::string& message : sdktest::TakeMessages(SQ_LOG_INFO)) said_.push_back(std::move(message));
    return static_cast<std::size_t>(std::count_if(said_.begin(), said_.end(), [&](const std::string& message) {
      return message.rfind(start, 0) == 0;
    }));
  }
  // Whether the manager made `passes` more passes within the patience.
  bool Passes(std::size_t passes) {
    const std::size_t before = Said("Request count for connection attempts");
    return ptxtest::Eventually([&] { return Said("Request count for connection attempts") >= before + passes; });
  }

  std::vector<std::uint32_t> sent_;
  std::map<std::uint32_t, std::uint32_t> sequences_;  // by token
  std::vector<std::string> said_;
};

TEST_F(NetManagerIpc, WhileThePipeServesEveryRequestGoesThroughIt) {
  ptxtest::LoopbackCloud cloud;
  ScriptedPipeServer server;
  Configure(SQ_NETLOOKUP_MODE_CLIENT, cloud.port());
  const std::uint32_t first = Send(1);
  ASSERT_TRUE(server.WaitForClient());
  EXPECT_EQ(Serve(server, cloud), sequences_[first]) << "the request number is the packet id";
  EXPECT_EQ(IpcCompletions::Get().Wait(first), SQ_OK);

  // Many at once, more than one connection would take: still only the pipe.
  std::vector<std::uint32_t> many;
  for (int i = 0; i < 30; ++i) many.push_back(Send(i + 2));
  for (std::size_t i = 0; i < many.size(); ++i) Serve(server, cloud);
  for (std::uint32_t sequence : many) EXPECT_EQ(IpcCompletions::Get().Wait(sequence), SQ_OK) << sequence;

  // A request the service failed ends with its status.
  const std::uint32_t failed = Send(40);
  const auto request = server.NextRequest();
  ASSERT_TRUE(request);
  ASSERT_TRUE(server.Write(ResponsePacket(request->id, SQ_CONNSHARING_IPC_RESULT_FAILED, {})));
  EXPECT_EQ(IpcCompletions::Get().Wait(failed), SQ_ERROR);

  EXPECT_EQ(cloud.Connections(), 0) << "no network connection while the pipe serves";
  EXPECT_EQ(sq_netmanager_count_connections(handle_, sqsdk::kKindIpc), 1);
  EXPECT_EQ(sq_netmanager_count_connections(handle_, sqsdk::kKindNetwork), 0);
  std::int32_t state = 0;
  ASSERT_EQ(sq_netmanager_ipc_state(handle_, &state), 1);
  EXPECT_EQ(state, SQ_CSNETIPC_STATE_ESTABLISHED);
  const auto openings = Openings();
  EXPECT_EQ(openings, std::vector<std::string>{" [ipc]"});
}

TEST_F(NetManagerIpc, ATimeOutOnThePipeSendsTheRequestAgainOnTheSamePipe) {
  ptxtest::LoopbackCloud cloud;
  ScriptedPipeServer server;
  Configure(SQ_NETLOOKUP_MODE_CLIENT, cloud.port());
  const std::uint32_t sequence = Send(1, 2, 1000000);
  ASSERT_TRUE(server.WaitForClient());
  const auto first = server.NextRequest();
  ASSERT_TRUE(first);
  // Timed out at the service: nothing is delivered, the attempt times out here.
  ASSERT_TRUE(server.Write(ResponsePacket(first->id, SQ_CONNSHARING_IPC_RESULT_TIMEOUT, {})));
  clock().Advance(1500ms);
  EXPECT_EQ(Serve(server, cloud), sequences_[sequence]) << "sent again on the same pipe";
  EXPECT_EQ(IpcCompletions::Get().Wait(sequence), SQ_OK);
  EXPECT_EQ(sq_netmanager_count_connections(handle_, sqsdk::kKindIpc), 1);
  const auto openings = Openings();
  EXPECT_EQ(openings, std::vector<std::string>{" [ipc]"}) << "the pipe was kept";
  EXPECT_EQ(cloud.Connections(), 0);
}

// The service holds a relayed request for its whole time-out even when an attempt timed out
// here: the pipe counts those until the service answers them or gives them up, so the client
// never has more requests at the service than one connection takes (the service refuses
// more). A refusal names its request and fails that one alone.
TEST_F(NetManagerIpc, TimedOutRequestsStillCountAtTheServiceUntilItGivesThemUp) {
  constexpr int kFull = 40;
  ScriptedPipeServer server;
  Configure(SQ_NETLOOKUP_MODE_CLIENT, 1, 0);
  std::vector<std::uint32_t> tokens;
  for (int i = 0; i < kFull; ++i) tokens.push_back(Send(i + 1, 3, 1000000));
  ASSERT_TRUE(server.WaitForClient());
  std::vector<std::uint32_t> ids;
  sharingtest::ServedRequest timing;
  for (int i = 0; i < kFull; ++i) {
    const auto request = server.NextRequest();
    ASSERT_TRUE(request) << i;
    ids.push_back(request->id);
    timing = *request;
  }
  const char kSent[] = "Request ";
  const auto sentCount = [&] {
    Said("");
    return static_cast<std::size_t>(std::count_if(said_.begin(), said_.end(), [&](const std::string& message) {
      return message.rfind(kSent, 0) == 0 && message.find("successfully sent") != std::string::npos;
    }));
  };
  // The manager notes a send once the write has ended, which may be after the server read it.
  EXPECT_TRUE(ptxtest::Eventually([&] { return sentCount() == static_cast<std::size_t>(kFull); })) << sentCount();
  clock().Advance(1500ms);
  ASSERT_TRUE(ptxtest::Eventually([&] { return Said("Requeueing request. reason: timed out") == kFull; }));
  ASSERT_TRUE(Passes(2));
  EXPECT_EQ(sentCount(), static_cast<std::size_t>(kFull)) << "none sent again while the service holds them all";

  // The service gives ten up: ten go out again.
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(server.Write(ResponsePacket(ids[i], SQ_CONNSHARING_IPC_RESULT_TIMEOUT, {})));
  std::vector<std::uint32_t> again;
  for (int i = 0; i < 10; ++i) {
    const auto request = server.NextRequest();
    ASSERT_TRUE(request) << i;
    again.push_back(request->id);
  }
  ASSERT_TRUE(Passes(2));
  EXPECT_EQ(sentCount(), static_cast<std::size_t>(kFull + 10));

  // A refusal of one of them fails that request; the pipe serves on.
  ASSERT_TRUE(server.Write(sharingtest::ErrorPacket(again[0], SQ_CONNSHARING_IPC_ERROR_BUSY)));
  std::uint32_t refused = 0;
  for (const auto& [token, sequence] : sequences_)
    if (sequence == again[0]) refused = token;
  EXPECT_EQ(IpcCompletions::Get().Wait(refused), SQ_ERROR);
  std::int32_t state = 0;
  ASSERT_EQ(sq_netmanager_ipc_state(handle_, &state), 1);
  EXPECT_EQ(state, SQ_CSNETIPC_STATE_ESTABLISHED);
  EXPECT_EQ(sq_netmanager_count_connections(handle_, sqsdk::kKindIpc), 1);
  // Past the service's own time-out (the attempts of the time-out each request packet
  // carried, and one more) the first ones' slots are free.
  clock().Advance(std::chrono::microseconds(std::uint64_t{timing.timeoutMicros} * (timing.attempts + 1)));
  for (int i = 0; i < kFull - 10; ++i) ASSERT_TRUE(server.NextRequest()) << i;
}

TEST_F(NetManagerIpc, AServiceGoneMidRequestHandsItsRequestsToNetworkConnections) {
  ptxtest::LoopbackCloud cloud;
  ScriptedPipeServer server;
  Configure(SQ_NETLOOKUP_MODE_CLIENT, cloud.port());
  const std::uint32_t first = Send(1);
  const std::uint32_t second = Send(2);
  ASSERT_TRUE(server.WaitForClient());
  ASSERT_TRUE(server.NextRequest());
  ASSERT_TRUE(server.NextRequest());
  server.Disconnect();
  // After the pipe's back-off the pipe is tried once more, then the network takes over.
  EXPECT_EQ(AdvanceUntilDone(first, 50ms), SQ_OK);
  EXPECT_EQ(IpcCompletions::Get().Wait(second), SQ_OK);
  EXPECT_EQ(cloud.Requests().size(), 2u);
  EXPECT_GE(cloud.Connections(), 1);
  const auto openings = Openings();
  ASSERT_GE(openings.size(), 3u);
  EXPECT_EQ(openings[0], " [ipc]");
  EXPECT_EQ(openings[1], " [ipc]") << "the pipe's back-off came first";
  EXPECT_EQ(openings[2], " [network]");
}

// A service that takes the pipe's requests and never answers is given up after two attempts
// in a row timed out on it: the request's last attempt goes over a network connection.
TEST_F(NetManagerIpc, AServiceThatNeverAnswersIsGivenUp) {
  ptxtest::LoopbackCloud cloud;
  ScriptedPipeServer server;
  Configure(SQ_NETLOOKUP_MODE_CLIENT, cloud.port());
  const std::uint32_t token = Send(1, 3, 1000000);
  ASSERT_TRUE(server.WaitForClient());
  ASSERT_TRUE(server.NextRequest());
  EXPECT_EQ(AdvanceUntilDone(token, 300ms), SQ_OK);
  EXPECT_EQ(cloud.Requests().size(), 1u);
  EXPECT_EQ(Said("The ipc server does not answer, removing connection"), 1u);
  const auto openings = Openings();
  ASSERT_GE(openings.size(), 2u);
  EXPECT_EQ(openings[0], " [ipc]");
  EXPECT_NE(std::find(openings.begin(), openings.end(), " [network]"), openings.end());
  sqsdk::BackoffState ipc;
  ASSERT_TRUE(sq_netmanager_kind_state(handle_, sqsdk::kKindIpc, &ipc));
  EXPECT_NE(ipc.currentMillis, 0u) << "the pipe backs off";
}

// No sharing service (the usual case): the pipe's back-off does not hold back the network
// connections that ratings need, on a clock that stands still.
TEST_F(NetManagerIpc, WithoutAServiceRatingsGetANetworkConnectionAtOnce) {
  ptxtest::LoopbackCloudOptions options;
  options.closeAfter = {{1, 1}};
  ptxtest::LoopbackCloud cloud(options);
  Configure(SQ_NETLOOKUP_MODE_CLIENT, cloud.port());
  EXPECT_EQ(IpcCompletions::Get().Wait(Send(1)), SQ_OK);
  // The first connection closes after its answer: the next rating needs a new one while the
  // pipe's back-off runs.
  ASSERT_TRUE(ptxtest::Eventually([&] { return sq_netmanager_count_connections(handle_, sqsdk::kKindNetwork) == 0; }));
  EXPECT_EQ(IpcCompletions::Get().Wait(Send(2)), SQ_OK);
  EXPECT_EQ(cloud.Connections(), 2);
  sqsdk::BackoffState ipc;
  ASSERT_TRUE(sq_netmanager_kind_state(handle_, sqsdk::kKindIpc, &ipc));
  EXPECT_NE(ipc.currentMillis, 0u) << "the pipe's back-off still runs";
  EXPECT_FALSE(ipc.accessible);
}

// Without a service, the pipe is tried at the back-off's gaps: each delay for five attempts
// before it doubles.
TEST_F(NetManagerIpc, ThePipesBackOffGapsOnTheFakeClock) {
  Configure(SQ_NETLOOKUP_MODE_CLIENT, 1, 0);
  const std::uint32_t sequence = Send(1, 3, 2000000, 0xFFFFFFFFu);
  const std::vector<int> gaps = {100, 100, 100, 100, 100, 100, 200, 200, 200, 200, 200, 400, 400};
  std::vector<int> openings;  // fake milliseconds
  int millis = 0;
  for (int step = 0; step < 60 && openings.size() < gaps.size() + 1; ++step) {
    // Let the manager settle at this time: two passes after its last opening.
    int quietPasses = 0;
    const bool settled = ptxtest::Eventually([&] {
      for (const auto& record : sdktest::RecordedLog::Take()) {
        const std::string message = sdktest::BareMessage(record.text);
        if (message.rfind("Starting connection", 0) == 0) {
          EXPECT_NE(message.find("[ipc]"), std::string::npos) << message;
          openings.push_back(millis);
          quietPasses = 0;
        } else if (message.rfind("Request count for connection attempts", 0) == 0) {
          ++quietPasses;
        }
      }
      return quietPasses >= 2;
    });
    ASSERT_TRUE(settled) << "the manager made no two passes at " << millis << " ms";
    clock().Advance(100ms);
    millis += 100;
  }
  ASSERT_EQ(openings.size(), gaps.size() + 1);
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_EQ(openings[i + 1] - openings[i], gaps[i]) << "gap " << i;
  DestroyHandle();
  EXPECT_EQ(IpcCompletions::Get().Wait(sequence), SQ_ERROR);
}

}  // namespace netmanager_ipc_test
