#include "uishim/netinfo/connection_info.h"

#include <ptxtest/fake_clock.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/network.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

namespace {

using uishim::CConnectionInfo;

std::string Text(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

plat::net::AdapterRecord Adapter(std::string name, std::string description, std::string address, std::string mask,
                                 std::string gateway) {
  plat::net::AdapterRecord adapter;
  adapter.name = std::move(name);
  adapter.description = std::move(description);
  adapter.addresses = {{std::move(address), std::move(mask)}};
  if (!gateway.empty()) adapter.gateways = {std::move(gateway)};
  return adapter;
}

using ConnectionInfo = ptxtest::MachineTest;

TEST(ConnectionInfoRanges, AddressRangesOfSubnets) {
  EXPECT_EQ(Text(CConnectionInfo::FormatAddressRange("192.168.1.20", "255.255.255.0")), "192.168.1.0-192.168.1.255");
  EXPECT_EQ(Text(CConnectionInfo::FormatAddressRange("", "255.255.255.0")), "0.0.0.0-0.0.0.255");
  EXPECT_EQ(Text(CConnectionInfo::FormatAddressRange("10.1.2.3", "")), "10.1.2.3-10.1.2.3") << "an empty mask: all ones";
  EXPECT_EQ(Text(CConnectionInfo::FormatAddressRange("172.16.5.4", "255.240.0.0")), "172.16.0.0-172.31.255.255");
}

TEST_F(ConnectionInfo, AdaptersAreFoundByTheirGatewaysMac) {
  // Three adapters: two behind the same gateway, one whose gateway does not answer; enough
  // of them that the first 704 bytes do not hold the list.
  ptxtest::SetMachineNetwork({{Adapter("{0b1c0001-0000-0000-0000-000000000001}", "Wired \xE9", "192.168.1.20",
                                       "255.255.255.0", "192.168.1.1"),
                               Adapter("{0B1C0001-0000-0000-0000-000000000002}", "Wireless", "192.168.1.30",
                                       "255.255.255.0", "192.168.1.1"),
                               Adapter("{0B1C0001-0000-0000-0000-000000000003}", "Silent", "10.0.0.5", "255.0.0.0",
                                       "10.0.0.1")},
                              {{"192.168.1.1", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe}, false}},
                              {}});
  // The silent gateway's ARP request waits its three seconds on the platform clock.
  const ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(500));
  CConnectionInfo info;
  info.loaded = CConnectionInfo::LoadAdapters(info.adapters);
  ASSERT_TRUE(info.loaded);
  ASSERT_EQ(info.adapters.size(), 3u);
  const auto& first = info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000001}");
  EXPECT_EQ(Text(first.adapterId), "{0B1C0001-0000-0000-0000-000000000001}") << "ids in upper case";
  EXPECT_EQ(Text(first.description), "Wired \xC3\xA9") << "ANSI converted";
  EXPECT_EQ(Text(first.addressRange), "192.168.1.0-192.168.1.255");
  EXPECT_EQ(Text(first.gatewayMac), "001A2B3C4DFE");
  EXPECT_FALSE(first.wireless);
  EXPECT_EQ(Text(info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000003}").gatewayMac), "") << "no ARP answer";

  std::vector<uishim::ConnectionInfoRecord> found;
  ASSERT_TRUE(info.FindByGatewayMac(u"001a2b3c4dfe", found)) << "ignoring case";
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(Text(found[0].description), "Wired \xC3\xA9");
  EXPECT_EQ(Text(found[1].description), "Wireless");
  EXPECT_FALSE(info.FindByGatewayMac(u"", found)) << "an empty MAC is never found";
  EXPECT_TRUE(found.empty());
  EXPECT_FALSE(info.FindByGatewayMac(nullptr, found));
  EXPECT_FALSE(CConnectionInfo().FindByGatewayMac(u"001A2B3C4DFE", found)) << "an empty map";

  // Loading again replaces the records stored under the same ids.
  info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000001}").connectionName = u"stale";
  info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000001}").wireless = true;
  ASSERT_TRUE(CConnectionInfo::LoadAdapters(info.adapters));
  EXPECT_EQ(Text(info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000001}").connectionName), "");
  EXPECT_FALSE(info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000001}").wireless);
}

TEST_F(ConnectionInfo, AMachineWithoutAdaptersLoadsNothing) {
  CConnectionInfo info;
  EXPECT_FALSE(CConnectionInfo::LoadAdapters(info.adapters));
  EXPECT_TRUE(info.adapters.empty());
}

}  // namespace
