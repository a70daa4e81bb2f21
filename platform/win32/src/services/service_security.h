// Who calls the service control manager, and what the manager and a service let that
// caller do: the home system's default security of the manager and of a service (no
// service here is given another).
//   the manager: every right for SYSTEM and administrators; connect, enumerate, query
//     the lock status and read its security for everyone else;
//   a service: every right for SYSTEM and administrators; query its configuration and
//     status, interrogate it, enumerate its dependents, send it user-defined controls
//     and read its security for interactive users (no start, stop, pause, change or
//     delete).
// The caller is SYSTEM when its process hosts services (session 0), an administrator
// when its token holds BUILTIN\Administrators enabled (the machine record's
// "administrators"), else an interactive user.
#pragma once

#include <winsvc.h>

#include <optional>

namespace plat::svc {

// The rights a new handle gets for `desired` (generic rights mapped; MAXIMUM_ALLOWED:
// every right the caller may have); nothing when the caller may not have them all
// (ERROR_ACCESS_DENIED at home).
std::optional<DWORD> GrantedManagerAccess(DWORD desired);
std::optional<DWORD> GrantedServiceAccess(DWORD desired);

}  // namespace plat::svc
