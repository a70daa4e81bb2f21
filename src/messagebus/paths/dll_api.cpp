/*
 * Thin virtual wrappers over the Windows module calls, each passing its arguments straight
 * through; only loadLibrary adds anything, logging the last error at level 4 when no module comes
 * back.
 */
#include "messagebus/paths/dll_api.h"

#include "shared/logging/logging.h"

namespace Tavin {

DllAPI::~DllAPI() = default;

bool DllAPI::loadLibrary(const std::u16string& path, HMODULE& module) {
  module = ::LoadLibraryExW(path.c_str(), nullptr, 0);
  if (module != nullptr) return true;
  ETW_LOG(4, u"DllAPI", u"Tavin::DllAPI::loadLibrary", u"LoadLibrary Failed. GLE: %lu", ::GetLastError());
  return false;
}

FARPROC DllAPI::getProcAddress(HMODULE module, const char* name) { return ::GetProcAddress(module, name); }

// FreeLibrary's BOOL becomes bool by comparing with FALSE, so any nonzero result counts as
// success.
bool DllAPI::freeLibrary(HMODULE module) { return ::FreeLibrary(module) != FALSE; }

bool DllAPI::getModuleHandle(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  return ::GetModuleHandleExW(flags, moduleName, module) != FALSE;
}

}  // namespace Tavin
