// What the suite tests set on their machine: string values of the registry, and the
// suite's stand-in libraries installed where a test puts them.
#pragma once

#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace shared_test {

// Writes a REG_SZ (or another type's bytes, the text's) below HKLM or HKCR.
inline void SetText(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text,
                    REGSAM view = 0, DWORD type = REG_SZ) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A string value of HKLM; nothing when it cannot be read.
inline std::optional<std::u16string> ReadText(const char16_t* path, const char16_t* name) {
  WCHAR text[MAX_PATH] = {};
  DWORD bytes = sizeof(text);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return std::u16string(text);
}

}  // namespace shared_test
