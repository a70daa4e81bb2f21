// The machine's network for tests: its state (net/machine_network.h) set, and the
// stand-in Network List Manager installed as Windows has it.
#pragma once

#include <net/machine_network.h>

#include <filesystem>

namespace ptxtest {

// Replaces the machine's network state; fails the current test when it cannot.
void SetMachineNetwork(const plat::net::MachineNetwork& network);

// Copies the built stand-in library to "C:\Windows\System32\netprofm.dll" and registers
// its class. Fails the current test when it cannot.
void InstallNetworkListManager(const std::filesystem::path& builtLibrary);

}  // namespace ptxtest
