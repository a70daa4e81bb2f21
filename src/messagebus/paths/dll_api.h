// The library calls of the bus library, one virtual operation per call, so that tests
// can put a fake in their place.
#pragma once

#include <windows.h>

#include <string>

namespace Tavin {

class DllAPI {
 public:
  virtual ~DllAPI();
  // LoadLibraryExW (path, no file, flags 0); false, logged with the last error, when no
  // module came back.
  virtual bool loadLibrary(const std::u16string& path, HMODULE& module);
  virtual FARPROC getProcAddress(HMODULE module, const char* name);
  virtual bool freeLibrary(HMODULE module);
  virtual bool getModuleHandle(DWORD flags, LPCWSTR moduleName, HMODULE* module);
};

}  // namespace Tavin
