// The traffic statistics' regular check (every 15 seconds) over 10,000 connections of
// 1,000 programs, on a machine root of its own.
#include <benchmark/benchmark.h>

#include "engine/suite/traffic_stat.h"

#include <ptxtest/machine_test.h>
#include <win32/text/format.h>

#include <vector>

namespace {

// Path depends on id % 1000, so each of the 1,000 programs has 10 connections; growth adds the
// same amount to both counters of every connection.
std::vector<CTrafficStat::CheckedConnection> Connections(ULONGLONG growth) {
  std::vector<CTrafficStat::CheckedConnection> connections;
  for (ULONGLONG id = 0; id < 10000; ++id) {
    const std::u16string path = plat::FormatW(u"C:\\Program Files\\Vendor %u\\Program %u.exe", id % 1000, id % 1000);
    connections.push_back({id, path, 1000 * id + growth, 10 * id + growth});
  }
  return connections;
}

void BM_RegularCheck(benchmark::State& state) {
  ptxtest::ScopedMachineRoot machine;
  CTrafficStat statistics;
  // The first check, with TRUE, is made from table 0 before the clock runs; the loop then
  // alternates tables 1 and 0, so each timed check sees every counter move by 4096.
  const std::vector<CTrafficStat::CheckedConnection> tables[2] = {Connections(0), Connections(4096)};
  statistics.OnRegularCheck(tables[0], TRUE);
  std::size_t next = 1;
  for (auto _ : state) {
    // DoNotOptimize keeps the check's result, so the call cannot be dropped.
    benchmark::DoNotOptimize(statistics.OnRegularCheck(tables[next], FALSE));
    next ^= 1;
  }
  state.counters["connections"] = 10000;
}
BENCHMARK(BM_RegularCheck)->Unit(benchmark::kMillisecond);

}  // namespace
