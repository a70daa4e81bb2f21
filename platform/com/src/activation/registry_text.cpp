/*
 * Thin wrappers over the registry API that work in UTF-16 strings. RegistryKey owns one handle and
 * closes any earlier one before opening or creating. Each free function makes a null-terminated
 * copy of its string_view path, because the API needs one.
 */
#include "activation/registry_text.h"

#include <winerror.h>

#include <vector>

namespace plat::com {

LSTATUS RegistryKey::Open(HKEY root, std::u16string_view path, REGSAM access) {
  Close();
  const std::u16string text(path);
  return RegOpenKeyExW(root, text.c_str(), 0, access, &key_);
}

LSTATUS RegistryKey::Create(HKEY root, std::u16string_view path) {
  Close();
  const std::u16string text(path);
  return RegCreateKeyExW(root, text.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                         &key_, nullptr);
}

void RegistryKey::Close() {
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
}

// Two calls: the first asks for the size, and the second reads into a buffer one character larger.
// That spare element ensures a terminator, and the result stops at the first null.
std::optional<std::u16string> RegistryText(HKEY root, std::u16string_view subKey, const char16_t* valueName) {
  const std::u16string path(subKey);
  constexpr DWORD kTypes = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
  DWORD size = 0;
  if (RegGetValueW(root, path.c_str(), valueName, kTypes, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1);
  size = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
  if (RegGetValueW(root, path.c_str(), valueName, kTypes, nullptr, buffer.data(), &size) != ERROR_SUCCESS) return {};
  return std::u16string(buffer.data());
}

std::vector<std::u16string> RegistrySubKeys(HKEY root, std::u16string_view subKey) {
  std::vector<std::u16string> names;
  RegistryKey key;
  if (key.Open(root, subKey) != ERROR_SUCCESS) return names;
  WCHAR name[256];
  // Any enumeration failure ends the listing, whether the end of the keys or a name longer than
  // the 256-character buffer.
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

LSTATUS SetRegistryText(HKEY root, std::u16string_view subKey, const char16_t* valueName, std::u16string_view text) {
  RegistryKey key;
  const LSTATUS status = key.Create(root, subKey);
  if (status != ERROR_SUCCESS) return status;
  const std::u16string value(text);
  // The byte size includes the terminating null, as REG_SZ expects.
  return RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

std::u16string BracedGuid(REFGUID guid) {
  // 38 characters for the braced GUID plus the terminator.
  WCHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

}  // namespace plat::com
