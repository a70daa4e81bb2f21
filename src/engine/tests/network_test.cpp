/*
 * Tests the engine's network information: the subnet an adapter's address and mask span, the tags
 * of adapter address flags, and what the store answers once adapters are committed. Adapters are
 * staged with SetNewAdapters and take effect only on CommitAdapters; the gateway MAC list and
 * local address list are then rebuilt from the committed set. A reader on another thread must
 * never find a listed MAC missing while that list is rebuilt. Two network changes are shown to
 * give one refresh, and connection and endpoint events to reach the process-wide traffic
 * statistics.
 */
#include "engine/suite/traffic_stat.h"
#include "engine/tests/engine_fixture.h"

#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

namespace engine_test {
namespace {

CPtxNetworkAdapter Adapter(const std::u16string& name, std::vector<BYTE> mac, BYTE lastOctet, DWORD mask) {
  CPtxNetworkAdapter adapter;
  adapter.isPrivate = TRUE;
  adapter.name = name;
  adapter.SetGatewayIp(0xC0A80101);
  std::copy(mac.begin(), mac.end(), adapter.gatewayMac);
  adapter.gatewayMacLength = static_cast<DWORD>(mac.size());
  adapter.addresses.push_back({4, Record4(192, 168, 1, lastOctet)});
  adapter.masks.push_back(mask);
  AddressRecord v6;
  v6.family = 23;
  v6.address[0] = 0xFE;
  v6.address[1] = 0x80;
  v6.address[15] = lastOctet;
  adapter.addresses.push_back({6, v6});
  adapter.masks.push_back(0);
  return adapter;
}

class NetworkInformation : public EngineTest {
 protected:
  void Commit(std::vector<CPtxNetworkAdapter> adapters) {
    engine.NetworkInfo().SetNewAdapters(std::move(adapters));
    engine.NetworkInfo().CommitAdapters();
  }
};

TEST_F(NetworkInformation, AdaptersKnowTheirSubnets) {
  const CPtxNetworkAdapter adapter = Adapter(u"eth0", {}, 10, 0xFFFFFF00);
  EXPECT_TRUE(adapter.HasIPv4Address());
  DWORD first = 0;
  DWORD last = 0;
  ASSERT_TRUE(adapter.GetSubnetRange(first, last));
  EXPECT_EQ(first, 0xC0A80100u);
  EXPECT_EQ(last, 0xC0A801FFu);
  // A /32 mask and a mask of 0 span no subnet, so neither counts as an IPv4 address.
  EXPECT_FALSE(Adapter(u"host", {}, 10, 0xFFFFFFFF).HasIPv4Address());
  EXPECT_FALSE(Adapter(u"none", {}, 10, 0).HasIPv4Address());
  // The flags read from the low bit as HOST, LAN, DNS, DHCP, GATEWAY: 0x12 sets bits 1 and 4,
  // giving LAN and GATEWAY.
  EXPECT_EQ(FormatAdapterAddressTags(0x1F), u"[HOST][LAN][DNS][DHCP][GATEWAY]");
  EXPECT_EQ(FormatAdapterAddressTags(0x12), u"[LAN][GATEWAY]");

  Commit({adapter});
  // Nonzero for an address inside the committed adapter's range, 0 outside it.
  EXPECT_NE(engine.NetworkInfo().IsInLocalSubnet(V4(192, 168, 1, 200)), 0u);
  EXPECT_EQ(engine.NetworkInfo().IsInLocalSubnet(V4(192, 168, 2, 1)), 0u);
  BYTE mac[8] = {};
  EXPECT_EQ(engine.NetworkInfo().ResolveMacAddress(0xC0A80101, mac, TRUE), 0u);  // the engine is not running
  const auto copies = engine.NetworkInfo().CopyAdapters();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]->name, u"eth0");
}

TEST_F(NetworkInformation, GatewayMacsAndLocalAddressesAreRefilled) {
  Commit({Adapter(u"eth0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 10, 0xFFFFFF00),
          Adapter(u"wlan0", {}, 20, 0xFFFFFF00)});
  engine.GetGatewayMacAddresses();
  EXPECT_TRUE(engine.IsGatewayMacListed(std::array<BYTE, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}.data(), 6));
  EXPECT_FALSE(engine.IsGatewayMacListed(std::array<BYTE, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x56}.data(), 6));
  // Only eth0 has a gateway MAC, so the list holds one entry.
  EXPECT_TRUE(engine.Logged(3, u"[MAC selector] MAC Address of connected networks: (1 of 1): 00-11-22-33-44-55 "));
  engine.GetLocalAddresses();
  // Two adapters with two addresses each make four; eth0's IPv4 address is the first and wlan0's
  // the third.
  EXPECT_TRUE(engine.Logged(1, u"[Local Addresses] Local IP Address (1 of 4): 192.168.1.10"));
  EXPECT_TRUE(engine.Logged(1, u"[Local Addresses] Local IP Address (3 of 4): 192.168.1.20"));

  Commit({});
  engine.GetGatewayMacAddresses();
  engine.GetLocalAddresses();
  EXPECT_TRUE(engine.Logged(3, u"[MAC selector] there is NO mac address associated with current networks"));
  EXPECT_TRUE(engine.Logged(3, u"[Local Addresses] there is NO IP address associated with current networks"));
}

// The IP rules are matched against the list on other threads while it is refilled: they
// see the old list or the new one, never one half made that leaves a network out.
TEST_F(NetworkInformation, AGatewayMacListBeingRefilledIsNeverSeenHalfMade) {
  const std::array<BYTE, 6> second{0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  Commit({Adapter(u"eth0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 10, 0xFFFFFF00),
          Adapter(u"eth1", std::vector<BYTE>(second.begin(), second.end()), 20, 0xFFFFFF00)});
  // Filled once before the reader starts, so eth1's MAC is listed from the first look on.
  engine.GetGatewayMacAddresses();
  std::atomic<bool> refilling{true};
  std::thread refill([&] {
    for (int i = 0; i < 2000; ++i) engine.GetGatewayMacAddresses();
    refilling = false;
  });
  int missed = 0;
  while (refilling)
    if (!engine.IsGatewayMacListed(second.data(), 6)) ++missed;
  refill.join();
  EXPECT_EQ(missed, 0);
}

TEST_F(NetworkInformation, NetworkChangesScheduleOneRefresh) {
  engine.NetworkMonitor().Start(nullptr);
  engine.OnNetworkChanged();
  engine.OnNetworkChanged();
  // Both changes schedule a refresh, yet they fall due together: none after four seconds, one
  // after six.
  EXPECT_EQ(engine.NetworkMonitor().ScheduledRefreshes(), 2);
  clock().Advance(std::chrono::seconds(4));
  EXPECT_EQ(engine.NetworkMonitor().Refreshes(), 0);
  clock().Advance(std::chrono::seconds(2));
  EXPECT_TRUE(ptxtest::Eventually([&] { return engine.NetworkMonitor().Refreshes() == 1; }));
  engine.NetworkMonitor().Stop();
}

TEST_F(NetworkInformation, ConnectionEventsReachTheTrafficStatistics) {
  // The process's statistics, started by a first regular check.
  CTrafficStat& statistics = CTrafficStat::GetInstance();
  statistics.OnRegularCheck({}, TRUE);
  CTrafficStatData before;
  ASSERT_TRUE(statistics.GetAllTrafficStat(before));
  FakeEvent event;
  event.connectionId = 77;
  event.imagePath = u"C:\\Apps\\App.exe";
  engine.OnConnectionTraffic(&event);
  event.firstBytes = 100;
  event.secondBytes = 5;
  engine.OnEndpointTraffic(&event);
  // The event's byte counts are taken as totals so far, so a repeat with the same counts adds
  // nothing and the difference stays 100 and 5.
  engine.OnEndpointTraffic(&event);  // nothing more came
  CTrafficStatData after;
  ASSERT_TRUE(statistics.GetAllTrafficStat(after));
  EXPECT_EQ(after.totals[CTrafficStat::kSinceStart].first - before.totals[CTrafficStat::kSinceStart].first, 100u);
  EXPECT_EQ(after.totals[CTrafficStat::kSinceStart].second - before.totals[CTrafficStat::kSinceStart].second, 5u);
  // Application paths are stored lowercased, so the image path appears as "c:\\apps\\app.exe".
  EXPECT_TRUE(std::any_of(after.applications.begin(), after.applications.end(),
                          [](const CTrafficStatData::Application& a) { return a.path == u"c:\\apps\\app.exe"; }));
}

}  // namespace
}  // namespace engine_test
