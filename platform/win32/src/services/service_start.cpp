// Starting a service: the checks of the manager, then its stopped dependencies, then
// the service itself, here or in a process that hosts its program.
#include <winerror.h>

#include "services/service_launch.h"
#include "services/service_process.h"

#include <algorithm>

namespace plat::svc {
namespace {

bool IsGroup(std::u16string_view dependency) {
  return !dependency.empty() && dependency.front() == SC_GROUP_IDENTIFIERW;
}

DWORD StateOf(const ServiceConfig& config) { return StatusOf(ReadRuntime(), config).dwCurrentState; }

// `chain`: the services whose start waits for this one.
DWORD Start(std::u16string_view name, const std::vector<std::u16string>& args, std::vector<std::u16string>& chain) {
  const auto config = ReadConfig(name);
  if (!config) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (config->markedForDelete) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (StateOf(*config) != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
  if (config->start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  chain.push_back(config->name);
  for (const auto& dependency : config->dependencies) {
    if (IsGroup(dependency)) continue;
    if (std::any_of(chain.begin(), chain.end(), [&](const auto& n) { return EqualsNoCase(n, dependency); }))
      return ERROR_CIRCULAR_DEPENDENCY;
    const auto required = ReadConfig(dependency);
    if (!required || required->markedForDelete) return ERROR_SERVICE_DEPENDENCY_DELETED;
    if (StateOf(*required) != SERVICE_STOPPED) continue;
    if (Start(dependency, {}, chain) != ERROR_SUCCESS) return ERROR_SERVICE_DEPENDENCY_FAIL;
  }
  chain.pop_back();
  return RunAnywhere(*config, args);
}

}  // namespace

DWORD StartByName(std::u16string_view name, const std::vector<std::u16string>& args) {
  std::vector<std::u16string> chain;
  return Start(name, args, chain);
}

}  // namespace plat::svc
