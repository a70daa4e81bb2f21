/*
 * Decides the rights a new manager or service handle gets: Granted uses every right when the
 * caller runs in the service session or has administrators enabled, else a fixed user set, and
 * trims a MAXIMUM_ALLOWED request to that set but refuses any other request that asks beyond it.
 */
#include "services/service_security.h"

#include <win32/system/sessions.h>
#include <winerror.h>

#include "security/process_groups.h"
#include "services/service_handles.h"

namespace plat::svc {
namespace {

constexpr DWORD kServiceSession = 0;

constexpr DWORD kUserManagerRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
constexpr DWORD kUserServiceRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;

// SYSTEM (a host of services) or an administrator: every right there is.
bool Privileged() {
  // Starts at 1 so that a failed session lookup never counts as the service session.
  DWORD session = 1;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == kServiceSession) return true;
  return detail::AdministratorsEnabled();
}

std::optional<DWORD> Granted(DWORD desired, DWORD mapped, DWORD all, DWORD userRights) {
  const DWORD allowed = Privileged() ? all : userRights;
  // A user asking MAXIMUM_ALLOWED gets only the mapped rights inside the user set, never a
  // refusal.
  if ((desired & MAXIMUM_ALLOWED) != 0) return mapped & allowed;
  if ((mapped & ~allowed) != 0) return std::nullopt;
  return mapped;
}

}  // namespace

std::optional<DWORD> GrantedManagerAccess(DWORD desired) {
  return Granted(desired, ManagerAccess(desired), SC_MANAGER_ALL_ACCESS, kUserManagerRights);
}

std::optional<DWORD> GrantedServiceAccess(DWORD desired) {
  return Granted(desired, ServiceAccess(desired), SERVICE_ALL_ACCESS, kUserServiceRights);
}

}  // namespace plat::svc
