/*
 * Starts or stops the service named by kControlledService. When the module service host is in use,
 * the request goes to its manager with a 30 s time-out and only that answer counts. Otherwise the
 * service control manager is opened, the service is opened with only the rights the request needs,
 * and the start or stop is issued. WaitWhilePending then polls until the service leaves its
 * pending state or kPendingLimit has passed. A failure to open the manager or the service is
 * logged at level 4 with the system's error text.
 */
#include "ptxapi/module/service_control.h"

#include "shared/logging/logging.h"
#include "shared/util/wexa_host.h"

#include <comdef.h>
#include <win32/services/service_handle.h>
#include <winsvc.h>

namespace {

constexpr WCHAR kControlledService[] = u"HvPTXSvc";
constexpr WCHAR kControlLog[] = u"servicecontrol";
constexpr WCHAR kControlFunction[] = u"CServiceControl::Start_ShutDown_Service";
constexpr DWORD kWexaTimeout = 30000;  // ms
constexpr DWORD kPollInterval = 1000;  // ms

using plat::ServiceHandle;

// The system's text of a Win32 error.
std::u16string ErrorText(DWORD error) { return _com_error(HRESULT_FROM_WIN32(error)).ErrorMessage(); }

// Through the module service host's manager: whether it answered 0. Logs nothing.
bool ControlInWexaHost(BOOL start) {
  CServiceManagerDll host;  // releases the manager, then frees the library
  if (LoadWexaApi(host) != ERROR_SUCCESS || host.Manager() == nullptr) return false;
  // Only an answer of 0 from the host manager's StartService or StopService counts as success; any
  // other value gives false, and nothing is logged.
  const LONG result = start ? host.Manager()->StartService(kControlledService, kWexaTimeout)
                            : host.Manager()->StopService(kControlledService, kWexaTimeout);
  return result == 0;
}

// Polls once a second while the service's state is `pending`, for at most the limit of
// the platform's clock: the last state read (0 when the first query failed), or
// `pending` when the limit was reached.
DWORD WaitWhilePending(SC_HANDLE service, DWORD pending) {
  // The 64-bit tick count keeps the elapsed-time check free of 32-bit wrap. For example, with
  // begin at 1000 and a limit of 30000, the loop ends at the first poll at or after tick 31000,
  // even if the service is still pending.
  const ULONGLONG begin = GetTickCount64();
  DWORD state = 0;
  for (;;) {
    // The sleep comes before the first query, so every start or stop that reaches this wait takes
    // at least one second.
    Sleep(kPollInterval);
    SERVICE_STATUS status{};
    // A failed query returns the state from the previous round, or 0 when the first query failed;
    // the callers treat 0 as neither running nor stopped.
    if (!QueryServiceStatus(service, &status)) return state;
    state = status.dwCurrentState;
    if (state != pending || GetTickCount64() - begin >= CServiceControl::kPendingLimit) return state;
  }
}

bool StartUnderManager(SC_HANDLE service) {
  ETW_LOG(1, kControlLog, kControlFunction, u"Start Firewall service...");
  // A start refused because the service already runs counts as success, with no wait; any other
  // refusal gives false and is not logged.
  if (!StartServiceW(service, 0, nullptr)) return GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
  const DWORD state = WaitWhilePending(service, SERVICE_START_PENDING);
  if (state == SERVICE_RUNNING) return true;
  // Only a service still pending at the limit is logged; one that moved to another state, such as
  // stopped, gives false silently.
  if (state == SERVICE_START_PENDING) ETW_LOG(4, kControlLog, kControlFunction, u"Firewall service failed to start");
  return false;
}

bool StopUnderManager(SC_HANDLE service) {
  ETW_LOG(1, kControlLog, kControlFunction, u"Stop Firewall service...");
  SERVICE_STATUS status{};
  // A refused stop, for example of a service that does not run, gives false without a log line.
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return false;
  if (WaitWhilePending(service, SERVICE_STOP_PENDING) == SERVICE_STOPPED) {
    ETW_LOG(1, kControlLog, kControlFunction, u"Firewall service stopped");
    return true;
  }
  ETW_LOG(4, kControlLog, kControlFunction, u"Firewall service failed to stop");
  return false;
}

}  // namespace

bool CServiceControl::Start_ShutDown_Service(void*, BOOL start) {
  // When the host is enabled, the service control manager is never tried, even if the host's API
  // cannot be loaded.
  if (IsWexaHostEnabled()) return ControlInWexaHost(start);

  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    const DWORD error = GetLastError();
    ETW_LOG(4, kControlLog, kControlFunction, u"Failed to open SCM: 0x%x, %s", error, ErrorText(error).c_str());
    return false;
  }
  // SERVICE_QUERY_STATUS is added to the one action's right because WaitWhilePending queries the
  // status after the start or stop.
  const DWORD rights = (start ? SERVICE_START : SERVICE_STOP) | SERVICE_QUERY_STATUS;
  const ServiceHandle service(OpenServiceW(manager.get(), kControlledService, rights));
  if (!service) {
    const DWORD error = GetLastError();
    ETW_LOG(4, kControlLog, kControlFunction, u"Failed to open service %s: 0x%x, %s", kControlledService, error,
            ErrorText(error).c_str());
    return false;
  }
  return start ? StartUnderManager(service.get()) : StopUnderManager(service.get());
}
