// Loads a library by full path, finds its exports and frees it, through the DLL API.
#pragma once

#include "messagebus/paths/dll_api.h"

#include <memory>
#include <string>

namespace Tavin {

class DllLoader {
 public:
  // A default DLL API when empty.
  explicit DllLoader(std::shared_ptr<DllAPI> dlls = nullptr);
  virtual ~DllLoader();

  // Takes the module already loaded at `path` (with a reference of its own), else loads
  // it; false, logged, when it cannot be had.
  virtual bool loadDLL(const std::u16string& path, HMODULE* module);
  // Null, logged, when the module has no such export.
  virtual FARPROC getProcAddress(HMODULE module, const char* name);
  virtual bool freeLibrary(HMODULE module);

 private:
  std::shared_ptr<DllAPI> m_dlls;
};

}  // namespace Tavin
