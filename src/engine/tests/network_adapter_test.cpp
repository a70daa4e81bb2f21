// The engine's picture of the network adapters: an adapter's roles for an address, its
// private flag and range, and the lists built from the firewall core's IP configuration
// (else the system's adapter table), with gateways' link-layer addresses resolved.
#include "engine/network/network_info.h"
#include "engine/tests/engine_fixture.h"
#include "engine/tests/fake_ip_config.h"
#include "engine/tests/line_recorder.h"
#include "shared/util/text_utils.h"

#include <iphlpapi.h>
#include <ptxtest/fake_clock.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/network.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace engine_test::adapter_test {
namespace {

using namespace std::chrono_literals;

// Six-byte link-layer address reported by default for Home's router, spelt 00-11-22-33-44-55 in
// the expected log and ToString texts.
const std::vector<BYTE> kRouterMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

FireAddress V6(std::initializer_list<BYTE> bytes) { return MakeFireAddress(6, bytes); }
// An fe80:: address in which only the last byte varies: LinkLocal(1) is Home's own IPv6 address,
// and any other last byte falls inside its /64.
FireAddress LinkLocal(BYTE last) { return V6({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last}); }

// An adapter on 192.168.1.0/24 (and fe80::/64) with its router at .1 as gateway, DHCP
// and DNS server.
FakeAdapter Home(std::vector<FakeGateway> gateways = {{V4(192, 168, 1, 1), kRouterMac}}) {
  FakeAdapter adapter;
  adapter.gateways = std::move(gateways);
  adapter.addresses = {V4(192, 168, 1, 20), LinkLocal(1)};
  adapter.masks = {MaskRecord(4, 24), MaskRecord(6, 64)};
  adapter.dhcpEnabled = 1;
  adapter.dhcpServer = V4(192, 168, 1, 1);
  adapter.dnsServers = {V4(192, 168, 1, 1), V4(8, 8, 8, 8)};
  adapter.name = u"eth0";
  adapter.description = u"Wired";
  return adapter;
}

// An adapter on a public network (not private: never usable).
FakeAdapter Public() {
  FakeAdapter adapter;
  // Gateway, address and mask are all present, so only the missing private flag keeps this adapter
  // out of the committed list.
  adapter.gateways = {{V4(203, 0, 113, 1), kRouterMac}};
  adapter.addresses = {V4(203, 0, 113, 5)};
  adapter.masks = {MaskRecord(4, 24)};
  adapter.name = u"wan";
  return adapter;
}

// The owner handed to CPtxNetworkInfo: it tells whether the engine runs and records log lines for
// the tests to check by level and text. `running` is atomic because refreshes on other threads
// read it while the test thread clears it.
class FakeOwner final : public IPtxNetworkInfoOwner, public LineRecorder {
 public:
  std::atomic<bool> running{true};
  BOOL IsEngineRunning() override { return running ? TRUE : FALSE; }
  void LogLine(DWORD level, LPCWSTR format, plat::FormatArgs args) override { Record(level, format, args); }
};

class NetworkAdapters : public ptxtest::MachineTest {
 protected:
  // The current adapters as their log lines show them.
  std::vector<std::u16string> Current() {
    std::vector<std::u16string> texts;
    // Adapters() is walked only while this guard holds the info's lock.
    Fennrock::CSectionLock guard(info.Lock());
    for (const CPtxNetworkAdapter& adapter : info.Adapters()) texts.push_back(adapter.ToString());
    return texts;
  }
  void Load(std::vector<FakeAdapter> adapters) {
    // The adapters are served through the core's IP configuration interface; afterwards the fake
    // must be back to one reference, so an iterator left unreleased makes the check below fail.
    FakeIpConfig config(std::move(adapters));
    info.LoadFromCore(&config);
    EXPECT_EQ(config.References(), 1u) << "the iterator is released";
  }

  FakeOwner owner;
  // Declared after owner, so the owner already exists when info is built from it and is destroyed
  // after info.
  CPtxNetworkInfo info{owner};
};

// Home()'s expected ToString: IPv4 with its dotted mask, IPv6 written as eight four-digit groups,
// then DHCP, each DNS server, the media, the name and the description.
constexpr char16_t kHomeText[] =
    u"Gateway:192.168.1.1, MAC(length=6):00-11-22-33-44-55, Private:True, IP(1/2):192.168.1.20/24(Mask: 255.255.255.0), "
    u"IP(2/2):fe80:0000:0000:0000:0000:0000:0000:0001/64, DHCP:192.168.1.1, DNS:192.168.1.1, DNS:8.8.8.8, "
    u"Media:FW_PHYSICAL_MEDIUM_WIRED, Name:eth0, Desc:Wired";

TEST_F(NetworkAdapters, TheCoresAdaptersAreTakenWholeAndLogged) {
  Load({Home()});
  EXPECT_EQ(Current(), std::vector<std::u16string>{kHomeText});
  // Level 3 lines log each gateway and then each adapter, numbered as k/n.
  EXPECT_TRUE(owner.Logged(3, u"[NETMON] Gateway 1/1 of adapter 1: 192.168.1.1, mac (length: 6): 00-11-22-33-44-55"));
  EXPECT_TRUE(owner.Logged(3, std::u16string(u"[NETMON] Adpater found(1/1): ") + kHomeText));
  EXPECT_EQ(info.GetAdapterCount(), 1u);
  EXPECT_TRUE(info.HasUsableAdapter(TRUE));
  EXPECT_FALSE(info.HasUsableAdapter(FALSE)) << "the new list was committed";
}

TEST_F(NetworkAdapters, AnAddressHasItsRolesForTheAdapters) {
  FakeAdapter other = Home({{V4(10, 1, 0, 1), {9, 9, 9, 9, 9, 9}}});
  other.addresses = {V4(10, 1, 0, 9)};
  other.masks = {MaskRecord(4, 16)};
  other.dnsServers = {};
  other.dhcpServer = {};
  // An adapter not configured: its address 0 without a mask holds no subnet.
  FakeAdapter unconfigured;
  unconfigured.addresses = {V4(0, 0, 0, 0)};
  unconfigured.masks = {MaskRecord(4, 0)};
  Load({Home(), other, unconfigured});
  // Read against the case texts and the tag line below, these bits give host and LAN together as
  // 0x3, DNS as 0x4, DHCP as 0x8 and gateway as 0x10; the router combines LAN, DNS, DHCP and
  // gateway into 0x1E.
  const struct {
    const char* what;
    FireAddress address;
    DWORD roles;
  } cases[] = {
      {"the adapter's own address", V4(192, 168, 1, 20), 0x3},
      {"the router: gateway, DHCP and DNS server on the LAN", V4(192, 168, 1, 1), 0x1E},
      {"a neighbour", V4(192, 168, 1, 77), 0x2},
      {"a DNS server elsewhere", V4(8, 8, 8, 8), 0x4},
      {"the other adapter's subnet", V4(10, 1, 200, 3), 0x2},
      {"the other adapter's gateway", V4(10, 1, 0, 1), 0x12},
      {"far away", V4(93, 184, 216, 34), 0},
      {"the address 0, the unconfigured adapter's", V4(0, 0, 0, 0), 0x1},
      {"an IPv6 address of the adapter", LinkLocal(1), 0x3},
      {"an IPv6 neighbour", LinkLocal(0x99), 0x2},
      {"an IPv6 address elsewhere", V6({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 0},
      {"no address", FireAddress{}, 0},
  };
  // Copied once; each adapter's own IsInSubnet answers are OR-ed, and for every case they must add
  // up to the info's answer.
  const auto adapters = info.CopyAdapters();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(info.IsInLocalSubnet(c.address), c.roles);
    DWORD each = 0;
    for (const auto& adapter : adapters) each |= adapter->IsInSubnet(c.address);
    EXPECT_EQ(each, c.roles) << "the adapters' own answers, together";
  }
  // Tags come out in bit order, one bracket for each role that is set.
  EXPECT_EQ(FormatAdapterAddressTags(info.IsInLocalSubnet(V4(192, 168, 1, 20))), u"[HOST][LAN]");
  EXPECT_EQ(FormatAdapterAddressTags(0x1F), u"[HOST][LAN][DNS][DHCP][GATEWAY]");
}

TEST_F(NetworkAdapters, WhatMakesAnAdapterUsable) {
  // Public() is the only adapter, so nothing usable is there to commit.
  Load({Public()});
  {
    Fennrock::CSectionLock guard(info.Lock());
    ASSERT_TRUE(info.Adapters().empty()) << "nothing usable is committed";
  }
  EXPECT_FALSE(info.HasUsableAdapter(FALSE));

  CPtxNetworkAdapter adapter;
  adapter.SetGatewayIp(0xC0A80101);
  adapter.AddAddress(V4(192, 168, 1, 20), 0xFFFFFF00, 24);
  EXPECT_FALSE(adapter.HasIPv4Address()) << "not private";
  adapter.isPrivate = TRUE;
  EXPECT_TRUE(adapter.HasIPv4Address());
  EXPECT_FALSE(adapter.HasIPv4Address(1)) << "no gateway MAC";
  adapter.gatewayMacLength = 6;
  EXPECT_TRUE(adapter.HasIPv4Address(1));
  DWORD first = 0;
  DWORD last = 0;
  ASSERT_TRUE(adapter.GetSubnetRange(first, last));
  EXPECT_EQ(first, 0xC0A80100u);
  EXPECT_EQ(last, 0xC0A801FFu);
  // A /32 host mask and a zero mask both fail the IPv4 check, and a zero mask gives no range
  // either.
  adapter.masks[0] = 0xFFFFFFFF;
  EXPECT_FALSE(adapter.HasIPv4Address()) << "a host mask";
  adapter.masks[0] = 0;
  EXPECT_FALSE(adapter.HasIPv4Address());
  EXPECT_FALSE(adapter.GetSubnetRange(first, last));

  // An all-zero MAC counts as none, a length of 4 comes back as 6, a length of 8 stays 8 and a
  // length of 0 stays 0.
  const struct {
    std::vector<BYTE> mac;
    DWORD length;
    DWORD normalized;
  } macs[] = {{{0, 0, 0, 0, 0, 0, 0, 0}, 6, 0}, {{1, 2, 3, 4}, 4, 6}, {{1, 2, 3, 4, 5, 6, 7, 8}, 8, 8}, {{1}, 0, 0}};
  for (const auto& m : macs) {
    CPtxNetworkAdapter withMac;
    std::copy(m.mac.begin(), m.mac.end(), withMac.gatewayMac);
    withMac.gatewayMacLength = m.length;
    EXPECT_EQ(withMac.NormalizeMacLength(), m.normalized);
  }
}

TEST_F(NetworkAdapters, TheGatewayWithALinkLayerAddressIsTaken) {
  const FireAddress first = V4(192, 168, 1, 1);
  const FireAddress second = V4(192, 168, 1, 254);
  const std::vector<BYTE> otherMac = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  ptxtest::SetMachineNetwork({{}, {{"192.168.1.1", {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, true}}, {}});
  const struct {
    const char* what;
    std::vector<FakeGateway> gateways;
    std::u16string gateway;
    std::u16string mac;
  } cases[] = {
      {"a gateway with a MAC replaces one without", {{first, {}}, {second, otherMac}}, u"192.168.1.254",
       u"0A-0B-0C-0D-0E-0F"},
      {"the first with a MAC ends the scan", {{first, kRouterMac}, {second, otherMac}}, u"192.168.1.1",
       u"00-11-22-33-44-55"},
      {"without any MAC, the first's is looked up in the ARP table", {{first, {}}, {second, {}}}, u"192.168.1.1",
       u"AA-AA-AA-AA-AA-AA"},
      {"an all-zero MAC counts as none", {{first, {0, 0, 0, 0, 0, 0}}}, u"192.168.1.1", u"AA-AA-AA-AA-AA-AA"},
  };
  // Each case reloads the same info, and CopyAdapters shows what was committed for the single Home
  // adapter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Load({Home(c.gateways)});
    const auto copies = info.CopyAdapters();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(FireAddressToString(&copies[0]->gateway), c.gateway);
    EXPECT_EQ(FormatMacAddress(copies[0]->gatewayMac, copies[0]->gatewayMacLength), c.mac);
  }
}

TEST_F(NetworkAdapters, WhatTheCoreCannotTellIsLoggedAndLeftEmpty) {
  // broken fails its address list and DHCP query and has no DNS server; miscounted claims three
  // addresses but lists two; the config announces four adapters but holds three.
  FakeAdapter broken = Home();
  broken.addressListStatus = FWSTATUS_FAILURE;
  broken.dhcpStatus = FWSTATUS_NOT_INITIALIZED;
  broken.dnsServers.clear();
  FakeAdapter miscounted = Home();
  miscounted.addressCountShown = 3;
  FakeIpConfig config({broken, miscounted, Home()}, 4);
  info.LoadFromCore(&config);
  const auto copies = info.CopyAdapters();
  ASSERT_EQ(copies.size(), 3u) << "adapters are kept; the missing fourth ends the loop";
  // A failed or mismatched address list leaves the addresses empty rather than partly filled, and
  // the failed DHCP query leaves the server at version 0.
  EXPECT_TRUE(copies[0]->addresses.empty());
  EXPECT_TRUE(copies[0]->dnsServers.empty());
  EXPECT_EQ(copies[0]->dhcpServer.version, 0u);
  EXPECT_TRUE(copies[1]->addresses.empty());
  // Each failure is logged at level 1 with its status and both counts; the missing fourth adapter
  // is logged at level 4.
  EXPECT_TRUE(owner.Logged(1,
                           u"[NETMON] INetworkAdapterInfo::GetIpAddressList returned error -2147483647 or count returned "
                           u"doesn't match: GetIpAddressCount=2 and GetIpAddressList=0"));
  EXPECT_TRUE(owner.Logged(1,
                           u"[NETMON] INetworkAdapterInfo::GetIpAddressList returned error 0 or count returned doesn't "
                           u"match: GetIpAddressCount=3 and GetIpAddressList=2"));
  EXPECT_TRUE(owner.Logged(1, u"[NETMON] INetworkAdapterInfo::GetDhcpServer returned error: -2147483645"));
  EXPECT_TRUE(owner.Logged(1, u"[NETMON] INetworkAdapterInfo::GetDnsServerList returned error 0 or DNS server count is 0"));
  EXPECT_TRUE(owner.Logged(4, u"[NETMON] INetworkAdapterIterator::GetNextAdapter returned NULL when processing adapter 4 of 4"));
}

TEST_F(NetworkAdapters, WithoutAUsableCoreAdapterTheSystemsTableIsUsedElseTheOldListStays) {
  Load({Home()});
  // Three system-table records: wired has an address on its gateway's subnet among others,
  // noGateway has no gateway, and offSubnet's gateway lies outside its only address.
  plat::net::AdapterRecord wired;
  wired.name = "{A1}";
  wired.description = "Wired \xE9";  // Windows-1252
  wired.addresses = {{"10.9.9.9", "255.0.0.0"}, {"192.168.5.7", "255.255.255.0"}, {"192.168.5.8", "255.255.255.0"}};
  wired.gateways = {"192.168.5.1"};
  plat::net::AdapterRecord noGateway;
  noGateway.name = "{A2}";
  noGateway.addresses = {{"192.168.6.7", "255.255.255.0"}};
  plat::net::AdapterRecord offSubnet;
  offSubnet.name = "{A3}";
  offSubnet.addresses = {{"10.1.1.1", "255.255.255.0"}};
  offSubnet.gateways = {"192.168.7.1"};
  // This ARP entry gives wired's gateway its MAC, 01-02-03-04-05-06.
  ptxtest::SetMachineNetwork({{wired, noGateway, offSubnet}, {{"192.168.5.1", {1, 2, 3, 4, 5, 6}, true}}, {}});

  // The core offers only a public adapter, so the system's table is read.
  Load({Public()});
  const auto copies = info.CopyAdapters();
  ASSERT_EQ(copies.size(), 2u) << "the public core adapter and the system's one";
  EXPECT_EQ(copies[1]->ToString(),
            u"Gateway:192.168.5.1, MAC(length=6):01-02-03-04-05-06, Private:True, IP(1/1):192.168.5.7/24(Mask: "
            u"255.255.255.0), DHCP:, Media:0, Name:{A1}, Desc:Wired \u00E9");
  // A record's addresses are logged up to the one that matched, and offSubnet is logged even
  // though it gives no adapter.
  EXPECT_TRUE(owner.Logged(3, u"[NETMON] GetAdaptersInfo returned: Gateway=192.168.5.1, IP=10.9.9.9/255.0.0.0, "
                              u"IP=192.168.5.7/255.255.255.0"));
  EXPECT_TRUE(owner.Logged(3, u"[NETMON] GetAdaptersInfo returned: Gateway=192.168.7.1, IP=10.1.1.1/255.255.255.0"));
  EXPECT_TRUE(owner.Logged(3, u"[NETMON] Adapter found: " + copies[1]->ToString()));

  // With the system table also empty, neither source offers a usable adapter, and the earlier list
  // and its count are kept.
  ptxtest::SetMachineNetwork({});
  Load({Public()});
  EXPECT_EQ(info.CopyAdapters().size(), 2u) << "neither source is usable: the old list stays";
  EXPECT_FALSE(info.HasUsableAdapter(FALSE));
  EXPECT_EQ(info.GetAdapterCount(), 2u);
}

TEST_F(NetworkAdapters, LinkLayerAddressesAreAskedOnlyWhileTheEngineRuns) {
  ptxtest::SetMachineNetwork({{}, {{"192.168.1.1", {1, 1, 1, 1, 1, 1}, true}, {"192.168.1.2", {2, 2, 2, 2, 2, 2}, false}}, {}});
  BYTE mac[8] = {};
  EXPECT_EQ(info.ResolveMacAddress(0xC0A80101, mac, FALSE), 6u) << "from the ARP table";
  EXPECT_EQ(mac[0], 1);
  EXPECT_EQ(info.ResolveMacAddress(0xC0A80102, mac, FALSE), 0u) << "not cached, and no request allowed";
  EXPECT_EQ(info.ResolveMacAddress(0xC0A80102, mac, TRUE), 6u) << "answered a request";
  EXPECT_EQ(mac[0], 2);
  // Address 0 is never resolved, and once the engine stops no address is resolved, not even one in
  // the ARP table.
  EXPECT_EQ(info.ResolveMacAddress(0, mac, TRUE), 0u);
  owner.running = false;
  EXPECT_EQ(info.ResolveMacAddress(0xC0A80101, mac, TRUE), 0u);
}

TEST_F(NetworkAdapters, ReadersAreNotHeldWhileARefreshWaitsForItsArpRequests) {
  Load({Home()});
  // Its gateway has no MAC, so the refresh has to ask over ARP, and no answer comes.
  FakeAdapter unanswered = Home({{V4(192, 168, 1, 1), {}}});
  auto refresh = std::async(std::launch::async, [&] {
    FakeIpConfig config({unanswered});
    info.LoadFromCore(&config);
  });
  // The refresh waits on the platform clock, which does not move: a reader answers at once.
  auto reader = std::async(std::launch::async, [&] { return info.IsInLocalSubnet(V4(192, 168, 1, 9)); });
  ASSERT_EQ(reader.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0x2u);
  EXPECT_EQ(refresh.wait_for(10ms), std::future_status::timeout);

  // Thirty requests of three seconds each; the refresh then commits the adapter without MAC.
  const ULONGLONG before = GetTickCount64();
  {
    // The pump moves the fake clock on while the wait runs, so each request can time out.
    ptxtest::ClockPump pump(clock(), 100ms);
    ASSERT_EQ(refresh.wait_for(ptxtest::kPatience), std::future_status::ready);
  }
  // At least thirty request time-outs passed before the refresh finished.
  EXPECT_GE(GetTickCount64() - before, 30u * plat::net::kSendArpTimeoutMs);
  const auto copies = info.CopyAdapters();
  ASSERT_EQ(copies.size(), 1u);
  // With no answer, the adapter is committed with a MAC length of 0.
  EXPECT_EQ(copies[0]->gatewayMacLength, 0u);
}

TEST_F(NetworkAdapters, ArpRequestsStopWhenTheEngineStops) {
  FakeAdapter unanswered = Home({{V4(192, 168, 1, 1), {}}});
  auto refresh = std::async(std::launch::async, [&] {
    FakeIpConfig config({unanswered});
    info.LoadFromCore(&config);
  });
  // The refresh is stuck in its first ARP wait.
  EXPECT_EQ(refresh.wait_for(10ms), std::future_status::timeout);
  owner.running = false;
  // The request under way costs its time-out; no other follows.
  int seconds = 0;
  // One fake second per poll, at most 100, until the refresh returns.
  while (seconds < 100 && refresh.wait_for(20ms) != std::future_status::ready) {
    clock().Advance(1s);
    ++seconds;
  }
  // Fewer seconds than thirty time-outs show that no request followed the one already under way.
  EXPECT_LT(seconds, 30 * static_cast<int>(plat::net::kSendArpTimeoutMs / 1000));
  ASSERT_EQ(refresh.wait_for(ptxtest::kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace engine_test::adapter_test
