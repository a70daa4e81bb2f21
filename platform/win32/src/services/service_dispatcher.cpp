// A service program's dispatcher: the services of its table run in this process.
#include <win32/kernel/lasterror.h>
#include <win32/services/service_host.h>
#include <winerror.h>

#include "services/service_api.h"
#include "services/service_process.h"

#include <atomic>
#include <memory>

using namespace plat::svc;

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
  if (serviceTable == nullptr || serviceTable->lpServiceName == nullptr || serviceTable->lpServiceProc == nullptr)
    return plat::FailWith(ERROR_INVALID_PARAMETER);
  // The exchange makes a second call, whether concurrent or nested, fail while one is dispatching.
  // The flag is cleared again once this call is done.
  static std::atomic<bool> dispatching{false};
  if (dispatching.exchange(true)) return plat::FailWith(ERROR_SERVICE_ALREADY_RUNNING);

  std::vector<std::u16string> names;
  std::vector<std::unique_ptr<plat::ServiceHost>> hosts;
  // The table ends at the first entry whose name is null.
  for (const SERVICE_TABLE_ENTRYW* entry = serviceTable; entry->lpServiceName != nullptr; ++entry) {
    names.emplace_back(entry->lpServiceName);
    hosts.push_back(std::make_unique<plat::ServiceHost>(names.back(), entry->lpServiceProc));
  }
  bool started = false;
  // StartByName is evaluated before the ||, so every service of the table is tried even after one
  // has started.
  for (const auto& name : names) started = StartByName(name, {}) == ERROR_SUCCESS || started;
  if (started) WaitUntilStopped(names);
  // Destroying the hosts joins the service main threads they started.
  hosts.clear();  // waits for the service mains to return
  dispatching = false;
  // Fails only when no service of the table could be started.
  return started ? TRUE : plat::FailWith(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}
