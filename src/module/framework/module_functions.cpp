/*
 * These are the host's entry points into a module, collected in one static table. Every entry
 * checks its handle and then runs its body through InFrame, so any escaping exception becomes
 * MODULE_STATUS_UNKNOWN_EXCEPTION and never reaches the host. NewModule creates the module and a
 * heap ModuleHandle that owns it, and DestroyModule deletes both. The two initialisations build
 * the parameter map, a manager shim and a bus, then run baseInitialize before the module's own
 * initialize. The two differ only in how they make the bus. Start, Stop, Uninitialize and
 * DirectMessage forward to the module held by the handle.
 */
#include "module/framework/module_functions.h"

#include "messagebus/binding/message_bus_shim_impl.h"
#include "messagebus/client/message_bus_client.h"
#include "messagebus/client/module_status.h"
#include "module/framework/base_module.h"
#include "shared/logging/logging.h"

#include <memory>

namespace Tavin {
namespace {

constexpr char16_t kModuleFunctionsFile[] = u"ModuleFunctions";

// A host text; null (outside the host's contract) is taken as empty.
std::u16string TextOf(LPCWSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// A null handle and a handle without a module are both logged as "Invalid handle."; callers then
// return MODULE_STATUS_INVALID_PARAMETER.
bool HandleUsable(ModuleHandle* handle, const char16_t* function) {
  if (handle != nullptr && handle->module != nullptr) return true;
  ETW_LOG(4, kModuleFunctionsFile, function, u"Invalid handle.");
  return false;
}

// Catches everything without logging; the only trace left for the host is the returned status.
template <class Body>
DWORD InFrame(Body&& body) {
  try {
    return body();
  } catch (...) {
    return MODULE_STATUS_UNKNOWN_EXCEPTION;
  }
}

// The address check runs outside InFrame so it can be logged. *handle is written only on success,
// so the host's pointer is untouched when creation fails or throws.
DWORD NewModuleEntry(ModuleHandle** handle, LPCWSTR moduleName) {
  if (handle == nullptr) {
    ETW_LOG(4, kModuleFunctionsFile, u"NewModule", u"Invalid handle address.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  return InFrame([&]() -> DWORD {
    // The log identity changes only for a non-empty module name.
    if (moduleName != nullptr && moduleName[0] != 0)
      ETWLogging::SetLogIdentity(nullptr, moduleName, nullptr, nullptr, 0);
    Module* module = nullptr;
    const DWORD status = createModuleInstance(&module);
    if (status != MODULE_STATUS_SUCCESS) return status;
    // The owner holds the module while the handle is allocated, so if make_unique throws, the
    // module is deleted through DeleteModule rather than leaked.
    std::unique_ptr<Module, void (*)(Module*)> owned(module, &DeleteModule);
    auto made = std::make_unique<ModuleHandle>();
    made->deleter = &DeleteModule;
    made->module = owned.release();
    *handle = made.release();
    return MODULE_STATUS_SUCCESS;
  });
}

DWORD DestroyModuleEntry(ModuleHandle* handle) {
  if (handle == nullptr) {
    ETW_LOG(4, kModuleFunctionsFile, u"DestroyModule", u"Invalid handle.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  return InFrame([&]() -> DWORD {
    // The handle is freed by unique_ptr even if the deleter throws. The host must not use the
    // handle after this call.
    std::unique_ptr<ModuleHandle> owned(handle);
    if (owned->module != nullptr) owned->deleter(owned->module);
    return MODULE_STATUS_SUCCESS;
  });
}

// The common part of both initialisations; `makeBus` gives the module's bus.
DWORD Initialize(ModuleHandle* handle, const char16_t* function, LPCWSTR moduleName, LPCWSTR moduleText, DWORD count,
                 const LPCWSTR* names, const LPCWSTR* values, void* moduleManager,
                 ModuleManagerCallback managerCallback, const std::function<std::shared_ptr<MessageBus>()>& makeBus) {
  if (!HandleUsable(handle, function)) return MODULE_STATUS_INVALID_PARAMETER;
  return InFrame([&]() -> DWORD {
    auto* base = dynamic_cast<BaseModule*>(handle->module);
    // A module that is not a BaseModule skips parameters, manager and bus entirely; only its own
    // initialize runs, and the other arguments are ignored.
    if (base == nullptr) return handle->module->initialize();
    // The host's arrays hold `count` entries; without arrays there is nothing to read.
    if (count > 0 && (names == nullptr || values == nullptr)) {
      ETW_LOG(4, kModuleFunctionsFile, function, u"Invalid module parameters.");
      return MODULE_STATUS_INVALID_PARAMETER;
    }
    HostParameters parameters(8);
    parameters.max_load_factor(1.0f);
    // emplace keeps the first value of a repeated name: names {a, a} with values {x, y} give a=x.
    // Null entries become empty texts.
    for (DWORD i = 0; i < count; ++i) parameters.emplace(TextOf(names[i]), TextOf(values[i]));
    auto manager = std::make_shared<internal::ModuleManagerShim>(moduleManager, managerCallback);
    // If makeBus returns an empty pointer, baseInitialize rejects it with
    // MODULE_STATUS_INVALID_PARAMETER.
    std::shared_ptr<MessageBus> bus = makeBus();
    const DWORD status =
        base->baseInitialize(TextOf(moduleName), TextOf(moduleText), parameters, std::move(manager), std::move(bus));
    if (status != MODULE_STATUS_SUCCESS) {
      ETW_LOG(4, kModuleFunctionsFile, function, u"Failed to initialize base module. Error code %lu.", status);
      return status;
    }
    // The module's own initialize runs only after base initialisation has succeeded.
    return handle->module->initialize();
  });
}

DWORD InitializeModuleEntry(ModuleHandle* handle, LPCWSTR moduleName, LPCWSTR moduleText, DWORD count,
                            const LPCWSTR* names, const LPCWSTR* values, void* moduleManager,
                            ModuleManagerCallback managerCallback) {
  // The first version gives the module a default-constructed MessageBusClient.
  return Initialize(handle, u"InitializeModule", moduleName, moduleText, count, names, values, moduleManager,
                    managerCallback, [] { return std::make_shared<MessageBusClient>(); });
}

DWORD InitializeModuleV2Entry(ModuleHandle* handle, LPCWSTR moduleName, LPCWSTR moduleText, DWORD count,
                              const LPCWSTR* names, const LPCWSTR* values, void* moduleManager,
                              ModuleManagerCallback managerCallback, MessageBusHandle busHandle,
                              const MessageBusFunctions* busFunctions) {
  return Initialize(handle, u"InitializeModuleV2", moduleName, moduleText, count, names, values, moduleManager,
                    managerCallback, [&] {
                      auto shim = std::make_shared<MessageBusShimImpl>(busHandle, busFunctions);
                      return std::make_shared<MessageBusClient>(std::move(shim), nullptr);
                    });
}

// Dispatching through the member pointer is still virtual, so each instance reaches the module's
// own override.
template <DWORD (Module::*Operation)()>
DWORD RunOperation(ModuleHandle* handle, const char16_t* function) {
  if (!HandleUsable(handle, function)) return MODULE_STATUS_INVALID_PARAMETER;
  return InFrame([&] { return (handle->module->*Operation)(); });
}

DWORD StartModuleEntry(ModuleHandle* handle) { return RunOperation<&Module::start>(handle, u"StartModule"); }
DWORD StopModuleEntry(ModuleHandle* handle) { return RunOperation<&Module::stop>(handle, u"StopModule"); }
DWORD UninitializeModuleEntry(ModuleHandle* handle) {
  return RunOperation<&Module::uninitialize>(handle, u"UninitializeModule");
}

DWORD DirectMessageEntry(ModuleHandle* handle, const void* header, LPCWSTR name, LPCWSTR sender, LPCWSTR payload) {
  if (!HandleUsable(handle, u"DirectMessage")) return MODULE_STATUS_INVALID_PARAMETER;
  return InFrame([&]() -> DWORD {
    // The message is built and its header copied before the type check. A module that is not a
    // BaseModule therefore gets MODULE_STATUS_SUCCESS with nothing delivered.
    auto message = std::make_shared<Message>(TextOf(name), TextOf(sender), TextOf(payload));
    message->copyHeader(static_cast<const MessageHeader*>(header));
    auto* base = dynamic_cast<BaseModule*>(handle->module);
    if (base == nullptr) return MODULE_STATUS_SUCCESS;
    return base->directMessage(message);
  });
}

// The entries must follow the field order of ModuleFunctions; InitializeModuleV2 comes last.
constexpr ModuleFunctions kModuleFunctions = {
    &NewModuleEntry,   &DestroyModuleEntry,      &InitializeModuleEntry, &StartModuleEntry,
    &StopModuleEntry,  &UninitializeModuleEntry, &DirectMessageEntry,    &InitializeModuleV2Entry,
};

}  // namespace

// The host receives the address of a static table that lives for the whole program.
const ModuleFunctions* GetModuleFunctions() { return &kModuleFunctions; }

void DeleteModule(Module* module) { std::default_delete<Module>()(module); }

}  // namespace Tavin
