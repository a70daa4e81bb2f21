// The message bus through the product's client, in in-process mode and across processes
// with the broker (the peer is a second copy of this program on the same machine root):
// the time from a publish to its delivery (median_us: measured by the receiver against
// the sender's stamp on the system's monotonic clock), messages of 100 characters per
// second (items_per_second), and the round trip of a request answered by the peer
// (median_us). Across processes also: the time from a publish to its delivery at ten
// subscribers of another process (median_us of all ten), without and beside a subscriber
// of a third process whose callback never returns, its queues full from the start
// (ratio: the median beside it over the median without).
#include "messagebus/client/message_bus_client.h"

#include <benchmark/benchmark.h>
#include <ptxtest/message_bus.h>
#include <win32/files/machine.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kFloodCount = 20000;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::u16string Number(std::int64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

std::int64_t NumberOf(const std::u16string& text) {
  std::int64_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// The peer's part: it answers requests, stamps the latency of each ping and acknowledges
// it, counts a flood and says when it has all of it, and reports the median latency.
class Peer {
 public:
  explicit Peer(Tavin::MessageBus& bus) : bus_(bus) {
    bus_.subscribeSimple(u"Bench.Ping", [this](std::shared_ptr<Tavin::Message> ping) {
      {
        std::lock_guard guard(lock_);
        latencies_.push_back(Now() - NumberOf(ping->payload()));
      }
      return bus_.publish(Tavin::createMessage(u"Bench.Pong", u"Peer", u""));
    });
    bus_.subscribeSimple(u"Bench.Flood", [this](std::shared_ptr<Tavin::Message>) {
      if (++flooded_ % kFloodCount == 0) return bus_.publish(Tavin::createMessage(u"Bench.Flooded", u"Peer", u""));
      return DWORD{0};
    });
    bus_.subscribeSimple(u"Bench.Ask", [this](std::shared_ptr<Tavin::Message> request) {
      return bus_.publish(request->createReply(u"Bench.Ask.Reply", u"Peer", request->payload()));
    });
    bus_.subscribeSimple(u"Bench.Report", [this](std::shared_ptr<Tavin::Message> request) {
      std::vector<std::int64_t> samples;
      {
        std::lock_guard guard(lock_);
        samples.swap(latencies_);
      }
      std::sort(samples.begin(), samples.end());
      const std::int64_t median = samples.empty() ? 0 : samples[samples.size() / 2];
      return bus_.publish(request->createReply(u"Bench.Report.Reply", u"Peer", Number(median)));
    });
  }

 private:
  Tavin::MessageBus& bus_;
  std::mutex lock_;
  std::vector<std::int64_t> latencies_;
  int flooded_ = 0;
};

constexpr int kReaders = 10;
// What fills the stuck subscriber's queues: more than its callback queue, its socket and
// its queue at the broker hold.
constexpr int kFillCount = 20000;

// Ten subscribers of "Bench.Fan", each on a handle of its own: each stamps the latency of
// what it gets, and once all ten have a message "Bench.FanDone" goes out.
class Readers {
 public:
  Readers() : control_(Tavin::MessageBusClient::getInstance()) {
    for (int i = 0; i < kReaders; ++i) {
      auto bus = Tavin::MessageBusClient::getInstance();
      if (!bus) continue;
      bus->subscribeSimple(u"Bench.Fan", [this](std::shared_ptr<Tavin::Message> message) {
        const std::int64_t latency = Now() - NumberOf(message->payload());
        bool last = false;
        {
          std::lock_guard guard(lock_);
          latencies_.push_back(latency);
          last = ++arrived_ % kReaders == 0;
        }
        return last ? control_->publish(Tavin::createMessage(u"Bench.FanDone", u"Readers", u"")) : DWORD{0};
      });
      buses_.push_back(std::move(bus));
    }
    if (!control_) return;
    control_->subscribeSimple(u"Bench.FanReport", [this](std::shared_ptr<Tavin::Message> request) {
      std::vector<std::int64_t> samples;
      {
        std::lock_guard guard(lock_);
        samples.swap(latencies_);
      }
      std::sort(samples.begin(), samples.end());
      const std::int64_t median = samples.empty() ? 0 : samples[samples.size() / 2];
      return control_->publish(request->createReply(u"Bench.FanReport.Reply", u"Readers", Number(median)));
    });
  }

 private:
  std::unique_ptr<Tavin::MessageBus> control_;
  std::vector<std::unique_ptr<Tavin::MessageBus>> buses_;
  std::mutex lock_;
  std::vector<std::int64_t> latencies_;
  long arrived_ = 0;
};

// Waits for named messages to arrive.
class Arrivals {
 public:
  Tavin::Subscriber Counter() {
    return [this](std::shared_ptr<Tavin::Message>) {
      {
        std::lock_guard guard(lock_);
        ++count_;
      }
      arrived_.notify_one();
      return DWORD{0};
    };
  }
  bool Await(long count) {
    std::unique_lock lock(lock_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
  }
  long Count() const {
    std::lock_guard guard(lock_);
    return count_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  long count_ = 0;
};

struct Side {
  std::unique_ptr<Tavin::MessageBus> bus;
  Arrivals pongs;
  Arrivals floods;
  Arrivals fanned;
};

// A second copy of this program in `mode` ("--peer", "--readers", "--stuck"), ending with
// this one.
pid_t StartCopy(const char* mode) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execl(self.c_str(), self.c_str(), mode, nullptr);
    ::_exit(127);
  }
  return child;
}

// The machine root, the bus installed, the peer across processes and a client for each
// mode.
class Bench {
 public:
  Bench() {
    char pattern[] = "/tmp/ptxbench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    plat::SetMachineRoot(root_);
    ::setenv("PTX_ROOT", root_.c_str(), 1);
    ptxtest::InstallBuiltMessageBus();
    copies_.push_back(StartCopy("--peer"));
    ::setenv("PTX_MESSAGEBUS", "in-process", 1);
    Open(inProcess_);
    inProcessPeerBus_ = Tavin::MessageBusClient::getInstance();
    if (inProcessPeerBus_) inProcessPeer_ = std::make_unique<Peer>(*inProcessPeerBus_);
    ::unsetenv("PTX_MESSAGEBUS");
    Open(broker_);
  }
  ~Bench() {
    inProcessPeer_.reset();
    inProcessPeerBus_.reset();
    inProcess_.bus.reset();
    broker_.bus.reset();
    for (const pid_t copy : copies_) {
      if (copy <= 0) continue;
      ::kill(copy, SIGKILL);
      ::waitpid(copy, nullptr, 0);
    }
    std::filesystem::remove_all(root_);
  }

  // The ten readers across processes, started on first use; false when they do not answer.
  bool ReadersReady() {
    if (!readers_) {
      readers_ = true;
      copies_.push_back(StartCopy("--readers"));
    }
    return Answers(broker_, u"Bench.FanReport");
  }
  // The stuck subscriber, started on first use with its queues filled (a publish the bus
  // refuses meanwhile only counts as sent); false when it does not answer.
  bool StuckReady() {
    if (stuck_) return true;
    stuck_ = true;
    copies_.push_back(StartCopy("--stuck"));
    if (!Answers(broker_, u"Bench.Stuck")) return false;
    const std::u16string payload(100, u'x');
    for (int i = 0; i < kFillCount; ++i) broker_.bus->publish(Tavin::createMessage(u"Bench.Fill", u"Bench", payload));
    return true;
  }

  Side& side(int mode) { return mode == 0 ? inProcess_ : broker_; }
  // Whether the peer answers on this side (the one across processes may still be starting).
  bool Ready(int mode) { return Answers(side(mode), u"Bench.Ask"); }

 private:
  static void Open(Side& side) {
    side.bus = Tavin::MessageBusClient::getInstance();
    if (!side.bus) return;
    side.bus->subscribeSimple(u"Bench.Pong", side.pongs.Counter());
    side.bus->subscribeSimple(u"Bench.Flooded", side.floods.Counter());
    side.bus->subscribeSimple(u"Bench.FanDone", side.fanned.Counter());
  }
  // Whether a request of `name` is answered on the side (what answers may still be starting).
  static bool Answers(Side& side, const char16_t* name) {
    if (!side.bus) return false;
    for (int tries = 0; tries < 2000; ++tries) {
      std::shared_ptr<Tavin::Reply> reply;
      if (side.bus->request(Tavin::createMessage(name, u"Bench", u""), reply, 1000) == 0 && reply->getStatus() == 0)
        return true;
      ::usleep(10000);
    }
    return false;
  }

  std::filesystem::path root_;
  std::vector<pid_t> copies_;
  bool readers_ = false;
  bool stuck_ = false;
  Side inProcess_;
  Side broker_;
  std::unique_ptr<Tavin::MessageBus> inProcessPeerBus_;
  std::unique_ptr<Peer> inProcessPeer_;
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

std::int64_t ReportedMedian(Tavin::MessageBus& bus, const char16_t* report = u"Bench.Report") {
  std::shared_ptr<Tavin::Reply> reply;
  if (bus.request(Tavin::createMessage(report, u"Bench", u""), reply, 10000) != 0 || reply->getStatus() != 0)
    return -1;
  return NumberOf(reply->getMessage()->payload());
}

void BM_PublishToDelivery(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (!Shared().Ready(mode)) return state.SkipWithError("no peer");
  Side& side = Shared().side(mode);
  ReportedMedian(*side.bus);  // earlier samples out
  for (auto _ : state) {
    const long before = side.pongs.Count();
    side.bus->publish(Tavin::createMessage(u"Bench.Ping", u"Bench", Number(Now())));
    if (!side.pongs.Await(before + 1)) return state.SkipWithError("no delivery");
  }
  state.counters["median_us"] = static_cast<double>(ReportedMedian(*side.bus)) / 1000.0;
}
BENCHMARK(BM_PublishToDelivery)->ArgName("across_processes")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Throughput100Characters(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (!Shared().Ready(mode)) return state.SkipWithError("no peer");
  Side& side = Shared().side(mode);
  const std::u16string payload(100, u'x');
  for (auto _ : state) {
    const long before = side.floods.Count();
    for (int i = 0; i < kFloodCount; ++i) side.bus->publish(Tavin::createMessage(u"Bench.Flood", u"Bench", payload));
    if (!side.floods.Await(before + 1)) return state.SkipWithError("the flood did not arrive");
  }
  state.SetItemsProcessed(state.iterations() * kFloodCount);
}
BENCHMARK(BM_Throughput100Characters)->ArgName("across_processes")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RequestRoundTrip(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (!Shared().Ready(mode)) return state.SkipWithError("no peer");
  Side& side = Shared().side(mode);
  std::vector<std::int64_t> samples;
  for (auto _ : state) {
    const std::int64_t start = Now();
    std::shared_ptr<Tavin::Reply> reply;
    if (side.bus->request(Tavin::createMessage(u"Bench.Ask", u"Bench", u"ping"), reply, 5000) != 0 ||
        reply->getStatus() != 0)
      return state.SkipWithError("no reply");
    samples.push_back(Now() - start);
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples.empty() ? 0.0 : static_cast<double>(samples[samples.size() / 2]) / 1000.0;
}
BENCHMARK(BM_RequestRoundTrip)->ArgName("across_processes")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FanOutBesideAStuckSubscriber(benchmark::State& state) {
  const bool stuck = state.range(0) != 0;
  static double without = 0;  // the median without the stuck subscriber, microseconds
  if (!Shared().ReadersReady()) return state.SkipWithError("no readers");
  if (stuck && !Shared().StuckReady()) return state.SkipWithError("the stuck subscriber did not start");
  Side& side = Shared().side(1);
  ReportedMedian(*side.bus, u"Bench.FanReport");  // earlier samples out
  for (auto _ : state) {
    const long before = side.fanned.Count();
    side.bus->publish(Tavin::createMessage(u"Bench.Fan", u"Bench", Number(Now())));
    if (!side.fanned.Await(before + 1)) return state.SkipWithError("not every reader got it");
  }
  const double median = static_cast<double>(ReportedMedian(*side.bus, u"Bench.FanReport")) / 1000.0;
  state.counters["median_us"] = median;
  if (!stuck) without = median;
  if (stuck && without > 0) state.counters["ratio"] = median / without;
}
BENCHMARK(BM_FanOutBesideAStuckSubscriber)->ArgName("stuck")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The peer across processes: answers until it is ended.
int RunPeer() {
  auto bus = Tavin::MessageBusClient::getInstance();
  if (!bus) return 1;
  Peer peer(*bus);
  for (;;) ::pause();
}

// The ten readers across processes.
[[noreturn]] void RunReaders() {
  Readers readers;
  for (;;) ::pause();
}

// A subscriber whose callback never returns: it answers that it is there, then takes its
// first message and hangs in it.
int RunStuck() {
  auto bus = Tavin::MessageBusClient::getInstance();
  if (!bus) return 1;
  for (const char16_t* name : {u"Bench.Fan", u"Bench.Fill"})
    bus->subscribeSimple(name, [](std::shared_ptr<Tavin::Message>) -> DWORD {
      for (;;) ::pause();
    });
  bus->subscribeSimple(u"Bench.Stuck", [&bus](std::shared_ptr<Tavin::Message> request) {
    return bus->publish(request->createReply(u"Bench.Stuck.Reply", u"Stuck", u""));
  });
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--peer") == 0) return RunPeer();
  if (argc == 2 && std::strcmp(argv[1], "--readers") == 0) RunReaders();
  if (argc == 2 && std::strcmp(argv[1], "--stuck") == 0) return RunStuck();
  Shared();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
