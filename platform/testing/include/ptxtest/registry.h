// Small helpers for tests that look into the registry.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace ptxtest {

// The bytes a REG_SZ holds for `text` (add the terminator to the text when wanted).
inline std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

// The names of a key's sub-keys, in the order RegEnumKeyExW gives them.
inline std::vector<std::u16string> SubKeyNames(HKEY key) {
  std::vector<std::u16string> names;
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace ptxtest
