/*
 * Installs a firewall library into C:\Windows\System32 through InstallLibrary and registers two of
 * its COM classes with their ProgIDs under HKEY_CLASSES_ROOT. The policy class is also marked for
 * elevation and given an AppID whose empty DllSurrogate lets it load into a surrogate process. The
 * remaining functions forward to plat::netfw to set the enabled state, rules and legacy profiles
 * or to inject failures, and turn any result other than success into a gtest failure.
 */
#include <ptxtest/install_library.h>
#include <ptxtest/unique_handle.h>
#include <ptxtest/windows_firewall.h>

#include <gtest/gtest.h>

#include <string>

namespace ptxtest {
namespace {

constexpr char16_t kPolicy2Class[] = u"{E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}";
constexpr char16_t kManagerClass[] = u"{304CE942-6E39-40D8-943A-B913C40C9CD4}";
constexpr char16_t kServer[] = u"%SystemRoot%\\System32\\FirewallAPI.dll";

void SetValue(std::u16string_view path, const char16_t* name, DWORD type, const void* data, DWORD size) {
  UniqueKey key;
  const std::u16string text(path);
  // A failing ASSERT returns only from SetValue, so callers go on writing their later values.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, text.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

void SetText(std::u16string_view path, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
  const std::u16string value(text);
  // Size in bytes, terminating null included.
  SetValue(path, name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// A class of the library: its key, its in-process server and its ProgID.
void RegisterServerClass(std::u16string_view clsid, std::u16string_view progId) {
  const std::u16string key = u"CLSID\\" + std::u16string(clsid);
  SetText(key, nullptr, progId);
  // REG_EXPAND_SZ so that %SystemRoot% is expanded when the value is read.
  SetText(key + u"\\InprocServer32", nullptr, kServer, REG_EXPAND_SZ);
  SetText(key + u"\\InprocServer32", u"ThreadingModel", u"Both");
  SetText(key + u"\\ProgID", nullptr, progId);
  // The ProgID key points back to the class id, just as the class key names the ProgID.
  SetText(progId, nullptr, progId);
  SetText(std::u16string(progId) + u"\\CLSID", nullptr, clsid);
}

}  // namespace

void InstallWindowsFirewall(const std::filesystem::path& builtLibrary) {
  InstallLibrary(builtLibrary, u"C:\\Windows\\System32", u"FirewallAPI.dll");
  RegisterServerClass(kPolicy2Class, u"HNetCfg.FwPolicy2");
  RegisterServerClass(kManagerClass, u"HNetCfg.FwMgr");
  // The policy may be created elevated: the elevation moniker runs it in a surrogate.
  const std::u16string policy2 = u"CLSID\\" + std::u16string(kPolicy2Class);
  SetText(policy2, u"AppID", kPolicy2Class);
  const DWORD enabled = 1;
  SetValue(policy2 + u"\\Elevation", u"Enabled", REG_DWORD, &enabled, sizeof enabled);
  // An empty DllSurrogate selects the default surrogate.
  SetText(u"AppID\\" + std::u16string(kPolicy2Class), u"DllSurrogate", u"");
}

void SetWindowsFirewallEnabled(LONG profile, bool enabled) {
  EXPECT_EQ(plat::netfw::SetFirewallEnabled(profile, enabled), ERROR_SUCCESS);
}

void SetWindowsFirewallRules(std::span<const plat::netfw::Rule> rules) {
  EXPECT_EQ(plat::netfw::SetRules(rules), ERROR_SUCCESS);
}

void SetLegacyFirewallProfile(LONG type, const plat::netfw::LegacyProfile& profile) {
  EXPECT_EQ(plat::netfw::SetLegacyProfile(type, profile), ERROR_SUCCESS);
}

void FailWindowsFirewallCall(std::u16string_view call, HRESULT result) {
  EXPECT_EQ(plat::netfw::SetFault(call, result), ERROR_SUCCESS);
}

}  // namespace ptxtest
