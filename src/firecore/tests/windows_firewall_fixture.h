// A machine with the stand-in Windows Firewall installed, a Windows version of the
// test's choosing, and the registry values the product keeps about the firewall.
#pragma once

#include "shared/base/init_com.h"

#include <netfw/state.h>
#include <ptxtest/build_file.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>
#include <ptxtest/windows_firewall.h>
#include <win32/files/machine.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ptxtest {

inline constexpr char16_t kProductKey[] = u"SOFTWARE\\Halvex\\PTX";

class WindowsFirewallMachine : public MachineTest {
 protected:
  WindowsFirewallMachine() { InstallWindowsFirewall(ptxtest::BuildFile(PTX_NETFW_LIBRARY)); }
  ~WindowsFirewallMachine() override {
    // The firewall's library of this machine root goes with it.
    const CInitCom com;
    CoFreeUnusedLibraries();
  }

  // 501 is Windows XP, 600 Vista, 601 Windows 7.
  static void SetOsVersion(DWORD version) {
    plat::SetMachineSetting("os.major", std::to_string(version / 100));
    plat::SetMachineSetting("os.minor", std::to_string(version % 100));
  }

  // Every profile of the firewall on or off.
  static void SetAllProfiles(bool enabled) {
    for (const LONG profile : {1, 2, 4}) SetWindowsFirewallEnabled(profile, enabled);
  }
  static bool ProfileOn(LONG profile) { return plat::netfw::FirewallEnabled(profile); }

  // A plain DWORD of HKLM "SOFTWARE\Halvex\PTX"; nothing when missing.
  static std::optional<DWORD> ProductNumber(const char16_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return value;
  }
  static void SetProductNumber(const char16_t* name, DWORD value) {
    UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
  }
};

}  // namespace ptxtest
