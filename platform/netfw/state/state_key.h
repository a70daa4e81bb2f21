// Registry access of the firewall's state: one open key and its typed values.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::netfw {

// HKLM "...\SharedAccess\Parameters\FirewallPolicy".
inline constexpr char16_t kPolicyKey[] = u"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

class StateKey {
 public:
  StateKey() = default;
  ~StateKey() { Close(); }
  StateKey(StateKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  StateKey& operator=(StateKey&&) = delete;
  StateKey(const StateKey&) = delete;

  // `path` below `parent` (null: HKLM).
  LSTATUS Open(const StateKey* parent, std::u16string_view path);
  LSTATUS Create(const StateKey* parent, std::u16string_view path);
  bool IsOpen() const { return key_ != nullptr; }

  std::optional<std::u16string> Text(const char16_t* name) const;
  std::optional<DWORD> Number(const char16_t* name) const;
  LSTATUS SetText(const char16_t* name, std::u16string_view text) const;
  LSTATUS SetNumber(const char16_t* name, DWORD number) const;
  LSTATUS DeleteValue(const char16_t* name) const;
  // Names of the sub-keys, in the registry's order; of the values, likewise.
  std::vector<std::u16string> SubKeys() const;
  std::vector<std::u16string> ValueNames() const;
  // Removes the sub-key `name` with everything below it (none there is success).
  LSTATUS DeleteTree(std::u16string_view name) const;

 private:
  void Close();
  HKEY key_ = nullptr;
};

// The key of item `index` of a list ("00000", "00001", ...): names that sort in order.
std::u16string ItemKeyName(std::size_t index);

}  // namespace plat::netfw
