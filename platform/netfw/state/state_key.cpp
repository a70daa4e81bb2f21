/*
 * Wraps one registry key handle for the firewall state. It opens or creates keys below a parent or
 * HKLM, reads typed values that come back empty when a value is missing or of another type, writes
 * values, lists sub-keys and values, and deletes trees. Open and Create close any handle held
 * first, so a StateKey can be reused, and the destructor closes the last handle.
 */
#include "state_key.h"

#include <win32/text/format.h>

namespace plat::netfw {

LSTATUS StateKey::Open(const StateKey* parent, std::u16string_view path) {
  Close();
  const std::u16string text(path);
  // Opened for reading and writing, so a key opened to read can also take values or have sub-keys
  // deleted.
  return RegOpenKeyExW(parent != nullptr ? parent->key_ : HKEY_LOCAL_MACHINE, text.c_str(), 0, KEY_READ | KEY_WRITE,
                       &key_);
}

LSTATUS StateKey::Create(const StateKey* parent, std::u16string_view path) {
  Close();
  const std::u16string text(path);
  return RegCreateKeyExW(parent != nullptr ? parent->key_ : HKEY_LOCAL_MACHINE, text.c_str(), 0, nullptr,
                         REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
}

void StateKey::Close() {
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
}

std::optional<std::u16string> StateKey::Text(const char16_t* name) const {
  DWORD size = 0;
  // This first call only asks for the size in bytes.
  if (RegGetValueW(key_, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
  // One spare character in case the value lacks its terminator; e.g. a 10-byte value gets a
  // 6-character buffer.
  std::u16string text(size / sizeof(WCHAR) + 1, u'\0');
  size = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  if (RegGetValueW(key_, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS) return {};
  // Cuts at the first null, which drops the terminator and the spare character.
  text.resize(text.find(u'\0'));
  return text;
}

std::optional<DWORD> StateKey::Number(const char16_t* name) const {
  DWORD number = 0;
  DWORD size = sizeof number;
  // RRF_RT_REG_DWORD makes a value of another type fail, so it reads as missing.
  if (RegGetValueW(key_, nullptr, name, RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS) return {};
  return number;
}

LSTATUS StateKey::SetText(const char16_t* name, std::u16string_view text) const {
  const std::u16string value(text);
  return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

LSTATUS StateKey::SetNumber(const char16_t* name, DWORD number) const {
  return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

LSTATUS StateKey::DeleteValue(const char16_t* name) const { return RegDeleteValueW(key_, name); }

std::vector<std::u16string> StateKey::SubKeys() const {
  std::vector<std::u16string> names;
  // A registry key name has at most 255 characters, so 256 holds any name with its terminator.
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    // Any error ends the list, ERROR_NO_MORE_ITEMS at the end included.
    if (RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

std::vector<std::u16string> StateKey::ValueNames() const {
  std::vector<std::u16string> names;
  // 16384 characters hold the registry's longest value name with its terminator.
  WCHAR name[16384];
  for (DWORD i = 0;; ++i) {
    DWORD length = 16384;
    if (RegEnumValueW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

LSTATUS StateKey::DeleteTree(std::u16string_view name) const {
  const std::u16string text(name);
  const LSTATUS status = RegDeleteTreeW(key_, text.c_str());
  // A missing sub-key is success, so callers can delete without checking first.
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Five digits pad the names, e.g. index 12 gives "00012", which keeps the names in order up to
// index 99999.
std::u16string ItemKeyName(std::size_t index) { return FormatW(u"%05u", static_cast<unsigned>(index)); }

}  // namespace plat::netfw
