/*
 * Sets the machine's network state for tests and installs the built network list manager and
 * network connection libraries under fixed System32 names. It then registers them, failing the
 * test if writing or registering reports an error.
 */
#include <net/network_list_registration.h>
#include <ptxtest/install_library.h>
#include <ptxtest/network.h>

#include <gtest/gtest.h>

namespace ptxtest {

void SetMachineNetwork(const plat::net::MachineNetwork& network) {
  EXPECT_TRUE(plat::net::WriteMachineNetwork(network)) << "the machine's network state cannot be written";
}

void InstallNetworkListManager(const std::filesystem::path& builtLibrary) {
  InstallLibrary(builtLibrary, u"C:\\Windows\\System32", u"netprofm.dll");
  EXPECT_EQ(plat::net::RegisterNetworkListManager(), static_cast<DWORD>(ERROR_SUCCESS));
}

void InstallNetworkConnections(const std::filesystem::path& builtWlanApi, const std::filesystem::path& builtNetshell) {
  InstallLibrary(builtWlanApi, u"C:\\Windows\\System32", u"wlanapi.dll");
  InstallLibrary(builtNetshell, u"C:\\Windows\\System32", u"netshell.dll");
  EXPECT_EQ(plat::net::RegisterConnectionManager(), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace ptxtest
