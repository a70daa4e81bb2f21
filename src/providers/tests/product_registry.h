// Registry values of the product and the suite, as a test lays them.
#pragma once

#include <ptxtest/registry.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace product_test {

// The suite's keys live under Vesc and the product's under PTX, each with a QueryParams subkey.
inline constexpr char16_t kSuiteValues[] = u"SOFTWARE\\Halvex\\Vesc\\AppInfo\\Substitute";
inline constexpr char16_t kSuiteParams[] = u"SOFTWARE\\Halvex\\Vesc\\AppInfo\\Substitute\\QueryParams";
inline constexpr char16_t kProductValues[] = u"SOFTWARE\\Halvex\\PTX\\AppInfo\\Substitute";
inline constexpr char16_t kProductParams[] = u"SOFTWARE\\Halvex\\PTX\\AppInfo\\Substitute\\QueryParams";
inline constexpr char16_t kPtxKey[] = u"SOFTWARE\\Halvex\\PTX";
// The same key as kProductValues, written as text with its hive name in front.
inline constexpr char16_t kProductPath[] = u"HKLM\\SOFTWARE\\Halvex\\PTX\\AppInfo\\Substitute";

inline std::string Narrow(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

// Writes one value of HKLM `key` (made when missing).
inline void SetValue(std::u16string_view key, std::u16string_view name, DWORD type, const std::vector<BYTE>& data) {
  HKEY opened = nullptr;
  // Creates the key if it is missing. A failed ASSERT here returns only from this helper, not from
  // the calling test.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, std::u16string(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &opened, nullptr),
            ERROR_SUCCESS);
  // The size passed is the byte count of data, exactly as given.
  EXPECT_EQ(RegSetValueExW(opened, std::u16string(name).c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(opened);
}

inline void SetText(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
  // The appended u'\0' makes the stored byte count include the terminator.
  SetValue(key, name, REG_SZ, ptxtest::Utf16Bytes(std::u16string(text) + u'\0'));
}

inline void DeleteValue(std::u16string_view key, std::u16string_view name) {
  HKEY opened = nullptr;
  // A missing key is ignored, and the delete's result is not checked, so a missing value passes
  // quietly.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(key).c_str(), 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS)
    return;
  RegDeleteValueW(opened, std::u16string(name).c_str());
  RegCloseKey(opened);
}

// Leaves an empty key, made if missing.
inline void MakeKey(std::u16string_view key) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, std::u16string(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &opened, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(opened);
}

// The suite and the product as their installers leave them: the suite's domain, language
// and two query parameters, the product's code and versions.
inline void LaySubstitutionValues() {
  // The suite's domain and language, with two query parameters under its QueryParams subkey.
  SetText(kSuiteValues, u"domain", u"updates.halvex.example");
  SetText(kSuiteValues, u"lang", u"en-us");
  SetText(kSuiteParams, u"affid", u"501");
  SetText(kSuiteParams, u"lang", u"en-us");
  SetText(kProductValues, u"appcode", u"PTX");
  SetText(kProductValues, u"version2", u"18.8");
  SetText(kProductValues, u"build", u"18.8.140");
}

}  // namespace product_test
