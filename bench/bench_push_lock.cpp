// How long a push holds the engine's settings lock: the save of the settings (10,000
// program rules, the runtime file written) and the taking of their XML text, which is all
// a push does under the lock; the copy is read from the text after. The time per run is
// that of the whole copy; "lock_ms" is the longest a second thread, taking the lock over
// and over, had to wait for it in a run. The core is not bound, so the push is due on
// every run.
#include <benchmark/benchmark.h>

#include <ptxtest/machine_test.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/ptx_core.h"

namespace {

// The engine without the service core's reactions.
class BenchEngine final : public CPTXCore {
 public:
  BenchEngine() : CPTXCore(1) {}
  BOOL OnLogMessage(DWORD, LPCWSTR, plat::FormatArgs) override { return TRUE; }
  HRESULT OnSolviqueEvent(const AddressRecord&, ULONG&) override { return S_OK; }
  HRESULT GetApplicationPermission(CPtxAlertRequest&) override { return E_NOTIMPL; }
  void FireSettingsChanged(ULONG) override {}
  void LogInboundEvent(const FireCoreTrafficEvent&) override {}
  void LogOutboundEvent(const BlockedAppEntry&, ULONGLONG, DWORD) override {}
  HRESULT OnNewNetwork(const CPtxNetworkAdapter&, DWORD*) override { return S_OK; }
  void ReportIPReputationConnection(BOOL) override {}
};

void BM_PushSettingsLockHeld(benchmark::State& state) {
  ptxtest::ScopedMachineRoot root;
  BenchEngine engine;
  const auto count = static_cast<std::size_t>(state.range(0));
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *engine.LockSettings(guard, TRUE);
    for (std::size_t i = 0; i < count; ++i) {
      auto app = std::make_unique<CPTXAppRule>();
      char path[64];
      std::snprintf(path, sizeof path, "C:\\Programs\\Vendor %zu\\program%zu.exe", i % 97, i);
      app->path.assign(path, path + std::char_traits<char>::length(path));
      for (std::size_t b = 0; b < 8; ++b) app->md5Hash[b] = static_cast<BYTE>(i >> (8 * (b % 4)));
      app->permission = i % 3 == 0 ? PERMISSION_OUTBOUND_ONLY : PERMISSION_FULL;
      settings.appRules.push_back(std::move(app));
    }
  }
  std::atomic<bool> done{false};
  std::atomic<long long> longestWait{0};  // nanoseconds
  std::thread prober([&] {
    while (!done.load()) {
      const auto start = std::chrono::steady_clock::now();
      {
        CSettingsGuard guard;
        engine.LockSettings(guard, TRUE);
      }
      const long long waited = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
      long long seen = longestWait.load();
      while (waited > seen && !longestWait.compare_exchange_weak(seen, waited)) {
      }
      std::this_thread::yield();
    }
  });
  double lockMs = 0;
  for (auto _ : state) {
    BOOL rebuild = FALSE;
    DWORD cleared = 0;
    longestWait = 0;
    std::unique_ptr<CPTXSettings> copy = engine.TakePushCopy(TRUE, rebuild, FALSE, 0, cleared);
    if (copy == nullptr || copy->appRules.size() != count) state.SkipWithError("no complete copy was made");
    benchmark::DoNotOptimize(copy);
    lockMs += static_cast<double>(longestWait.load()) / 1e6;
  }
  done = true;
  prober.join();
  state.counters["lock_ms"] = benchmark::Counter(lockMs / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_PushSettingsLockHeld)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
