/*
 * Keeps this process's service-control-manager handles in one mutex-guarded map from handle value
 * to ScHandle, and turns generic rights into the manager's or a service's own rights.
 * InsertScHandle issues a fresh value. LookupManager and LookupService return a copy of the entry,
 * but only for a handle of the right kind. RemoveScHandle takes an entry out and returns it.
 */
#include "services/service_handles.h"

#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>
#include <winerror.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace plat::svc {
namespace {

struct ServiceHandleTable {
  std::mutex lock;
  // Values start at 0x10000 and grow by 4 per insert. They are never reused, because next only
  // grows.
  std::uintptr_t next = 0x10000;
  std::map<std::uintptr_t, ScHandle> handles;
};

ServiceHandleTable& Table() {
  static NoDestructor<ServiceHandleTable> table;
  return table.get();
}

struct GenericMapping {
  DWORD read, write, execute, all;
};

// Each generic bit adds its group of specific rights, and all generic bits are then cleared.
// Example: GENERIC_READ on a service becomes STANDARD_RIGHTS_READ, QUERY_CONFIG, QUERY_STATUS,
// INTERROGATE and ENUMERATE_DEPENDENTS, without GENERIC_READ itself.
DWORD Map(DWORD desired, const GenericMapping& mapping) {
  // MAXIMUM_ALLOWED is taken as a request for every right of the object.
  if ((desired & MAXIMUM_ALLOWED) != 0) desired |= mapping.all;
  if ((desired & GENERIC_READ) != 0) desired |= mapping.read;
  if ((desired & GENERIC_WRITE) != 0) desired |= mapping.write;
  if ((desired & GENERIC_EXECUTE) != 0) desired |= mapping.execute;
  if ((desired & GENERIC_ALL) != 0) desired |= mapping.all;
  return desired & ~static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

std::optional<ScHandle> Lookup(SC_HANDLE handle, bool service) {
  auto& table = Table();
  std::lock_guard guard(table.lock);
  const auto it = table.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  // A manager handle looked up as a service, or the reverse, fails just like an unknown value.
  if (it == table.handles.end() || it->second.isService != service) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  return it->second;
}

}  // namespace

// SC_MANAGER_CONNECT is added after the mapping, so even a desired access of 0 can connect.
DWORD ManagerAccess(DWORD desired) {
  // Every handle on the manager may connect to it.
  return Map(desired, {STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
                       STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
                       STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK, SC_MANAGER_ALL_ACCESS}) |
         SC_MANAGER_CONNECT;
}

// Nothing is added here: a desired access of 0 maps to 0.
DWORD ServiceAccess(DWORD desired) {
  return Map(desired, {STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                           SERVICE_ENUMERATE_DEPENDENTS,
                       STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG,
                       STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                           SERVICE_USER_DEFINED_CONTROL,
                       SERVICE_ALL_ACCESS});
}

SC_HANDLE InsertScHandle(ScHandle handle) {
  auto& table = Table();
  std::lock_guard guard(table.lock);
  const std::uintptr_t value = table.next;
  table.next += 4;
  table.handles.emplace(value, std::move(handle));
  return reinterpret_cast<SC_HANDLE>(value);
}

std::optional<ScHandle> LookupManager(SC_HANDLE handle) { return Lookup(handle, false); }
std::optional<ScHandle> LookupService(SC_HANDLE handle) { return Lookup(handle, true); }

std::optional<ScHandle> RemoveScHandle(SC_HANDLE handle) {
  auto& table = Table();
  std::lock_guard guard(table.lock);
  const auto it = table.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  // The entry is moved out before erasing, so the caller still gets its name and rights.
  ScHandle removed = std::move(it->second);
  table.handles.erase(it);
  return removed;
}

}  // namespace plat::svc
