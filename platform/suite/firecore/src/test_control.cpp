// The control interface that tests use to read and steer the stand-in core.
#include "machine.h"
#include "objects.h"
#include "ref_counted.h"
#include "snapshot.h"

#include <algorithm>

namespace hvxfwctl {
namespace {

// Spreads `count` pieces of work over at most `threads` threads: piece i goes to thread
// i % threads, each thread taking its pieces in order.
std::vector<std::vector<std::size_t>> Spread(std::size_t count, unsigned threads) {
  // Lanes are threads clamped to at least 1 and at most count: count 5 with threads 2 gives
  // {0,2,4} and {1,3}; threads 0 gives one lane; count 0 gives no lanes.
  const std::size_t lanes = std::min<std::size_t>(std::max(threads, 1u), count);
  std::vector<std::vector<std::size_t>> spread(lanes);
  for (std::size_t i = 0; i < count; ++i) spread[i % lanes].push_back(i);
  return spread;
}

class TestControl final : public RefCounted<ITestControl> {
 public:
  TestControl() : RefCounted(false) {}

  void Reset() override { machine_.Reset(); }

  std::string Snapshot() override {
    return machine_.WithData([](MachineData& data) { return WriteSnapshot(data.tree, data.maxPointProductReplyTime); });
  }

  // The text is parsed into a local Recorded first, and the machine's data changes only after the
  // whole text parsed, so a bad snapshot leaves the tree and reply time as they were; `error` may
  // be null.
  bool LoadSnapshot(std::string_view text, std::string* error) override {
    Recorded recorded;
    std::string problem;
    if (!ReadSnapshot(text, recorded, problem)) {
      if (error != nullptr) *error = problem;
      return false;
    }
    machine_.WithData([&](MachineData& data) {
      data.tree = std::move(recorded.tree);
      data.maxPointProductReplyTime = recorded.maxPointProductReplyTime;
    });
    return true;
  }

  // An operation name that OperationNamed does not know installs no failure and returns false.
  bool FailCall(std::string_view operation, unsigned nth, FWSTATUS status, bool fromThenOn) override {
    const auto op = OperationNamed(operation);
    if (op) machine_.Calls().Fail(*op, nth, status, fromThenOn);
    return op.has_value();
  }
  void ClearFailures() override { machine_.Calls().ClearFailures(); }
  // An unknown operation name counts as 0 calls.
  unsigned CallCount(std::string_view operation) override {
    const auto op = OperationNamed(operation);
    return op ? machine_.Calls().Count(*op) : 0;
  }

  bool HasNotificationSink() override { return Sink() != nullptr; }

  // With no sink or no events nothing is opened or started and the result is empty.
  std::vector<ULONGLONG> RaiseEvents(const std::vector<EventSpec>& events, unsigned threads) override {
    const auto sink = Sink();
    if (sink == nullptr || events.empty()) return {};
    // One shared copy of the events serves every lane and stays alive as long as any lane's work
    // holds it, even after this call returns.
    auto raised = std::make_shared<std::vector<EventSpec>>(events);
    // The events are opened before any delivery work is started, and their ids are what this call
    // returns.
    std::vector<ULONGLONG> ids = machine_.Events().Open(*raised);
    std::vector<std::function<void()>> work;
    // Each lane delivers its own events in index order; nothing orders deliveries across lanes.
    for (auto& lane : Spread(raised->size(), threads)) {
      work.emplace_back([sink, raised, lane = std::move(lane)] {
        for (const std::size_t i : lane) DeliverEvent(sink.get(), (*raised)[i]);
      });
    }
    machine_.Callbacks().Start(std::move(work));
    return ids;
  }

  void RaiseIpConfigChanged(unsigned times, unsigned threads) override {
    const auto sink = Sink();
    if (sink == nullptr || times == 0) return;
    // data.adapters is a shared pointer to a const list, so this copies the pointer: every lane
    // sees the list as it stood now, even if SetAdapters replaces it later.
    const auto adapters = machine_.WithData([](MachineData& data) { return data.adapters; });
    std::vector<std::function<void()>> work;
    for (const auto& lane : Spread(times, threads)) {
      // A lane needs only how many calls it makes, not which indices it was given; each call
      // builds a fresh IpConfig from the shared adapters.
      work.emplace_back([sink, adapters, calls = lane.size()] {
        for (std::size_t i = 0; i < calls; ++i) {
          const auto ipConfig = Shared(NewIpConfig(adapters));
          sink->OnIpConfigChanged(ipConfig.get());
        }
      });
    }
    machine_.Callbacks().Start(std::move(work));
  }

  unsigned LiveObjects() override { return LiveCoreObjects(); }

  bool WaitForCallbacks(DWORD timeoutMs) override { return machine_.Callbacks().Wait(timeoutMs); }

  std::vector<Reply> Replies() override { return machine_.Events().Replies(); }
  std::vector<ULONGLONG> OpenEvents() override { return machine_.Events().OpenIds(); }
  std::vector<std::string> Violations() override { return machine_.Events().Violations(); }

  // Tables already handed out keep their copied rows until their Refresh; new tables see these
  // rows at once.
  void SetConnections(const std::vector<Connection>& connections) override {
    machine_.WithData([&](MachineData& data) { data.connections = connections; });
    machine_.PublishProcesses();
  }
  void SetEndpoints(const std::vector<Endpoint>& endpoints) override {
    machine_.WithData([&](MachineData& data) { data.endpoints = endpoints; });
    machine_.PublishProcesses();
  }
  // The new list is built outside WithData and only the pointer is swapped in, so holders of the
  // old pointer keep the old list unchanged.
  void SetAdapters(const std::vector<Adapter>& adapters) override {
    auto taken = std::make_shared<const std::vector<Adapter>>(adapters);
    machine_.WithData([&](MachineData& data) { data.adapters = std::move(taken); });
  }
  std::vector<Adapter> Adapters() override {
    // Copies the list out of the shared vector the machine holds at this moment.
    return *machine_.WithData([](MachineData& data) { return data.adapters; });
  }
  void SetMaxPointProductReplyTime(DWORD value) override {
    machine_.WithData([&](MachineData& data) { data.maxPointProductReplyTime = value; });
  }
  DWORD MaxPointProductReplyTime() override {
    return machine_.WithData([](MachineData& data) { return data.maxPointProductReplyTime; });
  }

  DWORD SaveChanges() override { return machine_.SaveChanges(); }

 private:
  // The registered sink, shared by whoever calls it now; null when none is registered.
  std::shared_ptr<HvxFire::IPointProductNotify> Sink() {
    HvxFire::IPointProductNotify* sink = machine_.Sink().Acquire();
    return sink != nullptr ? Shared(sink) : nullptr;
  }

  // Every TestControl works on the single machine that Machine::Get returns.
  Machine& machine_ = Machine::Get();
};

}  // namespace

ITestControl* NewTestControl() { return new TestControl(); }

}  // namespace hvxfwctl
