/*
 * Tests the WLAN API, the connections folder and the network list COM classes against a state of
 * three adapters: a wired one and a wireless one named by GUIDs (one written in lowercase), and a
 * wireless one named "loose" with no GUID, plus one network joining the first two. Each test's
 * fixture initialises COM multithreaded, installs the built libraries and writes this state; its
 * destructor frees unused libraries before uninitialising COM.
 */
#include <netcon.h>
#include <netlistmgr.h>
#include <wlanapi.h>

#include <atlbase.h>
#include <net/machine_network.h>
#include <ptxtest/build_file.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/network.h>
#include <ptxtest/install_library.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Equals the GUID text in wired.name, and kRadioAdapter equals the lowercase text in radio.name.
constexpr GUID kWiredAdapter = {0x5EC0A001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kRadioAdapter = {0x5EC0A001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr GUID kHomeNetwork = {0x5EC0A0F0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

plat::net::MachineNetwork TwoConnections() {
  plat::net::MachineNetwork machine;
  plat::net::AdapterRecord wired;
  wired.name = "{5EC0A001-0000-0000-0000-000000000001}";
  wired.description = "Wired";
  wired.connectionName = u"Ethernet";
  plat::net::AdapterRecord radio;
  radio.name = "{5ec0a001-0000-0000-0000-000000000002}";
  // The test expects the byte E9 to come back as U+00E9 in the interface description.
  radio.description = "Radio \xE9";
  radio.connectionName = u"Wi-Fi";
  radio.wireless = true;
  plat::net::AdapterRecord loose;  // no GUID: no interface, no connection
  loose.name = "loose";
  loose.wireless = true;
  machine.adapters = {wired, radio, loose};
  // One network whose connections are the two adapters with GUIDs.
  machine.networks = {{kHomeNetwork, u"Home", {kWiredAdapter, kRadioAdapter}}};
  return machine;
}

class NetworkConnections : public ptxtest::MachineTest {
 protected:
  NetworkConnections() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ptxtest::InstallNetworkListManager(ptxtest::BuildFile(PTX_NETPROFM_LIBRARY));
    ptxtest::InstallNetworkConnections(ptxtest::BuildFile(PTX_WLANAPI_LIBRARY), ptxtest::BuildFile(PTX_NETSHELL_LIBRARY));
    ptxtest::SetMachineNetwork(TwoConnections());
  }
  ~NetworkConnections() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
};

TEST_F(NetworkConnections, TheWlanApiListsTheWirelessAdapters) {
  // Loaded by name, which resolves to the library installed by the fixture.
  const ptxtest::UniqueLibrary library(LoadLibraryW(u"wlanapi.dll"));
  ASSERT_TRUE(library);
  const auto open = reinterpret_cast<decltype(&WlanOpenHandle)>(GetProcAddress(library.get(), "WlanOpenHandle"));
  const auto close = reinterpret_cast<decltype(&WlanCloseHandle)>(GetProcAddress(library.get(), "WlanCloseHandle"));
  const auto list = reinterpret_cast<decltype(&WlanEnumInterfaces)>(GetProcAddress(library.get(), "WlanEnumInterfaces"));
  const auto free = reinterpret_cast<decltype(&WlanFreeMemory)>(GetProcAddress(library.get(), "WlanFreeMemory"));
  ASSERT_TRUE(open && close && list && free);

  DWORD version = 0;
  HANDLE client = nullptr;
  // Client version 3 is refused, and version 2 is accepted and reported back as 2.
  EXPECT_EQ(open(3, nullptr, &version, &client), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(open(2, nullptr, &version, &client), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(version, 2u);
  PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
  ASSERT_EQ(list(client, nullptr, &interfaces), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(interfaces, nullptr);
  // Only the radio adapter is listed: the wired adapter is not wireless, and "loose" has no GUID.
  ASSERT_EQ(interfaces->dwNumberOfItems, 1u) << "the wireless adapter with an id";
  EXPECT_EQ(interfaces->InterfaceInfo[0].InterfaceGuid, kRadioAdapter);
  EXPECT_EQ(std::u16string(interfaces->InterfaceInfo[0].strInterfaceDescription), u"Radio \u00E9");
  free(interfaces);
  EXPECT_EQ(close(client, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
  // Once closed, the handle is invalid for a second close and for any other call.
  EXPECT_EQ(close(client, nullptr), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(list(client, nullptr, &interfaces), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "a closed handle";
}

TEST_F(NetworkConnections, TheConnectionsFolderNamesEachAdaptersConnection) {
  const ptxtest::UniqueLibrary netshell(LoadLibraryW(u"netshell.dll"));
  ASSERT_TRUE(netshell);
  const auto freeProperties =
      reinterpret_cast<decltype(&NcFreeNetconProperties)>(GetProcAddress(netshell.get(), "NcFreeNetconProperties"));
  ASSERT_NE(freeProperties, nullptr);
  ATL::CComPtr<INetConnectionManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_ConnectionManager, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_NO_CODE_DOWNLOAD),
            S_OK)
      << "served by the connections service";
  ATL::CComPtr<IEnumNetConnection> connections;
  ASSERT_EQ(manager->EnumConnections(NCME_DEFAULT, &connections), S_OK);
  std::vector<std::pair<GUID, std::u16string>> listed;
  for (;;) {
    ATL::CComPtr<INetConnection> connection;
    ULONG fetched = 0;
    // Any result other than S_OK, including S_FALSE at the end, stops the loop.
    if (connections->Next(1, &connection, &fetched) != S_OK) break;
    NETCON_PROPERTIES* properties = nullptr;
    ASSERT_EQ(connection->GetProperties(&properties), S_OK);
    listed.emplace_back(properties->guidId, properties->pszwName);
    freeProperties(properties);
  }
  // "loose" is absent because it has no GUID, and the order follows the adapters in the state.
  const std::vector<std::pair<GUID, std::u16string>> expected = {{kWiredAdapter, u"Ethernet"},
                                                                 {kRadioAdapter, u"Wi-Fi"}};
  EXPECT_EQ(listed, expected);
}

TEST_F(NetworkConnections, ANetworksConnectionsGiveTheirAdapters) {
  ATL::CComPtr<INetworkListManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_NetworkListManager), S_OK);
  ATL::CComPtr<IEnumNetworks> networks;
  ASSERT_EQ(manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &networks), S_OK);
  ATL::CComPtr<INetwork> network;
  // Takes the only connected network.
  ASSERT_EQ(networks->Next(1, &network, nullptr), S_OK);
  ATL::CComPtr<IEnumNetworkConnections> connections;
  ASSERT_EQ(network->GetNetworkConnections(&connections), S_OK);
  std::vector<GUID> adapters;
  for (;;) {
    ATL::CComPtr<INetworkConnection> connection;
    // A null fetched pointer is allowed when only one item is asked for.
    if (connections->Next(1, &connection, nullptr) != S_OK) break;
    GUID adapter{};
    ASSERT_EQ(connection->GetAdapterId(&adapter), S_OK);
    adapters.push_back(adapter);
    ATL::CComPtr<INetwork> owner;
    ASSERT_EQ(connection->GetNetwork(&owner), S_OK);
    GUID id{};
    EXPECT_EQ(owner->GetNetworkId(&id), S_OK);
    // Each connection leads back to the one network.
    EXPECT_EQ(id, kHomeNetwork);
  }
  // Adapters come in the order the network lists them.
  EXPECT_EQ(adapters, (std::vector<GUID>{kWiredAdapter, kRadioAdapter}));
}

}  // namespace
