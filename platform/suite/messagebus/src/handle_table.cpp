#include "handle_table.h"

#include "router_link.h"

#include <win32/base/no_destructor.h>

#include <unordered_map>

namespace msgbus {
namespace {

struct Table {
  std::mutex lock;
  std::uintptr_t next = 1;
  std::unordered_map<std::uintptr_t, std::shared_ptr<ClientHandle>> handles;
};

// Kept past static destruction: a thread may still close a handle while the process ends.
Table& Handles() {
  static plat::NoDestructor<Table> table;
  return table.get();
}

}  // namespace

BusHandle AddHandle(std::shared_ptr<ClientHandle> handle) {
  Table& table = Handles();
  std::lock_guard guard(table.lock);
  const std::uintptr_t key = table.next++;
  table.handles.emplace(key, std::move(handle));
  return reinterpret_cast<BusHandle>(key);
}

std::shared_ptr<ClientHandle> FindHandle(BusHandle handle) {
  Table& table = Handles();
  std::lock_guard guard(table.lock);
  const auto found = table.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  return found != table.handles.end() ? found->second : nullptr;
}

std::shared_ptr<ClientHandle> RemoveHandle(BusHandle handle) {
  Table& table = Handles();
  std::lock_guard guard(table.lock);
  const auto found = table.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == table.handles.end()) return nullptr;
  auto removed = std::move(found->second);
  table.handles.erase(found);
  return removed;
}

BusHandle OpenRouterHandle(Router& router, std::shared_ptr<void> keep) {
  auto handle = std::make_shared<ClientHandle>();
  handle->Start(RouterLink::Attach(router, std::move(keep), handle));
  return AddHandle(std::move(handle));
}

DWORD CloseHandleOf(BusHandle handle) {
  const auto removed = RemoveHandle(handle);
  if (!removed) return kInvalidHandle;
  removed->Close();
  return kSuccess;
}

}  // namespace msgbus
