// The handles of the service control manager that this process holds: one on the
// manager, or one on a named service, each with the rights it was opened with.
#pragma once

#include <winsvc.h>

#include <optional>
#include <string>

namespace plat::svc {

struct ScHandle {
  bool isService = false;
  std::u16string name;  // the service as recorded
  DWORD access = 0;     // rights granted, generic rights mapped
};

// Generic rights mapped to the manager's or a service's own rights.
DWORD ManagerAccess(DWORD desired);
DWORD ServiceAccess(DWORD desired);

SC_HANDLE InsertScHandle(ScHandle handle);
// The entry of a handle; nothing (ERROR_INVALID_HANDLE set) for an unknown handle or one
// of the other kind.
std::optional<ScHandle> LookupManager(SC_HANDLE handle);
std::optional<ScHandle> LookupService(SC_HANDLE handle);
// Removes a handle; nothing (ERROR_INVALID_HANDLE set) for an unknown one.
std::optional<ScHandle> RemoveScHandle(SC_HANDLE handle);

}  // namespace plat::svc
