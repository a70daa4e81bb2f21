/*
 * Keeps the process's ClientHandle objects in one shared handle table. AddHandle stores a handle
 * and hands back its key cast to a BusHandle, and KeyOf turns a BusHandle back into that key for
 * Find and Take. Lookups return a shared_ptr, so a handle removed while a call on it runs stays
 * alive until that call ends.
 */
#include "handle_table.h"

#include "router_link.h"

#include <win32/base/no_destructor.h>
#include <win32/base/shared_handle_table.h>

namespace msgbus {
namespace {

using Table = plat::SharedHandleTable<ClientHandle, 1, 1>;

// Kept past static destruction: a thread may still close a handle while the process ends.
Table& Handles() {
  static plat::NoDestructor<Table> table;
  return table.get();
}

std::uintptr_t KeyOf(BusHandle handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

BusHandle AddHandle(std::shared_ptr<ClientHandle> handle) {
  return reinterpret_cast<BusHandle>(Handles().Insert(std::move(handle)));
}

std::shared_ptr<ClientHandle> FindHandle(BusHandle handle) { return Handles().Find(KeyOf(handle)); }

std::shared_ptr<ClientHandle> RemoveHandle(BusHandle handle) { return Handles().Take(KeyOf(handle)); }

BusHandle OpenRouterHandle(Router& router, std::shared_ptr<void> keep, const Sender& sender) {
  auto handle = std::make_shared<ClientHandle>();
  handle->Start(RouterLink::Attach(router, std::move(keep), handle, sender));
  return AddHandle(std::move(handle));
}

// The handle is taken out of the table first, so no new call can find it while Close runs.
DWORD CloseHandleOf(BusHandle handle) {
  const auto removed = RemoveHandle(handle);
  if (!removed) return kInvalidHandle;
  removed->Close();
  return kSuccess;
}

}  // namespace msgbus
