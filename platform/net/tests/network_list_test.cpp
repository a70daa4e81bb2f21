/*
 * Tests the network list manager COM server against a machine network state that each test sets up
 * itself. A test writes the machine's networks through ptxtest::SetMachineNetwork, creates
 * CLSID_NetworkListManager, and checks what its enumerations and network objects report. The
 * fixture installs the library built for PTX_NETPROFM_LIBRARY and brackets every test with COM
 * initialization. Listed drains an enumerator one item at a time into id and name pairs, so a
 * whole enumeration can be compared with one expectation.
 */
#include <netlistmgr.h>

#include <atlbase.h>
#include <net/machine_network.h>
#include <ptxtest/build_file.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/network.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr GUID kHome = {0x0A0B0C0D, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
constexpr GUID kCafe = {0x0A0B0C0E, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAB}};

class NetworkList : public ptxtest::MachineTest {
 protected:
  // COM is initialized for the multithreaded apartment before the library is installed, so the
  // tests' CoCreateInstance calls run inside an initialized apartment.
  NetworkList() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ptxtest::InstallNetworkListManager(ptxtest::BuildFile(PTX_NETPROFM_LIBRARY));
  }
  // CoFreeUnusedLibraries lets COM unload in-process servers that are no longer in use before
  // CoUninitialize tears the apartment down.
  ~NetworkList() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  // The ids and names of the networks an enumeration gives, one Next at a time.
  static std::vector<std::pair<GUID, std::u16string>> Listed(IEnumNetworks* networks) {
    std::vector<std::pair<GUID, std::u16string>> listed;
    while (true) {
      ATL::CComPtr<INetwork> network;
      ULONG fetched = 0;
      // Any result other than S_OK ends the walk, including S_FALSE at the end. Since no item was
      // handed out at that point, fetched must still be 0.
      if (networks->Next(1, &network, &fetched) != S_OK) {
        EXPECT_EQ(fetched, 0u);
        return listed;
      }
      GUID id{};
      EXPECT_EQ(network->GetNetworkId(&id), S_OK);
      ATL::CComBSTR name;
      EXPECT_EQ(network->GetName(&name), S_OK);
      // A null BSTR stands for an empty name, so it becomes an empty string instead of a string
      // built from a null pointer.
      listed.emplace_back(id, std::u16string(name.m_str != nullptr ? name.m_str : u""));
    }
  }
};

TEST_F(NetworkList, TheConnectedNetworksOfTheMachineAreEnumerated) {
  plat::net::MachineNetwork machine;
  // Both networks are set with an empty third member. The test expects both to be listed as
  // connected, in the order they are set here.
  machine.networks = {{kHome, u"Home", {}}, {kCafe, u"Cafe", {}}};
  ptxtest::SetMachineNetwork(machine);

  ATL::CComPtr<INetworkListManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_NetworkListManager), S_OK);
  ATL::CComPtr<IEnumNetworks> connected;
  ASSERT_EQ(manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &connected), S_OK);
  const std::vector<std::pair<GUID, std::u16string>> both = {{kHome, u"Home"}, {kCafe, u"Cafe"}};
  EXPECT_EQ(Listed(connected), both);
  // Reset rewinds the drained enumerator and Skip(1) passes over Home, so the second walk yields
  // only Cafe.
  EXPECT_EQ(connected->Reset(), S_OK);
  EXPECT_EQ(connected->Skip(1), S_OK);
  EXPECT_EQ(Listed(connected), (std::vector<std::pair<GUID, std::u16string>>{{kCafe, u"Cafe"}}));

  ATL::CComPtr<IEnumNetworks> disconnected;
  ASSERT_EQ(manager->GetNetworks(NLM_ENUM_NETWORK_DISCONNECTED, &disconnected), S_OK);
  // With every network connected, the disconnected enumeration is empty while IsConnected still
  // reports VARIANT_TRUE.
  EXPECT_TRUE(Listed(disconnected).empty());
  VARIANT_BOOL isConnected = VARIANT_FALSE;
  EXPECT_EQ(manager->get_IsConnected(&isConnected), S_OK);
  EXPECT_EQ(isConnected, VARIANT_TRUE);
}

TEST_F(NetworkList, ANetworksCategoryIsItsProfiles) {
  plat::net::MachineNetwork machine;
  machine.networks = {{kHome, u"Home", {}}};
  ptxtest::SetMachineNetwork(machine);
  ATL::CComPtr<INetworkListManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_NetworkListManager), S_OK);
  ATL::CComPtr<INetwork> network;
  ASSERT_EQ(manager->GetNetwork(kHome, &network), S_OK);
  // The variable starts from a category the test does not expect back, so the check shows that
  // GetCategory really wrote its out value.
  NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED;
  EXPECT_EQ(network->GetCategory(&category), S_OK);
  EXPECT_EQ(category, NLM_NETWORK_CATEGORY_PUBLIC) << "no profile";

  HKEY profile = nullptr;
  // The key name is kHome written in braced registry form, which gives the Home network a profile
  // under the machine's NetworkList Profiles key.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles\\"
                            u"{0A0B0C0D-1111-2222-3344-5566778899AA}",
                            0, nullptr, 0, KEY_SET_VALUE, nullptr, &profile, nullptr),
            ERROR_SUCCESS);
  const DWORD privateCategory = 1;
  RegSetValueExW(profile, u"Category", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&privateCategory),
                 sizeof privateCategory);
  RegCloseKey(profile);
  // The same network object is asked again after the registry write, so the category is expected
  // to be read per call rather than fixed at creation. A Category of 1 reads back as private.
  EXPECT_EQ(network->GetCategory(&category), S_OK);
  EXPECT_EQ(category, NLM_NETWORK_CATEGORY_PRIVATE);
  ATL::CComPtr<INetwork> unknown;
  // Cafe is not among the machine's networks in this test, so looking it up by id fails with
  // E_INVALIDARG.
  EXPECT_EQ(manager->GetNetwork(kCafe, &unknown), E_INVALIDARG);
}

}  // namespace
