// A readable dump of registry keys, for comparing what was written with what was meant.
#pragma once

#include <win32/text/utf.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ptxtest {

namespace detail {

inline std::string ValueText(DWORD type, const std::vector<BYTE>& data) {
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) wide += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return (type == REG_SZ ? "SZ " : "EXPAND_SZ ") + plat::Utf16ToUtf8(wide.substr(0, wide.find(u'\0')));
    case REG_MULTI_SZ: {
      std::string texts;
      for (std::size_t start = 0; start < wide.size() && wide[start] != u'\0';) {
        const std::size_t end = std::min(wide.find(u'\0', start), wide.size());
        texts += (texts.empty() ? "" : "|") + plat::Utf16ToUtf8(wide.substr(start, end - start));
        start = end + 1;
      }
      return "MULTI_SZ " + texts;
    }
    case REG_DWORD:
      if (data.size() == 4) return "DWORD " + std::to_string(data[0] | data[1] << 8 | data[2] << 16 | DWORD{data[3]} << 24);
      [[fallthrough]];
    default: {
      std::string hex = "HEX(" + std::to_string(type) + ") ";
      char byte[3];
      for (const BYTE b : data) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        hex += byte;
      }
      return hex;
    }
  }
}

}  // namespace detail

// "<path>" and one line "  <value name>: <type> <data>" per value, by name, then the
// sub-keys the same way; nothing for a key that does not exist. Last write times are
// left out: two dumps are equal when the keys hold the same values.
inline std::string RegistryDump(HKEY root, const std::u16string& path, REGSAM view = 0) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return {};
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::u16string> subKeys;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    DWORD type = 0;
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    data.resize(size);
    values.emplace_back(length == 0 ? "(default)" : plat::Utf16ToUtf8(std::u16string_view(name, length)),
                        detail::ValueText(type, data));
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subKeys.emplace_back(name, length);
  }
  RegCloseKey(key);
  std::sort(values.begin(), values.end());
  std::sort(subKeys.begin(), subKeys.end());
  std::string dump = plat::Utf16ToUtf8(path) + "\n";
  for (const auto& [name, text] : values) dump += "  " + name + ": " + text + "\n";
  for (const auto& subKey : subKeys) dump += RegistryDump(root, path.empty() ? subKey : path + u"\\" + subKey, view);
  return dump;
}

}  // namespace ptxtest
