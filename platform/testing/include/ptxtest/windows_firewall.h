// The stand-in Windows Firewall for tests: its library installed and its classes
// registered as Windows has them, and its state (netfw/state.h) set per machine root.
#pragma once

#include <netfw/state.h>

#include <filesystem>
#include <span>
#include <string_view>

namespace ptxtest {

// Copies the built stand-in library to "C:\Windows\System32\FirewallAPI.dll" and writes
// its classes into HKCR: "HNetCfg.FwPolicy2" (elevation enabled, run in a surrogate
// when created as a local server) and "HNetCfg.FwMgr", both in-process servers of that
// library. Fails the current test when it cannot.
void InstallWindowsFirewall(const std::filesystem::path& builtLibrary);

// State setters that fail the current test when the registry refuses them.
void SetWindowsFirewallEnabled(LONG profile, bool enabled);
void SetWindowsFirewallRules(std::span<const plat::netfw::Rule> rules);
void SetLegacyFirewallProfile(LONG type, const plat::netfw::LegacyProfile& profile);
// Makes a call of the firewall's objects fail with `result` (names in netfw/state.h).
void FailWindowsFirewallCall(std::u16string_view call, HRESULT result);

}  // namespace ptxtest
