// A machine with the module service host's key and its library "WEXAAPI.DLL" (a
// stand-in whose service manager answers what the test sets).
#pragma once

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ptxtest {

inline constexpr char16_t kWexaFolder[] = u"C:\\Program Files\\Halvex\\Wexa";
inline constexpr char16_t kWexaLibrary[] = u"C:\\Program Files\\Halvex\\Wexa\\WEXAAPI.DLL";

// The stand-in library, loaded by the test for as long as the object lives, so that
// what it is told and what it counts survives the loads and frees of the code tested.
class WexaProbe {
 public:
  explicit WexaProbe(std::u16string_view path = kWexaLibrary) : library_(LoadLibraryW(std::u16string(path).c_str())) {
    EXPECT_NE(library_.get(), nullptr) << GetLastError();
  }

  HMODULE module() const { return library_.get(); }
  // The export's result (0: it hands out the manager), and the state query's result and state.
  void Set(DWORD objectResult, LONG queryResult, DWORD state) const {
    Export<void (*)(DWORD, LONG, DWORD)>("WexaProbeSet")(objectResult, queryResult, state);
  }
  int Releases() const { return Counts().releases; }
  int Queries() const { return Counts().queries; }
  // Whether every query named the firewall service.
  bool OnlyFirewallAsked() const { return Counts().onlyFirewall; }

 private:
  struct CountsRead {
    int releases = 0;
    int queries = 0;
    bool onlyFirewall = false;
  };
  CountsRead Counts() const {
    CountsRead counts;
    counts.onlyFirewall = Export<bool (*)(int*, int*)>("WexaProbeCounts")(&counts.releases, &counts.queries);
    return counts;
  }
  template <class Function>
  Function Export(const char* name) const {
    return reinterpret_cast<Function>(GetProcAddress(library_.get(), name));
  }

  UniqueLibrary library_;
};

class WexaMachineTest : public MachineTest {
 protected:
  // A value of HKLM "SOFTWARE\Halvex\WEXAHOST" in the given view.
  static void SetWexaValue(const char16_t* name, DWORD type, const std::vector<BYTE>& data,
                           REGSAM view = KEY_WOW64_64KEY) {
    UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST", 0, nullptr, 0, KEY_WRITE | view,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  }
  static std::vector<BYTE> Dword(DWORD value) {
    return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
            static_cast<BYTE>(value >> 24)};
  }
  static std::vector<BYTE> Text(std::u16string_view text) { return Utf16Bytes(std::u16string(text) + u'\0'); }

  // The stand-in installed as the host's library, the host's folder recorded, the host
  // enabled or not.
  static void InstallWexaHost(bool enabled) {
    InstallLibrary(ptxtest::BuildFile(PTX_WEXA_PROBE), kWexaFolder, u"WEXAAPI.DLL");
    SetWexaValue(u"szInstallDir64", REG_SZ, Text(kWexaFolder));
    SetWexaValue(u"Enable", REG_DWORD, Dword(enabled ? 1 : 0));
  }
};

}  // namespace ptxtest
