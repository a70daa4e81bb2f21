// What a switch of the firewall leaves for the suite: its feature flag and the protection
// type of its problem.
#pragma once

#include <windows.h>

#include <optional>

namespace shim_test {

inline constexpr char16_t kProtectionType[] = u"0F167695-3F7C-421c-89E8-40544CE9D1A1";

// HKCU ...\FeatureStatus "Firewall"; empty when absent.
inline std::optional<DWORD> FeatureFlag() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, u"Software\\Halvex\\Vesc\\Settings\\FeatureStatus", u"Firewall",
                   RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

}  // namespace shim_test
