// Opening the manager, creating, opening, closing and deleting services.
#include <win32/kernel/lasterror.h>
#include <win32/system/sysinfo.h>
#include <winerror.h>

#include "services/service_api.h"
#include "services/service_checks.h"
#include "services/service_security.h"

#include <algorithm>

using namespace plat::svc;

namespace {

// A null or empty name means this machine. Two leading backslashes are stripped, so "\\." and "."
// both match, as does the computer name in any case.
bool IsThisMachine(LPCWSTR machineName) {
  if (machineName == nullptr || *machineName == u'\0') return true;
  std::u16string_view name(machineName);
  if (name.substr(0, 2) == u"\\\\") name.remove_prefix(2);
  WCHAR computer[MAX_PATH];
  DWORD size = MAX_PATH;
  // On success GetComputerNameW sets size to the name's length, which bounds the view compared.
  return name == u"." || (GetComputerNameW(computer, &size) && plat::EqualsNoCase(name, {computer, size}));
}

// The next free tag in a load-order group.
DWORD NextTag(std::u16string_view group) {
  // The tag is the highest tag in the same group, compared without case, plus one. Example: a
  // group holding tags 1 and 3 gives 4; a group with no services gives 1.
  DWORD tag = 0;
  for (const auto& other : ReadAllConfigs())
    if (plat::EqualsNoCase(other.group, group)) tag = std::max(tag, other.tag);
  return tag + 1;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
  // Only the local machine is served; any other name fails as an unreachable server.
  if (!IsThisMachine(machineName)) return plat::FailWith<SC_HANDLE>(RPC_S_SERVER_UNAVAILABLE);
  if (databaseName != nullptr && !plat::EqualsNoCase(databaseName, SERVICES_ACTIVE_DATABASEW))
    return plat::FailWith<SC_HANDLE>(ERROR_DATABASE_DOES_NOT_EXIST);
  const auto granted = GrantedManagerAccess(desiredAccess);
  if (!granted) return plat::FailWith<SC_HANDLE>(ERROR_ACCESS_DENIED);
  // A manager handle carries no service name.
  return InsertScHandle({false, {}, *granted});
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR /*password: no accounts here*/) {
  if (!ManagerOf(manager, SC_MANAGER_CREATE_SERVICE)) return nullptr;
  if (!IsValidServiceName(serviceName)) return plat::FailWith<SC_HANDLE>(ERROR_INVALID_NAME);
  ServiceConfig config;
  config.name = serviceName;
  // A null or empty display name falls back to the service name.
  config.displayName = displayName != nullptr && *displayName != u'\0' ? displayName : serviceName;
  config.type = serviceType;
  config.start = startType;
  config.errorControl = errorControl;
  config.imagePath = binaryPathName != nullptr ? binaryPathName : u"";
  config.group = loadOrderGroup != nullptr ? loadOrderGroup : u"";
  config.dependencies = MultiTexts(dependencies);
  config.objectName = serviceStartName != nullptr ? serviceStartName : u"";
  // A Win32 service created without an account runs as LocalSystem.
  if (config.objectName.empty() && (serviceType & SERVICE_WIN32) != 0) config.objectName = u"LocalSystem";
  // Asking for a tag makes sense only within a load-order group.
  if (tagId != nullptr && config.group.empty()) return plat::FailWith<SC_HANDLE>(ERROR_INVALID_PARAMETER);

  // A service marked for deletion whose last holder is gone is removed first, so its name can be
  // used again.
  RemoveIfDoomed(config.name);
  DWORD error = ERROR_SUCCESS;
  {
    Transaction transaction;  // one creator at a time
    if (!transaction.Locked()) return plat::FailWith<SC_HANDLE>(ERROR_CANTWRITE);
    // The existence check and the write happen under the same lock, so two creators of one name
    // cannot both pass the check. A name still marked for deletion reports that, rather than
    // ERROR_SERVICE_EXISTS.
    if (const auto existing = ReadConfig(config.name))
      return plat::FailWith<SC_HANDLE>(existing->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    error = CheckConfig(config);
    // The tag is assigned, and written to the caller, only after the configuration has passed its
    // checks.
    if (error == ERROR_SUCCESS && tagId != nullptr) config.tag = *tagId = NextTag(config.group);
    if (error == ERROR_SUCCESS) error = static_cast<DWORD>(WriteConfig(config, true));
  }
  // The lock is released before the new service is opened.
  if (error != ERROR_SUCCESS) return plat::FailWith<SC_HANDLE>(error);
  return OpenServiceHandle(config, desiredAccess);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  // Opening a service needs the connect right on the manager handle, which ManagerAccess always
  // grants.
  if (!ManagerOf(manager, SC_MANAGER_CONNECT)) return nullptr;
  if (!IsValidServiceName(serviceName)) return plat::FailWith<SC_HANDLE>(ERROR_INVALID_NAME);
  RemoveIfDoomed(serviceName);  // its last holder may have ended without closing
  const auto config = ReadConfig(serviceName);
  if (!config) return plat::FailWith<SC_HANDLE>(ERROR_SERVICE_DOES_NOT_EXIST);
  return OpenServiceHandle(*config, desiredAccess);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  const auto closed = RemoveScHandle(handle);
  if (!closed) return FALSE;
  // Only service handles count toward a service's openers; a manager handle is just dropped.
  if (!closed->isService) return TRUE;
  {
    Transaction transaction;
    auto& table = transaction.Table();
    if (const auto it = table.find(closed->name); it != table.end()) {
      auto& openers = it->second.openers;
      // This process's handle count goes down by one, and at zero its opener entry is removed, so
      // the service no longer counts this process as a holder.
      if (const auto mine = openers.find(plat::ThisProcess().id); mine != openers.end() && --mine->second.handles == 0)
        openers.erase(mine);
      // Committed only when the service has a runtime record. When the lock was not taken, the
      // table is empty, so nothing is found or written.
      transaction.Commit();
    }
  }
  // Closing may have released the last handle of a service marked for deletion.
  RemoveIfDoomed(closed->name);
  return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  std::u16string name;
  {
    Transaction transaction;  // against writers that would clear the mark
    if (!transaction.Locked()) return plat::FailWith(ERROR_CANTWRITE);
    // The handle and its DELETE right are checked inside the lock, so the mark read is the one in
    // force.
    const auto config = ServiceOf(service, DELETE);
    if (!config) return FALSE;
    if (config->markedForDelete) return plat::FailWith(ERROR_SERVICE_MARKED_FOR_DELETE);
    // Deletion is only recorded as DeleteFlag 1 in the service's key; the service is removed
    // later, by RemoveIfDoomed, once it is stopped and unheld.
    if (const LONG error = WriteNumberValue(config->name, u"DeleteFlag", 1); error != ERROR_SUCCESS) return plat::FailWith(error);
    name = config->name;
  }
  // Called after the lock is released, and may remove the service at once when nothing holds it.
  RemoveIfDoomed(name);
  return TRUE;
}
