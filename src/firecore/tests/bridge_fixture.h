// A machine for the bridge's tests: the stand-in core installed in the maker's shared
// folder, the product's registry values at hand, the intrusion-detection content link
// installed on request, and the environment's "path" and current folder put back after
// each test.
#pragma once

#include "engine_double.h"
#include "libs/hid_link_probe.h"
#include "stand_in_core.h"

#include <ptxtest/build_file.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

#include <optional>
#include <string>

namespace firecore_test {

class BridgeTest : public StandInCore {
 protected:
  BridgeTest() : path_(plat::EnvironmentValue(u"path")), folder_(CurrentFolder()) {}
  ~BridgeTest() override {
    SetEnvironmentVariableW(u"path", path_ ? path_->c_str() : nullptr);
    SetCurrentDirectoryW(folder_.c_str());
  }

  // A DWORD value under HKLM "SOFTWARE\Halvex\PTX".
  static void SetProductDword(const char16_t* name, DWORD value) {
    ptxtest::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, nullptr, 0, KEY_WRITE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
  }

  // The maker's shared folder as the registry names it (32-bit view), or in the 64-bit
  // view only.
  static void SetKarvellFolder(std::u16string_view folder, REGSAM view = KEY_WOW64_32KEY) {
    ptxtest::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Karvell", 0, nullptr, 0, KEY_WRITE | view,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const auto bytes = ptxtest::Utf16Bytes(std::u16string(folder) + u'\0');
    ASSERT_EQ(RegSetValueExW(key.get(), u"szInstallDir64", 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  static void DeleteKarvellKey() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Karvell", KEY_WOW64_32KEY, 0);
  }

  // Installs the content link "hvxhida.dll" next to the core and keeps a load of it for
  // its state (the bridge's objects must be gone before the test ends).
  void InstallContentLink() {
    const std::u16string installed =
        ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HID_LINK_PROBE), kKarvellFolder, u"hvxhida.dll");
    contentLink_.reset(LoadLibraryW(installed.c_str()));
    ASSERT_NE(contentLink_, nullptr);
    Probe<HidLinkProbeResetFn>("HidLinkProbeReset")();
  }
  HidLinkProbeState ContentLinkState() {
    HidLinkProbeState state;
    Probe<HidLinkProbeStateFn>("HidLinkProbeGetState")(&state);
    return state;
  }
  void SetBindResult(DWORD status) { Probe<HidLinkProbeSetBindResultFn>("HidLinkProbeSetBindResult")(status); }

  static std::u16string CurrentFolder() {
    WCHAR folder[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    return std::u16string(folder, length);
  }

 private:
  template <class Fn>
  Fn Probe(const char* name) {
    const auto function = reinterpret_cast<Fn>(GetProcAddress(contentLink_.get(), name));
    if (function == nullptr) {
      ADD_FAILURE() << "the content link stand-in lacks " << name;
      std::abort();
    }
    return function;
  }

  std::optional<std::u16string> path_;
  std::u16string folder_;
  ptxtest::UniqueLibrary contentLink_;
};

}  // namespace firecore_test
