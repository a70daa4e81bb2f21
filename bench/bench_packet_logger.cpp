// Blocked packets per second through the packet logger of the "Network Events" thread
// with 256 source addresses tracked: each packet is added as the firewall core's callback
// adds it (the address list searched, its group refreshed or made), and the thread's
// flush runs every 1,000 packets, writing to a sink that only counts.
#include <benchmark/benchmark.h>

#include "engine/threads/packet_logger.h"
#include "reputation/solvique.h"
#include "shared/net/fire_address.h"

#include <vector>

namespace {

class CountingSink final : public IPtxBlockedTrafficSink {
 public:
  BOOL IsEngineRunning() override { return TRUE; }
  BOOL IsInLocalSubnet(const FireAddress&) override { return FALSE; }
  void WriteInboundEvent(const FireCoreTrafficEvent&) override { ++written; }
  void WriteOutboundEvent(const BlockedAppEntry&, ULONGLONG, DWORD) override {}
  void LogLine(DWORD, LPCWSTR, plat::FormatArgs) override {}
  LONGLONG NowSeconds() override { return SolviqueNow(); }
  std::size_t written = 0;
};

// 256 sources, each sending to a few ports over TCP and UDP.
std::vector<FireCoreTrafficEvent> MakePackets() {
  std::vector<FireCoreTrafficEvent> packets;
  for (int i = 0; i < 256 * 8; ++i) {
    FireCoreTrafficEvent record;
    record.reason = 1;
    record.protocol = i % 2 == 0 ? 6 : 17;
    record.destinationPort = static_cast<USHORT>((i / 256) % 4 + 1);
    record.source = MakeFireAddress(4, {203, 0, static_cast<BYTE>(i % 256), 7});
    record.destination = MakeFireAddress(4, {10, 0, 0, 2});
    record.processPath = u"C:\\Windows\\System32\\svchost.exe";
    packets.push_back(record);
  }
  return packets;
}

void BM_PacketLoggerAdd(benchmark::State& state) {
  CountingSink sink;
  CLogger logger(sink);
  const std::vector<FireCoreTrafficEvent> packets = MakePackets();
  for (const auto& packet : packets) logger.Add(packet);
  logger.Flush();
  std::size_t next = 0;
  std::size_t sinceFlush = 0;
  for (auto _ : state) {
    logger.Add(packets[next]);
    next = (next + 1) % packets.size();
    if (++sinceFlush == 1000) {
      sinceFlush = 0;
      logger.Flush();
    }
  }
  state.counters["tracked"] = static_cast<double>(logger.TrackedAddresses());
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PacketLoggerAdd);

}  // namespace
