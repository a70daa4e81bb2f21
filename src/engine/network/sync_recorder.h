// CSyncRecorder: what the network monitor took over from Windows, per network: the
// access level last synchronised, kept in HKLM "SOFTWARE\Halvex\PTX\WindowsNetworks" as
// one REG_DWORD per network named by its gateway's MAC address (upper-case hexadecimal,
// no separators). Loaded when made; a write does not change what was loaded.
#pragma once

#include <windows.h>

#include <string>
#include <unordered_map>

class CSyncRecorder {
 public:
  static constexpr char16_t kKeyPath[] = u"SOFTWARE\\Halvex\\PTX\\WindowsNetworks";

  // Opens (or creates) the key and loads its values of type REG_DWORD holding at most 3.
  CSyncRecorder();

  // True when `name` is not recorded or recorded with another level.
  bool IsChanged(const std::u16string& name, DWORD level) const;
  // Records the level (the key made when missing): 1, or 0 when it cannot be written.
  int Write(const std::u16string& name, DWORD level);

 private:
  std::unordered_map<std::u16string, DWORD> m_levels{17};
};
