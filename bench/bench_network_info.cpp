// Address roles asked per logged packet: IsInLocalSubnet over the current adapters, 8 of
// them, each with an IPv4 and a link-local IPv6 address, DNS and DHCP servers; addresses
// of the adapters' subnets and far away, in turn.
#include <benchmark/benchmark.h>

#include "engine/network/network_info.h"
#include "shared/net/fire_address.h"

#include <vector>

namespace {

class Owner final : public IPtxNetworkInfoOwner {
 public:
  BOOL IsEngineRunning() override { return TRUE; }
  void LogLine(DWORD, LPCWSTR, plat::FormatArgs) override {}
};

std::vector<CPtxNetworkAdapter> EightAdapters() {
  std::vector<CPtxNetworkAdapter> adapters;
  for (BYTE n = 0; n < 8; ++n) {
    CPtxNetworkAdapter adapter;
    adapter.isPrivate = TRUE;
    adapter.gateway = MakeFireAddress(4, {192, 168, n, 1});
    adapter.gatewayMacLength = 6;
    adapter.AddAddress(MakeFireAddress(4, {192, 168, n, 20}), 0xFFFFFF00, 24);
    adapter.AddAddress(MakeFireAddress(6, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n, 1}), 0, 64);
    adapter.dhcpServer = MakeFireAddress(4, {192, 168, n, 1});
    adapter.dnsServers = {MakeFireAddress(4, {192, 168, n, 1}), MakeFireAddress(4, {8, 8, 8, 8})};
    adapter.name = u"adapter";
    adapters.push_back(adapter);
  }
  return adapters;
}

void BM_IsInLocalSubnet(benchmark::State& state) {
  Owner owner;
  CPtxNetworkInfo info(owner);
  info.SetNewAdapters(EightAdapters());
  info.CommitAdapters();
  const std::vector<FireAddress> asked = {MakeFireAddress(4, {192, 168, 3, 77}), MakeFireAddress(4, {93, 184, 216, 34}),
                                          MakeFireAddress(4, {192, 168, 7, 20}), MakeFireAddress(4, {203, 0, 113, 9})};
  std::size_t next = 0;
  DWORD roles = 0;
  for (auto _ : state) {
    roles |= info.IsInLocalSubnet(asked[next]);
    next = (next + 1) % asked.size();
  }
  benchmark::DoNotOptimize(roles);
  state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IsInLocalSubnet);

}  // namespace
