// The module factory: one PtxModuleImpl per module handle, each with a registry of its
// own holding a settings-manager client of its own.
#include "module/framework/module_functions.h"
#include "module/worker/ptx_module_impl.h"

#include "messagebus/client/module_status.h"

#include <new>

namespace Tavin {

DWORD createModuleInstance(Module** module) {
  auto container = std::make_shared<Fennrock::IOCContainer>();
  std::shared_ptr<SettingsManagerClient> client = SettingsManagerClient::getInstance();
  container->registerInstance<SettingsManagerClient>(Fennrock::kUnnamedRegistration, client);
  container->registerInstance<SettingsManager>(Fennrock::kUnnamedRegistration, client);
  std::unique_ptr<PtxModuleImpl> made(new (std::nothrow) PtxModuleImpl(container));
  if (!made) return MODULE_STATUS_UNSUCCESSFUL;
  *module = made.release();
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Tavin
