// The machine's network for tests: its state (net/machine_network.h) set, and the
// stand-ins of the Network List Manager, the WLAN API and the network connections
// folder installed as Windows has them.
#pragma once

#include <net/machine_network.h>

#include <filesystem>

namespace ptxtest {

// Replaces the machine's network state; fails the current test when it cannot.
void SetMachineNetwork(const plat::net::MachineNetwork& network);

// Copies the built stand-in library to "C:\Windows\System32\netprofm.dll" and registers
// its class. Fails the current test when it cannot.
void InstallNetworkListManager(const std::filesystem::path& builtLibrary);

// Copies the built stand-ins to "C:\Windows\System32\wlanapi.dll" and "netshell.dll" and
// registers the connections manager's class. Fails the current test when it cannot.
void InstallNetworkConnections(const std::filesystem::path& builtWlanApi, const std::filesystem::path& builtNetshell);

}  // namespace ptxtest
