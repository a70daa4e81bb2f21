/*
 * Checks how CConnectionInfo fills its map of adapter records, keyed by upper-case adapter id, in
 * four steps. LoadAdapters reads the adapter table and creates the records; MarkWirelessAdapters,
 * AddConnectionName and AddNetworkNames then add the wireless flag, connection name and network
 * name to those records, and the tests expect them never to add a record. Build runs the four
 * steps in that order on a cleared map and sets loaded. FindByGatewayMac searches the loaded map
 * by gateway MAC, and FormatAddressRange gives the range text each record holds. A parameterised
 * suite turns each source off in turn to show that the others' texts survive.
 */
#include "uishim/netinfo/connection_info.h"

#include <net/network_list_registration.h>
#include <ptxtest/build_file.h>
#include <ptxtest/fake_clock.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/network.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

using uishim::CConnectionInfo;

// Converts UTF-16 results to UTF-8 so they compare with plain string literals.
std::string Text(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

// Builds an adapter with a single address and mask; an empty gateway leaves the gateway list empty
// rather than holding an empty text.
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
  // The range runs from the address ANDed with the mask to that value ORed with the inverted mask.
  EXPECT_EQ(Text(CConnectionInfo::FormatAddressRange("192.168.1.20", "255.255.255.0")), "192.168.1.0-192.168.1.255");
  EXPECT_EQ(Text(CConnectionInfo::FormatAddressRange("", "255.255.255.0")), "0.0.0.0-0.0.0.255");
  EXPECT_EQ(Text(CConnectionInfo::FormatAddressRange("10.1.2.3", "")), "10.1.2.3-10.1.2.3") << "an empty mask: all ones";
  // The second octet gives 16 AND 240 = 16 and 16 OR 15 = 31, so the range runs from 172.16 to
  // 172.31.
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
  // LoadAdapters reports whether the table gave any adapters; the result is kept in loaded.
  info.loaded = CConnectionInfo::LoadAdapters(info.adapters);
  ASSERT_TRUE(info.loaded);
  ASSERT_EQ(info.adapters.size(), 3u);
  // The map is keyed in upper case, even though this adapter's id was given in lower case.
  const auto& first = info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000001}");
  EXPECT_EQ(Text(first.adapterId), "{0B1C0001-0000-0000-0000-000000000001}") << "ids in upper case";
  // The description's single ANSI byte becomes two UTF-8 bytes.
  EXPECT_EQ(Text(first.description), "Wired \xC3\xA9") << "ANSI converted";
  EXPECT_EQ(Text(first.addressRange), "192.168.1.0-192.168.1.255");
  // The gateway's MAC from the ARP answer, as 12 upper-case hex digits with no separators.
  EXPECT_EQ(Text(first.gatewayMac), "001A2B3C4DFE");
  EXPECT_FALSE(first.wireless);
  EXPECT_EQ(Text(info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000003}").gatewayMac), "") << "no ARP answer";

  std::vector<uishim::ConnectionInfoRecord> found;
  // Both adapters behind the answering gateway match, and the ...0001 adapter comes back first.
  ASSERT_TRUE(info.FindByGatewayMac(u"001a2b3c4dfe", found)) << "ignoring case";
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(Text(found[0].description), "Wired \xC3\xA9");
  EXPECT_EQ(Text(found[1].description), "Wireless");
  EXPECT_FALSE(info.FindByGatewayMac(u"", found)) << "an empty MAC is never found";
  // A failed search also clears the two records that the previous call left in found.
  EXPECT_TRUE(found.empty());
  EXPECT_FALSE(info.FindByGatewayMac(nullptr, found));
  // A default-constructed info has an empty map, so nothing is found.
  EXPECT_FALSE(CConnectionInfo().FindByGatewayMac(u"001A2B3C4DFE", found)) << "an empty map";

  // Loading again replaces the records stored under the same ids.
  info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000001}").connectionName = u"stale";
  info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000001}").wireless = true;
  ASSERT_TRUE(CConnectionInfo::LoadAdapters(info.adapters));
  EXPECT_EQ(Text(info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000001}").connectionName), "");
  EXPECT_FALSE(info.adapters.at(u"{0B1C0001-0000-0000-0000-000000000001}").wireless);
}

// No network was set, so the machine has no adapters: LoadAdapters returns false and the map stays
// empty.
TEST_F(ConnectionInfo, AMachineWithoutAdaptersLoadsNothing) {
  CConnectionInfo info;
  EXPECT_FALSE(CConnectionInfo::LoadAdapters(info.adapters));
  EXPECT_TRUE(info.adapters.empty());
}

// ---- The four sources, each missing in turn ------------------------------------------

constexpr GUID kWiredId = {0x0B1C0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
// Its last byte matches kWirelessKey, whose adapter SourcesMachine names in lower case.
constexpr GUID kWirelessId = {0x0B1C0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xA2}};
constexpr GUID kUnlistedId = {0x0B1C0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
// Network ids: Home holds the wired adapter, and Office holds the two radios.
constexpr GUID kHomeId = {0x0B1C00F0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kOfficeId = {0x0B1C00F0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// Which sources the machine has.
struct SourcesCase {
  // Used as the suffix of each instantiated test's name.
  const char* name;
  bool adapterTable;       // the adapter table can be read
  bool wlanApi;            // wlanapi.dll installed
  bool netshell;           // netshell.dll installed
  bool connectionManager;  // its class registered
  bool networkList;        // the Network List Manager installed and registered
};

// Upper-case forms of the adapter GUIDs, which is how the map keys them.
constexpr char16_t kWiredKey[] = u"{0B1C0002-0000-0000-0000-000000000001}";
constexpr char16_t kWirelessKey[] = u"{0B1C0002-0000-0000-0000-0000000000A2}";
constexpr char16_t kUnlistedKey[] = u"{0B1C0002-0000-0000-0000-000000000003}";

// Three adapters, two of them wireless (one named in lower case), on two networks.
plat::net::MachineNetwork SourcesMachine() {
  // No adapter has a gateway; the third adapter stands for one that the table does not list.
  plat::net::MachineNetwork machine;
  auto wired = Adapter("{0B1C0002-0000-0000-0000-000000000001}", "Wired", "192.168.1.20", "255.255.255.0", "");
  wired.connectionName = u"Ethernet";
  auto wireless = Adapter("{0b1c0002-0000-0000-0000-0000000000a2}", "Radio", "10.0.0.5", "255.0.0.0", "");
  wireless.connectionName = u"Wi-Fi";
  wireless.wireless = true;
  auto unlisted = Adapter("{0B1C0002-0000-0000-0000-000000000003}", "Idle radio", "169.254.3.3", "255.255.0.0", "");
  unlisted.connectionName = u"Idle";
  unlisted.wireless = true;
  machine.adapters = {wired, wireless, unlisted};
  machine.networks = {{kHomeId, u"Home", {kWiredId}}, {kOfficeId, u"Office", {kWirelessId, kUnlistedId}}};
  return machine;
}

class ConnectionInfoSources : public ptxtest::MachineTest, public ::testing::WithParamInterface<SourcesCase> {
 protected:
  ConnectionInfoSources() {
    // COM is initialised for the sources' COM classes, and the destructor undoes it.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const SourcesCase& sources = GetParam();
    if (sources.networkList) ptxtest::InstallNetworkListManager(ptxtest::BuildFile(PTX_NETPROFM_LIBRARY));
    if (sources.wlanApi) ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_WLANAPI_LIBRARY), u"C:\\Windows\\System32", u"wlanapi.dll");
    if (sources.netshell)
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_NETSHELL_LIBRARY), u"C:\\Windows\\System32", u"netshell.dll");
    if (sources.connectionManager) {
      EXPECT_EQ(plat::net::RegisterConnectionManager(), static_cast<DWORD>(ERROR_SUCCESS));
    }
  }
  ~ConnectionInfoSources() override {
    // Unused COM libraries are freed before COM is torn down.
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
};

// A record as "connection|network|wireless".
std::string Shown(const uishim::ConnectionInfoRecord& record) {
  return Text(record.connectionName) + "|" + Text(record.networkName) + "|" + (record.wireless ? "wireless" : "wired");
}

TEST_P(ConnectionInfoSources, AMissingSourceLeavesTheOthersTexts) {
  const SourcesCase& sources = GetParam();
  CConnectionInfo info;
  if (!sources.adapterTable) {
    // The table is asked while the machine has no adapter; the other sources know them.
    info.loaded = CConnectionInfo::LoadAdapters(info.adapters);
    ptxtest::SetMachineNetwork(SourcesMachine());
  } else {
    ptxtest::SetMachineNetwork(SourcesMachine());
    info.loaded = CConnectionInfo::LoadAdapters(info.adapters);
    // As if the table had not listed the third adapter: no other source may add it.
    ASSERT_EQ(info.adapters.erase(kUnlistedKey), 1u);
  }
  EXPECT_EQ(info.loaded, sources.adapterTable);
  // AddConnectionName's 1 or 0 depends on netshell alone: with no connection manager it still
  // returns 1, yet the names stay empty, as names below shows.
  EXPECT_EQ(CConnectionInfo::MarkWirelessAdapters(info.adapters), sources.wlanApi);
  EXPECT_EQ(CConnectionInfo::AddConnectionName(info.adapters), sources.netshell ? 1 : 0);
  EXPECT_EQ(CConnectionInfo::AddNetworkNames(info.adapters), sources.networkList);
  if (!sources.adapterTable) {
    EXPECT_TRUE(info.adapters.empty()) << "the other sources never add records";
    return;
  }

  ASSERT_EQ(info.adapters.size(), 2u) << "the sources add no record";
  const bool names = sources.netshell && sources.connectionManager;
  // For example, NoNetworkListManager expects "Ethernet||wired", and NoWlanApi expects the radio
  // as "Wi-Fi|Office|wired".
  const std::string wired = std::string(names ? "Ethernet" : "") + "|" + (sources.networkList ? "Home" : "") + "|wired";
  const std::string radio = std::string(names ? "Wi-Fi" : "") + "|" + (sources.networkList ? "Office" : "") + "|" +
                            (sources.wlanApi ? "wireless" : "wired");
  EXPECT_EQ(Shown(info.adapters.at(kWiredKey)), wired);
  EXPECT_EQ(Shown(info.adapters.at(kWirelessKey)), radio);
  EXPECT_EQ(Text(info.adapters.at(kWirelessKey).addressRange), "10.0.0.0-10.255.255.255")
      << "the adapter table's texts stay";

  // The listing's one call runs the four in the same order on a fresh map.
  CConnectionInfo built;
  // A stale record shows that Build starts from an empty map: afterwards it is gone and the
  // unlisted third adapter is back, giving three records.
  built.adapters[u"{STALE}"] = {};
  built.Build();
  EXPECT_TRUE(built.loaded);
  ASSERT_EQ(built.adapters.size(), 3u);
  // Build's records equal those of the step-by-step run, compared with operator==.
  EXPECT_EQ(built.adapters.at(kWiredKey), info.adapters.at(kWiredKey));
  EXPECT_EQ(built.adapters.at(kWirelessKey), info.adapters.at(kWirelessKey));
}

// Every case except Every turns one source off.
constexpr SourcesCase kSourcesCases[] = {
    {"Every", true, true, true, true, true},
    {"NoAdapterTable", false, true, true, true, true},
    {"NoWlanApi", true, false, true, true, true},
    {"NoNetshell", true, true, false, true, true},
    {"NoConnectionManager", true, true, true, false, true},
    {"NoNetworkListManager", true, true, true, true, false},
};

INSTANTIATE_TEST_SUITE_P(EachSource, ConnectionInfoSources, ::testing::ValuesIn(kSourcesCases),
                         [](const ::testing::TestParamInfo<SourcesCase>& info) { return std::string(info.param.name); });

}  // namespace
