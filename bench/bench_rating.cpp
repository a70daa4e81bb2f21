// Connection ratings through the whole SDK against the cloud double on loopback: the query is
// built, queued, framed, sent over TLS, answered, matched by its sequence and read into the
// attributes. 40 ratings are kept in flight with callbacks and SQ_RATE_SKIP_CACHE; the
// counters give ratings per second and the median and 99th percentile latency.
// BM_RateConnectionRelayed rates the same way through a sharing service (a second handle in
// mode 2 on a machine root of its own): each query crosses the pipe both ways as well.
#include <benchmark/benchmark.h>
#include <ptxtest/loopback_cloud.h>
#include <ptxtest/machine_test.h>

#include <memory>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/rating/sq_rate.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kInFlight = 40;

class Ratings;

struct Slot {
  Clock::time_point start;
  sq_attributes* attributes = nullptr;
  Ratings* owner = nullptr;
};

// The SDK for the program's whole run: started before the first handle, cleaned up after the
// last one went.
struct SdkLibrary {
  SdkLibrary() { SQ_Init(); }
  ~SdkLibrary() { SQ_Cleanup(); }
  static void Start() { static SdkLibrary library; }
};

class Ratings {
 public:
  explicit Ratings(bool relayed) {
    SdkLibrary::Start();
    if (relayed) {
      root_ = std::make_unique<ptxtest::ScopedMachineRoot>();
      SQ_HandleCreate(&service_, "serial", "service", "bench", "1.0");
      ok_ = Configure(service_, SQ_NETLOOKUP_MODE_NETWORK) && SetMode(service_, SQ_NETLOOKUP_MODE_SERVICE);
    }
    SQ_HandleCreate(&handle_, "serial", "client", "bench", "1.0");
    ok_ = (!relayed || ok_) && Configure(handle_, relayed ? SQ_NETLOOKUP_MODE_CLIENT : SQ_NETLOOKUP_MODE_NETWORK);
    Drel_AddrFromString(DREL_AF_INET, "192.0.2.1", &from_);
    Drel_AddrFromString(DREL_AF_INET, "198.51.100.1", &to_);
    for (Slot& slot : slots_) {
      SQ_AttributesCreate(handle_, &slot.attributes);
      slot.owner = this;
    }
    for (int i = 0; i < kInFlight; ++i) free_.push_back(i);
  }
  ~Ratings() {
    for (Slot& slot : slots_) SQ_AttributesDestroy(handle_, &slot.attributes);
    SQ_HandleDestroy(&handle_);
    if (service_ != nullptr) SQ_HandleDestroy(&service_);
  }
  bool ok() const { return ok_; }

  // Starts one rating once a slot is free; false when the rating could not start.
  bool Start() {
    int index = 0;
    {
      std::unique_lock guard(lock_);
      if (!changed_.wait_for(guard, std::chrono::seconds(30), [&] { return !free_.empty(); })) return false;
      index = free_.back();
      free_.pop_back();
    }
    slots_[index].start = Clock::now();
    sq_session* session = nullptr;
    const int result = SQ_RateConnectionExtended(handle_, &from_, 1000, &to_, 443, 6, SQ_RATE_SKIP_CACHE,
                                                 slots_[index].attributes, &session, Done, &slots_[index]);
    return result == SQ_OK || result == SQ_PENDING;
  }
  // Waits until every rating has ended.
  bool Drain() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30),
                             [&] { return free_.size() == static_cast<std::size_t>(kInFlight); });
  }
  std::vector<double> TakeLatencies() {
    std::lock_guard guard(lock_);
    return std::exchange(latencies_, {});
  }
  int failures() const { return failures_; }

  static Ratings& Get() {
    static Ratings ratings(false);
    return ratings;
  }
  static Ratings& Relayed() {
    static Ratings ratings(true);
    return ratings;
  }

 private:
  static bool SetMode(sq_handle* handle, std::int32_t mode) {
    SQ_NetLookupSettings settings{};
    settings.size = sizeof settings;
    settings.flags = SQ_NETLOOKUP_MODE;
    settings.mode = mode;
    return SQ_NetLookupConfigureSettingsExtended(handle, &settings) == 1;
  }
  bool Configure(sq_handle* handle, std::int32_t mode) {
    const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
    return SetMode(handle, mode) &&
           SQ_NetLookupConfigureInternal(handle, "device", "127.0.0.1", cloud_.port(), nullptr, 0, nullptr, 0,
                                         ca.c_str(), static_cast<std::uint32_t>(ca.size())) == 1;
  }

  static void Done(sq_handle* handle, sq_session* session, int, void* data) {
    auto* slot = static_cast<Slot*>(data);
    sq_session* own = session;
    const int result =
        SQ_RateConnectionExtended(handle, nullptr, 0, nullptr, 0, 0, 0, slot->attributes, &own, nullptr, nullptr);
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - slot->start).count();
    Ratings& self = *slot->owner;
    {
      std::lock_guard guard(self.lock_);
      if (result != SQ_OK) ++self.failures_;
      self.latencies_.push_back(micros);
      self.free_.push_back(static_cast<int>(slot - self.slots_));
    }
    self.changed_.notify_all();
  }

  std::unique_ptr<ptxtest::ScopedMachineRoot> root_;  // where the service publishes its pipe
  ptxtest::LoopbackCloud cloud_;
  sq_handle* service_ = nullptr;
  sq_handle* handle_ = nullptr;
  bool ok_ = false;
  Drel_Addr from_{};
  Drel_Addr to_{};
  Slot slots_[kInFlight];
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> free_;
  std::vector<double> latencies_;
  int failures_ = 0;
};

double Percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void RateWith(benchmark::State& state, Ratings& ratings) {
  if (!ratings.ok()) {
    state.SkipWithError("the handle could not be configured");
    return;
  }
  ratings.TakeLatencies();
  for (auto _ : state) {
    if (!ratings.Start()) {
      state.SkipWithError("a rating did not start");
      return;
    }
  }
  if (!ratings.Drain()) state.SkipWithError("ratings did not end");
  std::vector<double> latencies = ratings.TakeLatencies();
  state.SetItemsProcessed(state.iterations());
  state.counters["ratings_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
  state.counters["median_us"] = Percentile(latencies, 0.5);
  state.counters["p99_us"] = Percentile(latencies, 0.99);
  state.counters["failures"] = ratings.failures();
}
void BM_RateConnection(benchmark::State& state) { RateWith(state, Ratings::Get()); }
BENCHMARK(BM_RateConnection)->UseRealTime()->MinTime(3.0);

void BM_RateConnectionRelayed(benchmark::State& state) { RateWith(state, Ratings::Relayed()); }
BENCHMARK(BM_RateConnectionRelayed)->UseRealTime()->MinTime(3.0);

}  // namespace
