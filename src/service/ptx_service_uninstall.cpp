/*
 * Removes the firewall service from the control manager and cleans up the registry.
 * UninstallService opens the service and has RemoveService disable it, stop it, wait for it and
 * delete it; then it deletes the Safe Mode entry and empties the host's registration value. A null
 * record marks a full uninstallation. That also writes the uninstalling state, reads the recorded
 * firewall state, deletes the product's key and calls RestoreMachine.
 */
#include "service/ptx_service_install.h"

#include "firecore/os_firewall.h"
#include "service/ptx_service_registry.h"
#include "shared/logging/logging.h"
#include "shared/os/os_queries.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/ptx_registry.h"
#include "shared/registry/registry_value.h"

namespace {

constexpr WCHAR kFunction[] = u"CPTXModule::UninstallService";
constexpr WCHAR kBehaviourBlockingKey[] = u"SOFTWARE\\Halvex\\Karvell\\QvCore\\On Access Scanner\\BehaviourBlocking";
constexpr WCHAR kBehaviourBlockingValue[] = u"disableBOP4HIPS";
constexpr DWORD kUninstallingState = 9;
constexpr int kStopPolls = 300;
constexpr DWORD kPollPause = 100;  // ms
constexpr DWORD kWindows2000 = 500;
constexpr DWORD kVistaVersion = 600;

DWORD StateOf(SC_HANDLE service) {
  SERVICE_STATUS status{};
  // A failed query yields 0, which matches no service state constant, so the service is then
  // treated as neither stopped nor stopping and is asked to stop.
  return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Disables the service, asks it to stop (a full uninstallation first tells the engine),
// waits up to 30 s and deletes it.
void RemoveService(SC_HANDLE service, PTX_SERVICE_RUN_STATE* wasRunning) {
  const DWORD state = StateOf(service);
  // Only a record passed in is marked; a failed query leaves it at the 0 set by UninstallService.
  if (wasRunning != nullptr && state == SERVICE_RUNNING) wasRunning->dwWasRunning = 1;

  ETW_LOG(3, kPtxInstallLogFile, kFunction, u"Disable service before trying to stop it");
  if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr))
    ETW_LOG(2, kPtxInstallLogFile, kFunction, u"Can't disable service, error=%u", GetLastError());

  // The engine reads it while it stops and then removes its policies from the core.
  if (wasRunning == nullptr) WritePTXState(kUninstallingState);

  if (state != SERVICE_STOPPED && state != SERVICE_STOP_PENDING) {
    ETW_LOG(3, kPtxInstallLogFile, kFunction, u"Service's current state is %d, trying to stop it", state);
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
  }
  // 300 polls 100 ms apart allow about 30 s; the service is deleted whether or not it stopped, and
  // DeleteService only marks it for removal until it stops and its handles are closed.
  for (int poll = 0; poll < kStopPolls; ++poll) {
    if (StateOf(service) == SERVICE_STOPPED) {
      ETW_LOG(3, kPtxInstallLogFile, kFunction, u"Service has been stopped");
      break;
    }
    Sleep(kPollPause);
  }
  if (DeleteService(service))
    ETW_LOG(3, kPtxInstallLogFile, kFunction, u"Service was deleted from SCM successfully");
  else
    ETW_LOG(4, kPtxInstallLogFile, kFunction, u"Failed to delete service %s: %d", kPtxServiceName, GetLastError());
}

// "SP2FW" as recorded at installation: whether the operating system's firewall was on
// (1 when nothing was recorded).
DWORD RecordedWindowsFirewallState() {
  // Defaults to 1, as does a value of the wrong type or size, so a missing record turns the
  // operating system's firewall back on.
  DWORD value = 1;
  DWORD type = REG_DWORD;
  DWORD size = sizeof(value);
  if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, u"SP2FW", &type, &value, &size, 0) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value))
    value = 1;
  return value;
}

// Gives the operating system's firewall back its recorded state (Windows XP and Vista)
// and removes the behaviour-blocking exception.
void RestoreMachine(DWORD windowsFirewall) {
  const DWORD version = GetOsVersionNumber();
  // Only versions above 500 and up to 600 qualify: 501 and 600 do, 601 and later do not.
  if (version > kWindows2000 && version <= kVistaVersion) {
    EnableWindowsFirewall(windowsFirewall != 0 ? TRUE : FALSE);
    HKEY product = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPtxProductKey, 0, KEY_SET_VALUE, &product) == ERROR_SUCCESS) {
      RegDeleteValueW(product, u"SP2FW");
      RegCloseKey(product);
    }
  }
  ETW_LOG(3, kPtxInstallLogFile, kFunction, u"Removing disableBOP4HIPS");
  HKEY key = nullptr;
  LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBehaviourBlockingKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
  if (status == ERROR_SUCCESS) {
    status = RegDeleteValueW(key, kBehaviourBlockingValue);
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS)
    ETW_LOG(4, kPtxInstallLogFile, kFunction, u"Error removing registry key: %s, value: %s, error=%d",
            kBehaviourBlockingKey, kBehaviourBlockingValue, status);
}

}  // namespace

HRESULT CPTXServiceInstaller::UninstallService(PTX_SERVICE_RUN_STATE* wasRunning) {
  const bool full = wasRunning == nullptr;
  if (wasRunning != nullptr) wasRunning->dwWasRunning = 0;

  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_WRITE));
  if (!manager) ETW_LOG(4, kPtxInstallLogFile, kFunction, u"Failed to open SCM: %d", GetLastError());
  ServiceHandle service;
  if (manager) {
    service.reset(OpenServiceW(manager.get(), kPtxServiceName, SERVICE_ALL_ACCESS));
    if (!service)
      ETW_LOG(4, kPtxInstallLogFile, kFunction, u"Failed to open service %s: %d", kPtxServiceName, GetLastError());
  }
  // Without a manager or a service the removal is skipped, but the registry cleanup below still
  // runs.
  if (service) RemoveService(service.get(), wasRunning);
  service.reset();

  if (const DWORD deleted = DeleteSafeBootEntry(); deleted != ERROR_SUCCESS)
    ETW_LOG(4, kPtxInstallLogFile, kFunction, u"Failed to delete safe mode with networking: %d", deleted);

  // Read before the product's key goes, which holds it.
  const DWORD windowsFirewall = full ? RecordedWindowsFirewallState() : 1;
  // SHDeleteKeyW removes the key with all its subkeys.
  if (full) SHDeleteKeyW(HKEY_LOCAL_MACHINE, kPtxProductKey);
  manager.reset();

  // Empty text, by the registration value's rule, names no subsystem class.
  const DWORD unregistered = SetHostRegistration(u"");
  if (unregistered != ERROR_SUCCESS)
    ETW_LOG(4, kPtxInstallLogFile, kFunction, u"Failed to set registry to register into hvsvchost: %d", unregistered);

  if (full) RestoreMachine(windowsFirewall);
  // HRESULT_FROM_WIN32 maps ERROR_SUCCESS to S_OK, so only this last step decides the result.
  return HRESULT_FROM_WIN32(unregistered);
}
