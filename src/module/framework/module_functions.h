// The module host's view of the library: the table of eight module functions that
// "CreateObject" hands out, and the record behind a module handle. Every entry answers a
// module status, checks its handle first and runs its body in a catch-all: an escaping
// exception becomes MODULE_STATUS_UNKNOWN_EXCEPTION.
#pragma once

#include "messagebus/binding/message_bus_functions.h"
#include "module/framework/module.h"

#include <functional>

namespace Tavin {

// The module interface's version: 2.1.0.
inline constexpr DWORD kModuleVersionNumber = 2001000;
inline constexpr char kModuleVersionText[] = "2.1.0";

struct ModuleHandle {
  std::function<void(Module*)> deleter;
  Module* module = nullptr;
};

struct ModuleFunctions {
  DWORD (*NewModule)(ModuleHandle** handle, LPCWSTR moduleName);
  DWORD (*DestroyModule)(ModuleHandle* handle);
  DWORD (*InitializeModule)(ModuleHandle* handle, LPCWSTR moduleName, LPCWSTR moduleText, DWORD count,
                            const LPCWSTR* names, const LPCWSTR* values, void* moduleManager,
                            ModuleManagerCallback managerCallback);
  DWORD (*StartModule)(ModuleHandle* handle);
  DWORD (*StopModule)(ModuleHandle* handle);
  DWORD (*UninitializeModule)(ModuleHandle* handle);
  DWORD (*DirectMessage)(ModuleHandle* handle, const void* header, LPCWSTR name, LPCWSTR sender, LPCWSTR payload);
  DWORD (*InitializeModuleV2)(ModuleHandle* handle, LPCWSTR moduleName, LPCWSTR moduleText, DWORD count,
                              const LPCWSTR* names, const LPCWSTR* values, void* moduleManager,
                              ModuleManagerCallback managerCallback, MessageBusHandle busHandle,
                              const MessageBusFunctions* busFunctions);
};

// The one static table.
const ModuleFunctions* GetModuleFunctions();

// The deleter every handle carries: deletes the module through its virtual destructor.
void DeleteModule(Module* module);

// Creates the module object with its registry and settings-manager client:
// MODULE_STATUS_UNSUCCESSFUL when it cannot be allocated.
DWORD createModuleInstance(Module** module);

}  // namespace Tavin
