#include <netfw/registration.h>
#include <ptxtest/install_library.h>
#include <ptxtest/windows_firewall.h>

#include <gtest/gtest.h>

namespace ptxtest {

void InstallWindowsFirewall(const std::filesystem::path& builtLibrary) {
  InstallLibrary(builtLibrary, u"C:\\Windows\\System32", u"FirewallAPI.dll");
  EXPECT_EQ(plat::netfw::RegisterFirewallClasses(), static_cast<DWORD>(ERROR_SUCCESS));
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
