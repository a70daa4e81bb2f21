// Reading the registry for activation and type libraries.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::com {

// A key handle that closes itself.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  LSTATUS Open(HKEY root, std::u16string_view path, REGSAM access = KEY_READ);
  LSTATUS Create(HKEY root, std::u16string_view path);
  void Close();
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A REG_SZ or REG_EXPAND_SZ value (expanded) below `root`; nothing when it is missing or
// of another type. A null value name reads the default value.
std::optional<std::u16string> RegistryText(HKEY root, std::u16string_view subKey, const char16_t* valueName);
// The names of the keys below `root`'s `subKey`, in the registry's order (none when it
// cannot be opened).
std::vector<std::u16string> RegistrySubKeys(HKEY root, std::u16string_view subKey);
// Writes a REG_SZ value, creating the key.
LSTATUS SetRegistryText(HKEY root, std::u16string_view subKey, const char16_t* valueName, std::u16string_view text);

// "{XXXXXXXX-...}" in upper case.
std::u16string BracedGuid(REFGUID guid);

}  // namespace plat::com
