// The stand-in firewall core as a test meets it when the engine library runs in the
// test's process: its test control, taken from the copy the engine loaded from the maker's
// shared folder, the question the core asks about a program reaching out, and no start
// delay for the engine.
#pragma once

#include "shared/net/fire_address.h"

#include <gtest/gtest.h>
#include <hvxfire/stand_in_control.h>
#include <ptxsetup/setup.h>
#include <ptxtest/install_library.h>
#include <ptxtest/unique_handle.h>
#include <windows.h>

#include <array>
#include <string>

namespace engine_test {

// Loads the installed core (the engine's copy) into `core` and takes its test control.
inline void TakeCoreControl(ptxtest::UniqueLibrary& core, hvxfwctl::ITestControl** control) {
  core.reset(LoadLibraryW((std::u16string(ptxsetup::kSuiteFolder) + u"\\hvxfwctl.dll").c_str()));
  ASSERT_NE(core, nullptr);
  const auto getControl = reinterpret_cast<hvxfwctl::GetControlFn>(GetProcAddress(core.get(), hvxfwctl::kControlExport));
  ASSERT_NE(getControl, nullptr);
  ASSERT_EQ(getControl(control), 0u);
}

// No start delay for the engine of this machine root (HKLM "SOFTWARE\Halvex\PTX"
// "PnpDelay" 0): during it the engine allows every asking program once, unasked.
inline void RemoveStartDelay() {
  HKEY product = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &product, nullptr),
            ERROR_SUCCESS);
  const DWORD noDelay = 0;
  EXPECT_EQ(RegSetValueExW(product, u"PnpDelay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&noDelay), 4),
            ERROR_SUCCESS);
  RegCloseKey(product);
}

// The core's question about the program `path` (process `pid`, MD5 bytes from `md5Seed`
// up) reaching 93.184.216.34:443 over TCP, under the ask rule.
inline hvxfwctl::EventSpec AskAboutProgram(ULONGLONG pid, const std::u16string& path, BYTE md5Seed) {
  hvxfwctl::EventSpec ask;
  CLSIDFromString(u"{50585450-0001-0000-0006-102030405060}", &ask.ruleUid);
  ask.action = FW_ACTION_ASK_POINT_PRODUCT;
  ask.protocol = 6;
  ask.processId = pid;
  std::array<BYTE, 16> md5{};
  for (std::size_t i = 0; i < md5.size(); ++i) md5[i] = static_cast<BYTE>(md5Seed + i);
  ask.md5 = md5;
  ask.imagePath = path;
  ask.direction = FW_DIRECTION_OUTBOUND;
  ask.source = MakeFireAddress(4, {10, 0, 0, 2});
  ask.destination = MakeFireAddress(4, {93, 184, 216, 34});
  ask.sourcePort = 50000;
  ask.destinationPort = 443;
  return ask;
}

}  // namespace engine_test
