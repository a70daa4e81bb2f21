#include <gtest/gtest.h>

#include <ptxtest/fake_clock.h>
#include <ptxtest/loopback_cloud.h>
#include <ptxtest/loopback_proxy.h>
#include <ptxtest/patience.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/base/drel_random.h"
#include "reputation/sdk/packet/rpl_packet.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/transport/sq_netmanager.h"
#include "reputation/sdk/transport/sq_netmanager_state.h"
#include "reputation/sdk/rating/sq_rate.h"
#include "reputation/sdk/tests/scripted_random.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/tls/ssl_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/tests/transport/queued_query.h"
#include "win32/base/unique_fd.h"
#include "win32/threads/clock.h"

namespace {

using ptxtest::CloudAction;
using ptxtest::CloudScriptEntry;
using ptxtest::LoopbackCloud;
using ptxtest::LoopbackCloudOptions;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kLimit{20};

// Every completion the manager made in this program, by the token each request carries as its
// user data: each request must end exactly once.
class Completions {
 public:
  static Completions& Get() {
    static Completions completions;
    return completions;
  }
  void Add(std::uint32_t sequence, std::int32_t result, std::uint32_t answered) {
    {
      std::lock_guard guard(lock_);
      results_[sequence].push_back(result);
      answeredSequence_[sequence] = answered;
    }
    changed_.notify_all();
  }
  bool WaitFor(std::uint32_t sequence) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kLimit, [&] { return results_.count(sequence) != 0; });
  }
  std::vector<std::int32_t> Results(std::uint32_t sequence) {
    std::lock_guard guard(lock_);
    return results_[sequence];
  }
  std::uint32_t Answered(std::uint32_t sequence) {
    std::lock_guard guard(lock_);
    return answeredSequence_[sequence];
  }
  std::size_t Count(std::uint32_t sequence) {
    std::lock_guard guard(lock_);
    const auto found = results_.find(sequence);
    return found == results_.end() ? 0 : found->second.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::vector<std::int32_t>> results_;
  std::map<std::uint32_t, std::uint32_t> answeredSequence_;
};

// The sequence in a response's header group (0 without one).
std::uint32_t SequenceOf(RPL_Packet* response) {
  std::int32_t group = -1, tag = -1, length = 0;
  while (response != nullptr && RPL_PacketNextField(response, &group, &tag, &length) == 1) {
    std::uint32_t value = 0;
    if (tag == 1) return RPL_PacketReadU32(response, &value) == 1 ? value : 0;
    if (tag >= 0 && length > 0) RPL_PacketReadData(response, nullptr, length);
  }
  return 0;
}

void Completed(sq_handle*, std::uint16_t, std::uint32_t sequence, void* token, std::int32_t result,
               RPL_Packet* request, RPL_Packet* response) {
  const std::uint32_t answered = SequenceOf(response);
  EXPECT_TRUE(response == nullptr || answered == sequence) << "an answer reaches the request with its sequence";
  Completions::Get().Add(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(token)), result, answered);
  RPL_PacketDestroy(&request);
  RPL_PacketDestroy(&response);
}

class NetManager : public sdktest::SslTest {
 protected:
  NetManager() {
    plat::SetClock(&clock_);
    drel::SetRandomSource(&random_);
    EXPECT_EQ(SQ_Init(), SQ_OK);
    EXPECT_EQ(SQ_HandleCreate(&handle_, "serial", "client", "p", "v"), SQ_OK);
    SQ_LogFunctionSet(handle_, sdktest::RecordedLog::Sink);
    SQ_LogLevelSet(handle_, SQ_LOG_INFO, 0x4000);
  }
  ~NetManager() override {
    SQ_HandleDestroy(&handle_);
    for (std::uint32_t sequence : sent_) EXPECT_EQ(Completions::Get().Count(sequence), 1u) << "request " << sequence;
    SQ_Cleanup();
    drel::SetRandomSource(nullptr);
    plat::SetClock(nullptr);
  }

  // Points the handle at `port` with network connections only.
  void Configure(std::uint16_t port, std::int32_t connections = 4) {
    const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
    SQ_NetLookupSettings settings{};
    settings.size = sizeof settings;
    settings.flags = SQ_NETLOOKUP_MODE | SQ_NETLOOKUP_CONNECTIONS;
    settings.mode = SQ_NETLOOKUP_MODE_NETWORK;
    settings.connections = connections;
    ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
    ASSERT_EQ(SQ_NetLookupConfigureInternal(handle_, "device", "127.0.0.1", port, nullptr, 0, nullptr, 0, ca.c_str(),
                                            static_cast<std::uint32_t>(ca.size())),
              1);
  }

  // Queues a connection query from 192.0.2.<n> and gives its token.
  std::uint32_t Send(int n, std::int32_t attempts = 3, std::uint32_t attemptMicros = 2000000,
                     std::uint32_t totalMicros = 600000000) {
    static std::atomic<std::uint32_t> tokens{0};
    const std::uint32_t token = ++tokens;
    {
      std::lock_guard guard(sentLock_);
      sent_.push_back(token);
    }
    const std::uint32_t sequence =
        sdktest::QueueConnectionQuery(handle_, n, Completed, token, {attempts, attemptMicros, totalMicros});
    std::lock_guard guard(sentLock_);
    sequences_[token] = sequence;
    return token;
  }

  // The result of the request, once it has completed (-100 when it did not in time).
  std::int32_t ResultOf(std::uint32_t sequence) {
    if (!Completions::Get().WaitFor(sequence)) return -100;
    return Completions::Get().Results(sequence).front();
  }

  // Moves the fake clock on in steps until the request completes; its result.
  std::int32_t AdvanceUntilDone(std::uint32_t sequence, std::chrono::milliseconds step, int steps = 200) {
    for (int i = 0; i < steps && Completions::Get().Count(sequence) == 0; ++i) {
      clock_.Advance(step);
      std::this_thread::sleep_for(5ms);
    }
    return ResultOf(sequence);
  }

  static std::vector<std::string> Messages() { return sdktest::TakeMessages(SQ_LOG_INFO); }

  ptxtest::FakeClock clock_;
  sdktest::ScriptedRandom random_;
  sq_handle* handle_ = nullptr;
  std::mutex sentLock_;  // Send runs on several threads in some tests
  std::vector<std::uint32_t> sent_;
  std::map<std::uint32_t, std::uint32_t> sequences_;  // by token
};

TEST_F(NetManager, EachRequestGetsItsOwnAnswer) {
  LoopbackCloudOptions options;
  options.script = {{CloudAction::kHoldForNext}, {CloudAction::kAnswer}, {CloudAction::kSplitHeader}};
  LoopbackCloud cloud(options);
  Configure(cloud.port(), 1);
  const std::uint32_t first = Send(1);
  ASSERT_TRUE(cloud.WaitForRequests(1));
  const std::uint32_t second = Send(2);
  const std::uint32_t third = Send(3);
  for (std::uint32_t token : {first, second, third}) {
    EXPECT_EQ(ResultOf(token), SQ_OK) << token;
    EXPECT_EQ(Completions::Get().Answered(token), sequences_[token]) << "the answer that carries its sequence";
  }
  const auto requests = cloud.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].address1, "192.0.2.1");
  EXPECT_EQ(requests[0].sequence, sequences_[first]);
  EXPECT_EQ(cloud.Connections(), 1);
}

// Answers that arrive together, more of them than one read of a connection takes: the
// transport keeps the rest in its buffers, where the socket no longer shows them, and each
// still reaches its request.
TEST_F(NetManager, AnswersArrivingTogetherBeyondOneReadAllReachTheirRequests) {
  constexpr int kAnswers = 25;
  LoopbackCloudOptions options;
  options.script.assign(kAnswers - 1, {CloudAction::kHoldForNext});  // all leave with the last
  LoopbackCloud cloud(options);
  Configure(cloud.port(), 1);
  std::vector<std::uint32_t> tokens;
  for (int i = 0; i < kAnswers; ++i) tokens.push_back(Send(i + 1));
  for (std::uint32_t token : tokens) {
    EXPECT_EQ(ResultOf(token), SQ_OK) << token;
    EXPECT_EQ(Completions::Get().Answered(token), sequences_[token]);
  }
  EXPECT_EQ(cloud.Connections(), 1);
}

TEST_F(NetManager, BadFrameRemovesTheConnectionAndTheRequestIsAnsweredOnANewOne) {
  for (CloudAction fault : {CloudAction::kWrongMagic, CloudAction::kWrongFlag, CloudAction::kOversize,
                            CloudAction::kClose}) {
    LoopbackCloudOptions options;
    options.script = {{fault}};
    LoopbackCloud cloud(options);
    Configure(cloud.port(), 1);
    const std::uint32_t sequence = Send(1);
    // The connection goes at once and the request is sent again on a new one. The clock stands still meanwhile:
    // moving it would let a slow machine run the attempt out of time and open a third connection.
    ASSERT_TRUE(cloud.WaitForRequests(2)) << static_cast<int>(fault);
    EXPECT_EQ(ResultOf(sequence), SQ_OK) << static_cast<int>(fault);
    EXPECT_EQ(cloud.Connections(), 2) << static_cast<int>(fault);
    EXPECT_EQ(cloud.Requests().size(), 2u) << static_cast<int>(fault);
    SQ_HandleDestroy(&handle_);
    ASSERT_EQ(SQ_HandleCreate(&handle_, "serial", "client", "p", "v"), SQ_OK);
  }
}

TEST_F(NetManager, SilenceEndsInTimeoutAfterTheAttempts) {
  LoopbackCloudOptions options;
  options.script = {{CloudAction::kSilence}, {CloudAction::kSilence}, {CloudAction::kSilence}};
  LoopbackCloud cloud(options);
  Configure(cloud.port(), 1);
  const std::uint32_t sequence = Send(1, 2, 2000000);
  EXPECT_EQ(AdvanceUntilDone(sequence, 500ms), SQ_TIMEOUT);
  EXPECT_EQ(cloud.Requests().size(), 2u) << "one send per attempt";
}

TEST_F(NetManager, OneAttemptThatTimesOutEndsIn51) {
  LoopbackCloudOptions options;
  options.script = {{CloudAction::kSilence}};
  LoopbackCloud cloud(options);
  Configure(cloud.port(), 1);
  const std::uint32_t sequence = Send(1, 1, 1000000);
  ASSERT_TRUE(cloud.WaitForRequests(1));
  EXPECT_EQ(AdvanceUntilDone(sequence, 500ms), SQ_TIMEOUT);
  const auto messages = Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Request " + std::to_string(sequences_[sequence]) + " is out of attempts, returning TIMEOUT to requestor"),
            messages.end());
}

TEST_F(NetManager, StopCompletesQueuedRequests) {
  // Nothing listens on the port: the requests stay queued.
  Configure(1);
  const std::uint32_t waiting = Send(1, 3, 2000000, 600000000);
  const std::uint32_t expired = Send(2, 3, 2000000, 1000000);
  clock_.Advance(2s);
  SQ_HandleDestroy(&handle_);
  EXPECT_EQ(ResultOf(waiting), SQ_ERROR);
  EXPECT_EQ(ResultOf(expired), SQ_TIMEOUT);
}

TEST_F(NetManager, ManyQueuedRequestsWantConnectionsTwoAtATime) {
  LoopbackCloudOptions options;
  options.script.assign(81, CloudScriptEntry{CloudAction::kSilence});
  LoopbackCloud cloud(options);
  SQ_LogLevelSet(handle_, SQ_LOG_INFO, 0x4000);
  Configure(cloud.port(), 4);
  std::vector<std::uint32_t> sequences;
  for (int i = 0; i < 81; ++i) sequences.push_back(Send(i % 250 + 1, 3, 60000000));
  ASSERT_TRUE(cloud.WaitForRequests(81));
  std::vector<std::string> wants;
  std::vector<int> starts;  // the attempt's number within its pass
  for (const auto& record : sdktest::RecordedLog::Take()) {
    const std::string message = sdktest::BareMessage(record.text);
    if (message.rfind("Want ", 0) == 0) wants.push_back(message);
    if (message.rfind("Starting connection ", 0) == 0) starts.push_back(std::atoi(message.c_str() + 20));
  }
  EXPECT_NE(std::find(wants.begin(), wants.end(), "Want 3 connection(s), have 3"), wants.end());
  for (const std::string& want : wants) EXPECT_EQ(want.rfind("Want 4", 0), std::string::npos) << want;
  EXPECT_EQ(std::count(starts.begin(), starts.end(), 3), 0) << "at most two new connections a pass";
  EXPECT_EQ(cloud.Connections(), 3);
  SQ_HandleDestroy(&handle_);
  for (std::uint32_t sequence : sequences) EXPECT_EQ(ResultOf(sequence), SQ_ERROR);
}

// With every opening refused, the openings follow the back-off: the gaps of the fake clock
// between them, with the jitter at its least and at its most.
TEST_F(NetManager, RefusedOpeningsBackOff) {
  struct Case {
    std::uint32_t jitter;
    std::vector<int> gaps;  // seconds
  };
  for (const Case& c : {Case{0, {0, 5, 5, 10, 20, 40, 40}}, Case{32767, {0, 10, 10, 20, 40, 80, 80}}}) {
    random_.bits15.assign(100, c.jitter);
    Configure(1);
    sdktest::RecordedLog::Take();
    std::vector<std::uint64_t> openings;  // fake seconds
    const std::uint32_t sequence = Send(1, 3, 2000000, 0xFFFFFFFFu);
    std::uint64_t seconds = 0;
    for (int step = 0; step < 80 && openings.size() < c.gaps.size() + 1; ++step) {
      // Let the manager settle at this time: two passes after its last opening or refusal (an
      // opening right after a failure comes in the next pass, and a refusal may only show in
      // a later pass when the machine is busy), then look at what it did.
      int quietPasses = 0;
      const bool settled = ptxtest::Eventually([&] {
        for (const auto& record : sdktest::RecordedLog::Take()) {
          const std::string message = sdktest::BareMessage(record.text);
          if (message.rfind("Starting connection", 0) == 0) {
            openings.push_back(seconds);
            quietPasses = 0;
          } else if (message.rfind("Removing connection", 0) == 0 || message.rfind("Initiating backoff", 0) == 0) {
            quietPasses = 0;
          } else if (message.rfind("Request count for connection attempts", 0) == 0) {
            ++quietPasses;
          }
        }
        return quietPasses >= 2;
      });
      ASSERT_TRUE(settled) << "the manager made no two passes at " << seconds << " s";
      // Every gap is a multiple of 5 s with the jitter at either end.
      clock_.Advance(5s);
      seconds += 5;
    }
    ASSERT_EQ(openings.size(), c.gaps.size() + 1) << c.jitter;
    for (std::size_t i = 0; i < c.gaps.size(); ++i)
      EXPECT_EQ(openings[i + 1] - openings[i], static_cast<std::uint64_t>(c.gaps[i])) << c.jitter << " gap " << i;
    SQ_HandleDestroy(&handle_);
    EXPECT_EQ(ResultOf(sequence), SQ_ERROR);
    ASSERT_EQ(SQ_HandleCreate(&handle_, "serial", "client", "p", "v"), SQ_OK);
    SQ_LogFunctionSet(handle_, sdktest::RecordedLog::Sink);
    SQ_LogLevelSet(handle_, SQ_LOG_INFO, 0x4000);
  }
}

TEST_F(NetManager, HandshakeFailureMakesTheNextOpeningWaitFiveSeconds) {
  LoopbackCloudOptions options;
  options.refuseHandshake = true;
  LoopbackCloud cloud(options);
  Configure(cloud.port(), 1);
  Send(1);
  sqsdk::BackoffState state;
  for (int i = 0; i < 1000 && (state.currentMillis == 0 || state.accessible); ++i) {
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(sq_netmanager_kind_state(handle_, sqsdk::kKindNetwork, &state));
  }
  std::uint64_t now = 0;
  ASSERT_TRUE(sqsdk::NowMicros(now));
  EXPECT_EQ(state.currentMillis, 5000u);
  EXPECT_EQ(state.nextAttemptMicros - now, 5000000u);
  EXPECT_FALSE(state.accessible) << "a handshake error with fewer than two connections";
}

TEST_F(NetManager, SequenceSkipsZero) {
  handle_->netmanager.lastSequence = 0xFFFFFFFEu;
  std::uint32_t sequence = 0;
  std::vector<std::uint32_t> seen;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sq_net_get_next_sequence(handle_, &sequence), 0);
    seen.push_back(sequence);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0xFFFFFFFFu, 1, 2}));
}

TEST_F(NetManager, AnswerWithAnUnknownSequenceIsDroppedAndTheRequestTimesOut) {
  LoopbackCloudOptions options;
  options.script = {{CloudAction::kWrongSequence}};
  LoopbackCloud cloud(options);
  Configure(cloud.port(), 1);
  const std::uint32_t token = Send(1, 1, 1000000);
  ASSERT_TRUE(cloud.WaitForRequests(1));
  bool dropped = false;
  const std::string expected = "Unable to find request " + std::to_string(sequences_[token] + 0x10000) +
                               " in connections pending list.it's either \"too late\", or just not found\n";
  for (int i = 0; i < 400 && !dropped; ++i) {
    std::this_thread::sleep_for(5ms);
    for (const auto& record : sdktest::RecordedLog::Take()) dropped |= sdktest::BareMessage(record.text) == expected;
  }
  EXPECT_TRUE(dropped);
  EXPECT_EQ(Completions::Get().Count(token), 0u) << "the stray answer completes nothing";
  EXPECT_EQ(AdvanceUntilDone(token, 500ms), SQ_TIMEOUT);
}

// Requests from several threads at once, over several connections: each ends once, with its
// own answer. Run once more under ThreadSanitizer.
class NetManagerThreads : public NetManager {};

TEST_F(NetManagerThreads, RequestsFromManyThreadsEachEndOnceWithTheirAnswer) {
  LoopbackCloud cloud;
  Configure(cloud.port(), 4);
  std::vector<std::uint32_t> tokens[4];
  std::vector<std::thread> senders;
  for (auto& list : tokens)
    senders.emplace_back([&] {
      for (int i = 0; i < 30; ++i) list.push_back(Send(i + 1));
    });
  for (auto& sender : senders) sender.join();
  for (const auto& list : tokens)
    for (std::uint32_t token : list) {
      EXPECT_EQ(ResultOf(token), SQ_OK) << token;
      EXPECT_EQ(Completions::Get().Answered(token), sequences_[token]);
    }
  EXPECT_LE(cloud.Connections(), 4);
}

// A completion that holds the manager's thread until the test lets it go.
struct HeldCompletion {
  static HeldCompletion*& Current() {
    static HeldCompletion* current = nullptr;
    return current;
  }
  static void Complete(sq_handle*, std::uint16_t, std::uint32_t, void*, std::int32_t result, RPL_Packet* request,
                       RPL_Packet* response) {
    HeldCompletion& self = *Current();
    self.result = result;
    self.entered.set_value();
    self.letGo.wait_for(ptxtest::kPatience);
    RPL_PacketDestroy(&request);
    RPL_PacketDestroy(&response);
    self.ended.set_value();
  }
  std::int32_t result = -1;
  std::promise<void> entered;
  std::promise<void> go;
  std::shared_future<void> letGo = go.get_future().share();
  std::promise<void> ended;
};

// Work handed to the manager's thread while a completion there waits for what the caller
// holds: the caller gives up after its patience, with nothing run, and the thread runs no
// such work later; once the thread goes on, work is run there again.
TEST_F(NetManagerThreads, WorkTheThreadDoesNotComeToInTimeIsWithdrawnUnrun) {
  LoopbackCloud cloud;
  Configure(cloud.port(), 1);
  HeldCompletion held;
  HeldCompletion::Current() = &held;
  sdktest::QueueConnectionQuery(handle_, 1, &HeldCompletion::Complete, 0, {});
  ASSERT_EQ(held.entered.get_future().wait_for(kLimit), std::future_status::ready);

  sqsdk::NetManager& manager = *handle_->netmanager.manager;
  std::atomic<int> ran{0};
  const std::function<void()> count = [&] { ++ran; };
  EXPECT_EQ(manager.RunOnThread(count, 100ms), sqsdk::NetManager::Posted::kTimedOut);
  held.go.set_value();
  ASSERT_EQ(held.ended.get_future().wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(held.result, SQ_OK);
  std::thread::id where;
  EXPECT_EQ(manager.RunOnThread([&] { where = std::this_thread::get_id(); }), sqsdk::NetManager::Posted::kRan);
  EXPECT_NE(where, std::this_thread::get_id()) << "on the manager's thread";
  EXPECT_EQ(ran.load(), 0) << "the withdrawn work never ran";
  HeldCompletion::Current() = nullptr;
}

// A connection rated through SQ_RateConnection, from the query to the attributes.
class RatingEndToEnd : public NetManager {
 protected:
  RatingEndToEnd() {
    ptxtest::CloudRating bad;
    bad.reputation = -80;
    bad.timeToLive = 300;
    bad.code = "AB";
    cloud_.SetRating("192.0.2.1", bad);
    ptxtest::CloudRating good;
    good.reputation = 20;
    good.timeToLive = 60;
    cloud_.SetRating("198.51.100.1", good);
    cloud_.SetRating("2001:db8::1", bad);
    EXPECT_EQ(SQ_AttributesCreate(handle_, &attributes_), SQ_OK);
  }
  ~RatingEndToEnd() override { SQ_AttributesDestroy(handle_, &attributes_); }

  int Rate(int family, const char* from, const char* to) {
    Drel_Addr a{}, b{};
    Drel_AddrFromString(family, from, &a);
    Drel_AddrFromString(family, to, &b);
    return SQ_RateConnection(handle_, &a, 1000, &b, 443, 6, SQ_RATE_SKIP_CACHE, attributes_);
  }
  std::int32_t Info(int type) {
    std::int32_t value = -1;
    EXPECT_EQ(SQ_AttributesInfoGet(handle_, attributes_, type, &value, sizeof value), SQ_OK) << type;
    return value;
  }

  LoopbackCloud cloud_;
  sq_attributes* attributes_ = nullptr;
};

// A handle reconfigured while its manager connects: what the settings change, the manager's
// thread takes between its passes, never under a connection that reads them (clean under
// ThreadSanitizer). Every connection closes after one answer, so each request connects.
class ReconfiguredNetManagerThreads : public NetManager {
 protected:
  static constexpr int kRequests = 12;

  // Sends the requests one after the other while `change(i)` runs over and over on another
  // thread; each request ends with its answer.
  void RequestWhileReconfiguring(const std::function<void(const LoopbackCloud&, int)>& change) {
    LoopbackCloudOptions options;
    for (int connection = 1; connection <= kRequests + 4; ++connection) options.closeAfter[connection] = 1;
    LoopbackCloud cloud(options);
    Configure(cloud.port(), 1);
    std::atomic<bool> done{false};
    std::thread reconfigure([&] {
      for (int i = 0; !done; ++i) {
        change(cloud, i);
        std::this_thread::sleep_for(1ms);
      }
    });
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(ResultOf(Send(i + 1)), SQ_OK) << i;
    done = true;
    reconfigure.join();
  }
};

TEST_F(ReconfiguredNetManagerThreads, ServerAndCredentials) {
  // The same authority in two spellings: each reconfiguration writes the text anew.
  const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
  const std::string cas[] = {ca, ca + "\n"};
  RequestWhileReconfiguring([&](const LoopbackCloud& cloud, int i) {
    const std::string& text = cas[i % 2];
    EXPECT_EQ(SQ_NetLookupConfigureInternal(handle_, "device", "127.0.0.1", cloud.port(), nullptr, 0, nullptr, 0,
                                            text.c_str(), static_cast<std::uint32_t>(text.size())),
              1);
  });
}

TEST_F(ReconfiguredNetManagerThreads, ConnectionsTimeoutsAndAttempts) {
  RequestWhileReconfiguring([&](const LoopbackCloud&, int i) {
    EXPECT_EQ(SQ_NetLookupConfigureSettings(handle_, 1 + i % 2, 2000000 + i % 3, 3), 1);
  });
}

TEST_F(RatingEndToEnd, BothAddressesAreRatedByTheCloud) {
  Configure(cloud_.port());
  ASSERT_EQ(Rate(DREL_AF_INET, "192.0.2.1", "198.51.100.1"), SQ_OK);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION_ADDRESS1), -80);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION_ADDRESS2), 20);
  EXPECT_EQ(Info(SQ_INFO_TTL), 300);
  EXPECT_EQ(Info(SQ_INFO_TTL_ADDRESS2), 60);
  ASSERT_EQ(Rate(DREL_AF_INET6, "2001:db8::1", "2001:db8::2"), SQ_OK);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION_ADDRESS1), -80);
  const auto requests = cloud_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].address2, "198.51.100.1");
  EXPECT_EQ(requests[0].port1, 1000);
  EXPECT_EQ(requests[0].port2, 443);
  EXPECT_EQ(requests[0].protocol, 6);
  EXPECT_EQ(requests[1].address1, "2001:db8::1");
  EXPECT_EQ(requests[1].sequence, requests[0].sequence + 1);
}

TEST_F(RatingEndToEnd, RatingThroughTheProxy) {
  ptxtest::LoopbackProxyOptions options;
  options.basicCredentials = "carol:secret";
  options.relayPort = cloud_.port();
  ptxtest::LoopbackProxy proxy(options);
  Configure(cloud_.port());
  ASSERT_EQ(SQ_NetLookupConfigureHTTPProxy(handle_, "127.0.0.1", proxy.port(), "carol", "secret"), 1);
  SQ_NetLookupSettings settings{};
  settings.size = sizeof settings;
  settings.flags = SQ_NETLOOKUP_PROXY_FLAGS;
  settings.proxy_flags = 0x100;  // Basic only, in its first pass
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
  ASSERT_EQ(Rate(DREL_AF_INET, "192.0.2.1", "198.51.100.1"), SQ_OK);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION_ADDRESS1), -80);
  const auto requests = proxy.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().text.find("Proxy-Authorization: Basic"), std::string::npos) << requests.back().text;
}

// A local program that opens connections to the cloud and says nothing: beyond the cap the
// quietest are closed, a quiet one ends at the idle limit, a genuine query on a connection
// of its own is still answered, and the requests an owner took are no longer kept.
TEST_F(NetManager, IdleConnectionsAreClosedAndDoNotKeepAQueryFromItsAnswer) {
  struct Row {
    const char* name;
    std::size_t maxSessions;
    std::chrono::milliseconds idleLimit;
    int closedBefore;  // idle connections the cloud closed before the query, and after it
    int closedAfter;
  };
  constexpr int kIdle = 12;
  // Beyond the cap, the query's connection makes room by closing one more idle connection.
  for (const Row& row : {Row{"beyond the cap", 4, 0ms, kIdle - 4, kIdle - 4 + 1},
                         Row{"past the idle limit", 64, 200ms, kIdle, kIdle}}) {
    LoopbackCloudOptions options;
    options.tls.maxSessions = row.maxSessions;
    options.tls.idleLimit = row.idleLimit;
    LoopbackCloud cloud(options);
    std::vector<plat::UniqueFd> idle;
    for (int i = 0; i < kIdle; ++i) {
      idle.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(cloud.port());
      ASSERT_EQ(connect(idle.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << row.name;
    }
    const auto closed = [&] {
      int count = 0;
      for (const auto& socket : idle) {
        pollfd hangup{socket.get(), POLLIN | POLLRDHUP, 0};
        count += poll(&hangup, 1, 0) == 1 ? 1 : 0;
      }
      return count;
    };
    EXPECT_TRUE(ptxtest::Eventually([&] { return closed() >= row.closedBefore; })) << row.name << ": " << closed();
    Configure(cloud.port(), 1);
    const std::uint32_t token = Send(1);
    EXPECT_EQ(ResultOf(token), SQ_OK) << row.name;
    EXPECT_TRUE(ptxtest::Eventually([&] { return closed() >= row.closedAfter; })) << row.name << ": " << closed();
    EXPECT_EQ(cloud.TakeRequests().size(), 1u) << row.name;
    EXPECT_TRUE(cloud.Requests().empty()) << row.name;
    EXPECT_TRUE(cloud.WaitForRequests(1, 0ms)) << row.name << ": taken requests still count as read";
    SQ_HandleDestroy(&handle_);
    ASSERT_EQ(SQ_HandleCreate(&handle_, "serial", "client", "p", "v"), SQ_OK);
  }
}

}  // namespace
