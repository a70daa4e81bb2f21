// The registry reads of the bus library: a value under HKEY_LOCAL_MACHINE, in the
// process's own view, so that tests can put a fake in their place.
#pragma once

#include <windows.h>

#include <string>

namespace Tavin {

class RegistryAPI {
 public:
  virtual ~RegistryAPI();
  // 0, or 0x80000002 when the key cannot be opened for reading or the value read (the
  // out value untouched then). A string is read into 260 characters, up to its first NUL.
  virtual DWORD readString(const std::u16string& keyPath, const std::u16string& valueName, std::u16string& value);
  virtual DWORD readNumber(const std::u16string& keyPath, const std::u16string& valueName, DWORD& value);
};

}  // namespace Tavin
