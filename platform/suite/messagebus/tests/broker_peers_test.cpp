// The broker against another program of the user that misbehaves on its own connections:
// patterns that backtrack without end, subscriptions it never reads, requests nobody
// answers, names as long as a frame, connections that greet and say nothing. Whatever it
// does, a client of another process opens a handle and has its message delivered within
// a second, and the broker's threads and memory stay within bounds.
#include "broker_record.h"
#include "bus_limits.h"
#include "bus_test_support.h"
#include "framed_connection.h"

#include <ptxtest/child_process.h>
#include <ptxtest/patience.h>
#include <ptxtest/process_use.h>
#include <win32/channels/local_channel.h>
#include <win32/kernel/waitable.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using msgbus::FramedConnection;
using msgbus::Frame;
using msgbus::FrameKind;
namespace limits = msgbus::limits;

// For the attack that waits for the broker's idle limit, the broker's clock runs this much
// faster than real time, so that the limit passes within a test. The others keep real time:
// a sped-up broker would take a process that a loaded machine keeps waiting a few seconds
// between its welcome and its first frame for an idle one, and shut it off.
constexpr const char* kFastBroker = "20";
constexpr const char* kRealTimeBroker = "1";
// What the genuine client's message is called: a name that patterns like "(?:.|.)*[^1]"
// backtrack on without end.
constexpr char16_t kPing[] = u"Genuine.Ping.1";
constexpr auto kServedWithin = 1s;

// Sets an environment variable for the brokers this test starts; put back as it was.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (was_)
      ::setenv(name_, was_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  const std::string& Was() const {
    static const std::string none;
    return was_ ? *was_ : none;
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// A connection of the misbehaving process that has said hello to the broker.
std::unique_ptr<FramedConnection> Greeting() {
  const auto record = msgbus::ReadRecord();
  if (!record) return nullptr;
  auto socket = plat::LocalConnection::Connect(msgbus::ChannelNameOf(*record), plat::ChannelKind::kStream,
                                               plat::DeadlineAfter(5000));
  if (!socket) return nullptr;
  auto connection = std::make_unique<FramedConnection>(std::move(*socket));
  Frame hello;
  hello.kind = FrameKind::kHello;
  hello.protocol = msgbus::kProtocol;
  return connection->Send(hello) ? std::move(connection) : nullptr;
}

// Whether the broker welcomed the connection (not when it turned it away as busy).
bool Welcomed(FramedConnection& connection) {
  const auto welcome = connection.Receive(std::chrono::steady_clock::now() + ptxtest::kPatience);
  return welcome && welcome->kind == FrameKind::kWelcome && welcome->handle != 0;
}

// A connection greeted and welcomed; null when the broker turned it away.
std::unique_ptr<FramedConnection> Greeted() {
  auto connection = Greeting();
  return connection && Welcomed(*connection) ? std::move(connection) : nullptr;
}

Frame Subscription(std::uint32_t id, std::u16string text, bool pattern) {
  Frame frame;
  frame.kind = FrameKind::kSubscribe;
  frame.sequence = id;
  frame.subscription = id;
  frame.pattern = pattern;
  frame.text = std::move(text);
  return frame;
}

Frame Request(std::uint64_t index, const std::u16string& name) {
  Frame frame;
  frame.kind = FrameKind::kRequest;
  frame.sequence = index;
  frame.index = index;
  frame.message.header[0] = 1;
  frame.message.header[msgbus::kVersionOffset] = 2;
  frame.message.name = name;
  return frame;
}

// Sends each frame, then reads their answers: how many were refused with `status`
// (nothing when an answer did not come).
std::optional<DWORD> Refusals(FramedConnection& connection, const std::vector<Frame>& frames, DWORD status) {
  for (const Frame& frame : frames)
    if (!connection.Send(frame)) return std::nullopt;
  DWORD refused = 0;
  for (std::size_t answered = 0; answered < frames.size(); ++answered) {
    const auto answer = connection.Receive(std::chrono::steady_clock::now() + ptxtest::kPatience);
    if (!answer || answer->kind != FrameKind::kAck) return std::nullopt;
    if (answer->status == status) ++refused;
  }
  return refused;
}

using Connections = std::vector<std::unique_ptr<FramedConnection>>;
using Link = ptxtest::ChildProcess::Link;

// What the misbehaving process does (in a child process): each tells a word once it has
// done its harm, and may tell more.

// Patterns that backtrack without end, as many as each of its handles may hold.
void BacktrackingPatterns(const Link& link, Connections& connections) {
  for (std::size_t i = 0; i < limits::kClientsPerProcess; ++i) {
    auto connection = Greeted();
    if (!connection) return;
    std::vector<Frame> frames;
    for (std::uint32_t id = 1; id <= limits::kPatternsPerHandle; ++id)
      frames.push_back(Subscription(id, u"(?:.|.)*[^1]", true));
    if (Refusals(*connection, frames, msgbus::kSuccess) != frames.size()) return;
    connections.push_back(std::move(connection));
  }
  link.Tell(1);
}

// Subscribers of the genuine client's messages that never read them.
void NeverRead(const Link& link, Connections& connections) {
  for (int i = 0; i < 20; ++i) {
    auto connection = Greeted();
    if (!connection || Refusals(*connection, {Subscription(1, kPing, false)}, msgbus::kSuccess) != 1u) return;
    connections.push_back(std::move(connection));
  }
  link.Tell(1);
}

// Requests to a subscriber that never answers: each requester's past its share of routes
// are refused.
constexpr std::uint32_t kRequesters = 4;
constexpr std::uint32_t kRequests = limits::kRequestsPerHandle + 100;
void Unanswered(const Link& link, Connections& connections) {
  auto subscriber = Greeted();
  if (!subscriber || Refusals(*subscriber, {Subscription(1, u"Attack.Ask", false)}, msgbus::kSuccess) != 1u) return;
  connections.push_back(std::move(subscriber));
  DWORD refused = 0;
  for (std::uint32_t r = 0; r < kRequesters; ++r) {
    auto requester = Greeted();
    if (!requester) return;
    std::vector<Frame> frames;
    for (std::uint64_t index = 1; index <= kRequests; ++index) frames.push_back(Request(index, u"Attack.Ask"));
    const auto refusals = Refusals(*requester, frames, msgbus::kNoMemory);
    if (!refusals) return;
    refused += *refusals;
    connections.push_back(std::move(requester));
  }
  link.Tell(refused);
}

// Subscriptions with names as long as a frame may carry, by name and by pattern in turn. A
// few: each such frame crosses the socket in many pieces, which a loaded machine makes slow.
constexpr DWORD kLongNames = 4;
void LongNames(const Link& link, Connections& connections) {
  auto connection = Greeted();
  if (!connection) return;
  const std::u16string name((msgbus::kFrameLimit - 64) / 2, u'n');
  DWORD refused = 0;
  for (std::uint32_t id = 1; id <= kLongNames; ++id) {
    const auto refusals = Refusals(*connection, {Subscription(id, name, id % 2 == 0)}, msgbus::kInvalidParameter);
    if (!refusals) return;
    refused += *refusals;
  }
  connections.push_back(std::move(connection));
  link.Tell(refused);
}

// Greets and says nothing, on as many connections as it can: past its share and its share
// of those waiting each is turned away (busy); those greeted are shut off once idle for the
// limit, and those waiting may take their places meanwhile.
constexpr DWORD kAllShutOff = 0xC105ED;
void Idle(const Link& link, Connections& connections) {
  Connections greeting;
  for (int i = 0; i < 255; ++i)
    if (auto connection = Greeting()) greeting.push_back(std::move(connection));
  for (auto& connection : greeting)
    if (Welcomed(*connection)) connections.push_back(std::move(connection));
  link.Tell(static_cast<DWORD>(connections.size()));
  for (const auto& connection : connections)
    if (connection->Receive(std::chrono::steady_clock::now() + ptxtest::kPatience)) return;
  link.Tell(kAllShutOff);
}

struct Attack {
  const char* name;
  void (*act)(const Link&, Connections&);
  DWORD told;        // its first word
  DWORD toldAtMost;  // or up to this (0: exactly `told`)
  long threads;      // what the broker may hold for it
  long rssKb;
  const char* logged;  // what the machine's log says of it (nothing: no note)
  // What the genuine client does besides: publishes so much that clients which do not
  // read fill their queues.
  std::size_t burst = 0;
  DWORD toldLater = 0;  // a word the attacker tells after that (0: none)
  const char* timeScale = kRealTimeBroker;  // the broker's clock
};

void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

const Attack kAttacks[] = {
    {"BacktrackingPatterns", BacktrackingPatterns, 1, 0, 48, 96 << 10, "passed the bounds of matching"},
    {"SubscribersThatNeverRead", NeverRead, 1, 0, 48, 128 << 10, "shut off: its queue stayed full", 800},
    {"RequestsNobodyAnswers", Unanswered, kRequesters * (kRequests - limits::kRequestsPerHandle), 0, 16, 16 << 10,
     nullptr},
    {"NamesAsLongAsAFrame", LongNames, kLongNames, 0, 8, 48 << 10, nullptr},
    {"ConnectionsThatGreetAndSayNothing", Idle, limits::kClientsPerProcess,
     limits::kClientsPerProcess + limits::kWaitingPerProcess, 48, 96 << 10, nullptr, 0, kAllShutOff, kFastBroker},
};

class BrokerPeers : public bustest::BusTest, public ::testing::WithParamInterface<Attack> {
 protected:
  BrokerPeers()
      : BusTest(bustest::Mode::kBroker),
        scale_("PTX_TIME_SCALE", GetParam().timeScale),
        // The broker's freed memory is reused at once, so that its resident size shows
        // what it holds.
        sanitizer_("ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                                       ":quarantine_size_mb=8:thread_local_quarantine_size_kb=64") {}

  // How long the genuine client takes now to open a handle (its hello answered), and to
  // have a message to its own subscription delivered: the slower of the two, the best of
  // three tries.
  std::chrono::steady_clock::duration Served(msgbus::BusHandle publisher, bustest::Inbox& inbox) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      msgbus::BusHandle opened = nullptr;
      if (table().open(&opened) != msgbus::kSuccess) continue;
      const auto open = std::chrono::steady_clock::now() - start;
      table().close(opened);
      const std::size_t before = inbox.Items().size();
      const auto header = bustest::NewHeader();
      const auto sent = std::chrono::steady_clock::now();
      if (table().publish(publisher, header.data(), kPing, u"Genuine", u"") != msgbus::kSuccess) continue;
      if (!inbox.Await(before + 1)) continue;
      best = std::min(best, std::max(open, std::chrono::steady_clock::now() - sent));
    }
    return best;
  }

 private:
  ScopedEnvironment scale_;
  ScopedEnvironment sanitizer_;
};

TEST_P(BrokerPeers, AClientOfAnotherProcessIsServedAtOnceWhileAProcessMisbehaves) {
  const Attack& attack = GetParam();
  // Forked before this process's handles have threads.
  ptxtest::ChildProcess attacker([&attack](const Link& link) {
    link.AwaitGo();
    Connections connections;
    attack.act(link, connections);
    link.Ready();
  });
  const auto publisher = Open();
  const auto subscriber = Open();
  bustest::Inbox& inbox = NewInbox();
  ASSERT_NE(table().subscribe(subscriber, &inbox, &bustest::Inbox::Deliver, kPing), 0u);
  // The publisher holds a subscription too, as the suite's programs do: a handle that holds
  // nothing is shut off once silent for the idle limit, which the sped-up broker of the idle
  // attack passes while the attack runs, and its publishes then fail until it is back.
  ASSERT_NE(table().subscribe(publisher, &NewInbox(), &bustest::Inbox::Deliver, u"Genuine.Publisher"), 0u);
  const pid_t broker = static_cast<pid_t>(msgbus::ReadRecord().value_or(msgbus::BrokerRecord{}).processId);
  ASSERT_NE(broker, 0);
  ASSERT_LT(Served(publisher, inbox), kServedWithin);
  const ptxtest::ProcessUse before = ptxtest::UseOf(broker);

  attacker.Go();
  const auto told = attacker.Next();
  ASSERT_TRUE(told.has_value());
  if (attack.toldAtMost == 0) {
    ASSERT_EQ(*told, attack.told);
  } else {
    ASSERT_GE(*told, attack.told);
    ASSERT_LE(*told, attack.toldAtMost);
  }
  const std::u16string bulk(4000, u'x');
  const auto header = bustest::NewHeader();
  for (std::size_t i = 0; i < attack.burst; ++i)
    ASSERT_EQ(table().publish(publisher, header.data(), kPing, u"Genuine", bulk.c_str()), msgbus::kSuccess);
  const auto served = Served(publisher, inbox);
  EXPECT_LT(served, kServedWithin) << std::chrono::duration_cast<std::chrono::milliseconds>(served).count() << " ms";
  const ptxtest::ProcessUse during = ptxtest::UseOf(broker);
  EXPECT_LE(during.threads, before.threads + attack.threads);
  EXPECT_LE(during.rssKb, before.rssKb + attack.rssKb);
  if (attack.logged != nullptr) {
    EXPECT_TRUE(ptxtest::Eventually([&] { return bustest::SystemLog().find(attack.logged) != std::string::npos; }))
        << bustest::SystemLog();
  }
  if (attack.toldLater != 0) {
    EXPECT_EQ(attacker.Next(), attack.toldLater);
  }
  attacker.End();
}

INSTANTIATE_TEST_SUITE_P(Attacks, BrokerPeers, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

}  // namespace
