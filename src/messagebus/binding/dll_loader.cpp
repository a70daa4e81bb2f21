/*
 * Loads, looks up and frees libraries through a DllAPI. The two calls that can reach loader code
 * run in guardedCall, so an exception becomes a failure status or a null address and is logged
 * instead of propagating.
 */
#include "messagebus/binding/dll_loader.h"

#include "messagebus/binding/guarded_call.h"
#include "messagebus/client/module_status.h"
#include "shared/logging/logging.h"

namespace Tavin {

DllLoader::DllLoader(std::shared_ptr<DllAPI> dlls) : m_dlls(dlls ? std::move(dlls) : std::make_shared<DllAPI>()) {}

DllLoader::~DllLoader() = default;

bool DllLoader::loadDLL(const std::u16string& path, HMODULE* module) {
  if (module == nullptr) {
    ETW_LOG(2, u"DllLoader", u"Tavin::DllLoader::loadDLL", u"Invalid pHandle specified. Exiting.");
    return false;
  }
  if (m_dlls->getModuleHandle(0, path.c_str(), module)) return true;
  // An exception in loadLibrary becomes status 0x8000000F and takes the same logged failure path.
  const DWORD status = internal::guardedCall(
      [&]() -> DWORD { return m_dlls->loadLibrary(path, *module) ? MODULE_STATUS_SUCCESS : MODULE_STATUS_UNSUCCESSFUL; });
  if (status != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, u"DllLoader", u"Tavin::DllLoader::loadDLL", u"Failed to load library. Error code: %ls(%lu).",
            ModuleStatusName(status), status);
    return false;
  }
  return true;
}

FARPROC DllLoader::getProcAddress(HMODULE module, const char* name) {
  FARPROC address = nullptr;
  internal::guardedCall([&]() -> DWORD {
    address = m_dlls->getProcAddress(module, name);
    return MODULE_STATUS_SUCCESS;
  });
  // A thrown exception leaves address null, so it is logged like a missing export.
  if (address == nullptr)
    ETW_LOG(2, u"DllLoader", u"Tavin::DllLoader::getProcAddress",
            u"getProcAddress was unsuccessful in finding the handle's address");
  return address;
}

bool DllLoader::freeLibrary(HMODULE module) { return m_dlls->freeLibrary(module); }

}  // namespace Tavin
