// The cost of a call site whose level is off (no formatting, no allocation, no lock: it
// must stay at a few nanoseconds), and lines per second through the file logger.
//
// The process logs through the file logger into a temporary machine root; "allocs" is
// the number of heap allocations per call site.
#include "shared/logging/etw_logging.h"
#include "shared/logging/logging.h"

#include <win32/files/machine.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

namespace {

std::atomic<long long> g_allocations{0};

// A machine root of its own for the run, and the process logger on the file logger.
class BenchMachine {
 public:
  BenchMachine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ptxbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      root_ = pattern;
      plat::SetMachineRoot(root_);
    }
    ETWLogging::SetLogIdentity(nullptr, u"PTX", nullptr, nullptr, 1);
  }
  ~BenchMachine() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

BenchMachine& Machine() {
  static BenchMachine machine;
  return machine;
}

void BM_CallSiteLevelOff(benchmark::State& state) {
  Machine();
  ETWLogging::IsLogLevelEnabled(2);  // the logger is made outside the measured loop
  const std::u16string path = u"C:\\Program Files\\App\\app.exe";
  const long long before = g_allocations;
  for (auto _ : state) {
    ETW_LOG(2, u"..\\Shared\\Bench", u"Bench::LevelOff", u"Permission %s for %s (%d)", u"allow", path, 4242);
    benchmark::ClobberMemory();
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations - before),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CallSiteLevelOff);

// The same test against an ETW logger of its own (level 2 with the default severity 3).
void BM_EtwLevelOff(benchmark::State& state) {
  Machine();
  ETWLogging::CETWLogging logger;
  logger.Initialize(u"PTX", nullptr, nullptr);
  ETWLogging::CLoggingIf* base = &logger;
  benchmark::DoNotOptimize(base);
  for (auto _ : state) benchmark::DoNotOptimize(base->IsLevelEnabled(2));
}
BENCHMARK(BM_EtwLevelOff);

void BM_FileLoggerLines(benchmark::State& state) {
  Machine();
  const std::u16string path = u"C:\\Program Files\\App\\app.exe";
  for (auto _ : state) {
    ETW_LOG(4, u"..\\Shared\\Bench", u"Bench::Lines", u"Permission %s for %s (%d)", u"allow", path, 4242);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileLoggerLines);

}  // namespace

// Counts the program's heap allocations (the library's operator delete frees them).
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
