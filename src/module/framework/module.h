// The interface the module host drives every module object through, the host's module
// manager as the module keeps it, and the host's parameters.
#pragma once

#include "messagebus/client/message_bus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace Tavin {

// The host's parameters by name (a repeated name keeps its first value).
using HostParameters = std::unordered_map<std::u16string, std::u16string>;

// The host's module-manager callback: (manager handle, three pointer-sized values).
using ModuleManagerCallback = std::uintptr_t (*)(void* handle, std::uintptr_t, std::uintptr_t, std::uintptr_t);

namespace internal {

// The host's module manager: kept, never called by this library.
class ModuleManagerShim {
 public:
  ModuleManagerShim(void* managerHandle, ModuleManagerCallback managerCallback)
      : handle(managerHandle), callback(managerCallback) {}
  virtual ~ModuleManagerShim() = default;
  virtual std::uintptr_t invoke(std::uintptr_t first, std::uintptr_t last) {
    return callback(handle, first, 0, last);
  }

  void* handle;
  ModuleManagerCallback callback;
};

}  // namespace internal

class Module {
 public:
  virtual ~Module() = default;
  virtual DWORD initialize() = 0;
  virtual DWORD start() = 0;
  virtual DWORD stop() = 0;
  virtual DWORD uninitialize() = 0;
  virtual DWORD baseInitialize(const std::u16string& moduleName, const std::u16string& moduleText,
                               const HostParameters& parameters,
                               std::shared_ptr<internal::ModuleManagerShim> moduleManager,
                               std::shared_ptr<MessageBus> messageBus) = 0;
};

}  // namespace Tavin
