/*
 * Stands the firewall down in two steps: the pre-scan is signalled through its named event until
 * the event can no longer be opened, then the firewall service is stopped, through the Wexa host
 * when it is enabled, else through the service control manager.
 */
#include "providers/product/stand_down.h"

#include "providers/product/product_log.h"
#include "shared/util/wexa_host.h"

#include <win32/services/service_handle.h>
#include <winsvc.h>

namespace providers {
namespace {

constexpr WCHAR kStandDownFunction[] = u"CPtxpHvApplicationInfoImpl::PrepareReduceRestartUpdatesInstall";
// 300 attempts 1 s apart bound the pre-scan wait to about 300 s; 300 polls 100 ms apart bound the
// service wait to about 30 s.
constexpr int kPrescanAttempts = 300;
constexpr DWORD kPrescanPause = 1000;
constexpr DWORD kHostStopTimeout = 30000;
constexpr int kStopPolls = 300;
constexpr DWORD kStopPollPause = 100;

// A Win32 answer as an HRESULT: 0 and negative values as they are, a positive code as
// 0x8007xxxx.
HRESULT AsHresult(LONG code) { return code <= 0 ? static_cast<HRESULT>(code) : HRESULT_FROM_WIN32(code); }

void StopPrescan() {
  for (int attempt = 0; attempt < kPrescanAttempts; ++attempt) {
    // The event is reopened on each attempt; a failed open ends the wait, and after the last
    // attempt the function returns even if the event is still there.
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kStopPrescanEvent);
    if (event == nullptr) {
      ETW_LOG(3, kProductLog, kStandDownFunction, u"Prescan is NOT running.");
      return;
    }
    ETW_LOG(3, kProductLog, kStandDownFunction, u"Prescan is running, set the event to stop it.");
    SetEvent(event);
    Sleep(kPrescanPause);
    // Closed only after the pause, so the event stays held while the pre-scan reacts.
    CloseHandle(event);
  }
}

HRESULT StopThroughWexaHost() {
  CServiceManagerDll host;
  const DWORD loaded = LoadWexaApi(host);
  // A loader error such as 2 becomes 0x80070002 through AsHresult.
  if (loaded != ERROR_SUCCESS) return AsHresult(static_cast<LONG>(loaded));
  const LONG stopped = host.Manager()->StopService(kFirewallServiceName, kHostStopTimeout);
  host.Release();
  return AsHresult(stopped);
}

DWORD ServiceState(SC_HANDLE service) {
  SERVICE_STATUS status{};
  // 0 when the query fails; no service state is 0, so it counts as neither stopped nor stop
  // pending.
  return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

HRESULT StopThroughServiceManager() {
  const plat::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_WRITE));
  if (!manager) {
    const DWORD error = GetLastError();
    ETW_LOG(4, kProductLog, kStandDownFunction, u"Failed to open SCM: %d", error);
    return AsHresult(static_cast<LONG>(error));
  }
  const plat::ServiceHandle service(OpenServiceW(manager.get(), kFirewallServiceName, SERVICE_ALL_ACCESS));
  if (!service) {
    const DWORD error = GetLastError();
    ETW_LOG(4, kProductLog, kStandDownFunction, u"Failed to open firewall service, error: %d", error);
    return AsHresult(static_cast<LONG>(error));
  }
  const DWORD state = ServiceState(service.get());
  if (state != SERVICE_STOPPED && state != SERVICE_STOP_PENDING) {
    ETW_LOG(3, kProductLog, kStandDownFunction, u"Service's current state is %d, trying to stop it", state);
    SERVICE_STATUS status{};
    // The control's result is not checked; the poll below decides.
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  }
  for (int poll = 0; poll < kStopPolls; ++poll) {
    if (ServiceState(service.get()) == SERVICE_STOPPED) {
      ETW_LOG(3, kProductLog, kStandDownFunction, u"Service has been stopped");
      break;
    }
    Sleep(kStopPollPause);
  }
  // Also reached after all polls pass without a stopped state.
  return S_OK;
}

}  // namespace

HRESULT PrepareReduceRestartUpdatesInstall() {
  ETW_LOG(3, kProductLog, kStandDownFunction, u"Entering PrepareReduceRestartUpdatesInstall, trying to stop firewall service");
  StopPrescan();
  return IsWexaHostEnabled() ? StopThroughWexaHost() : StopThroughServiceManager();
}

}  // namespace providers
