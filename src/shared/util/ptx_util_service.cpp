/*
 * Finds out whether the firewall service runs and reaches its COM object. Every state question
 * first checks whether the module service host is enabled. If it is, the host library's service
 * manager is asked; otherwise the service control manager is opened for reading and the service's
 * status is queried. The interface getters share one template that, unless forced, checks the
 * running state, creates the service object and asks it for the wanted interface. The settings,
 * cache and test wrappers each open a COM scope, take an interface and make one call, and the
 * interface is released before the scope ends.
 */
#include "shared/base/init_com.h"
#include "shared/util/ptx_util.h"
#include "shared/util/wexa_host.h"

#include <atlbase.h>
#include <win32/services/service_handle.h>
#include <winsvc.h>

#include <optional>

namespace {

constexpr WCHAR kServiceName[] = u"HvPTXSvc";

using plat::ServiceHandle;

// Start pending counts as running, so callers can reach the object while the service is still
// starting.
bool IsRunningState(DWORD state) { return state == SERVICE_START_PENDING || state == SERVICE_RUNNING; }

// The module service host's state of the service: its query's result beside the state
// it left (0 when it set none); nothing when the host's service manager cannot be had.
struct WexaState {
  LONG queried = 0;
  DWORD state = 0;
};
// A CServiceManagerDll is built and destroyed on each call, so each state question takes a
// reference to the host library and gives it back.
std::optional<WexaState> QueryWexaHost() {
  CServiceManagerDll host;
  if (LoadWexaApi(host) != ERROR_SUCCESS || host.Manager() == nullptr) return std::nullopt;
  WexaState answer;
  // The host writes the state through the pointer; the query's own result is kept apart in
  // queried.
  answer.queried = host.Manager()->QueryServiceState(kServiceName, &answer.state);
  return answer;
}

// The module service host's answer: false when its service manager cannot be had or
// the query fails.
bool RunsInWexaHost() {
  const auto answer = QueryWexaHost();
  // Both a zero query result and a running state are required: a failed query that left a running
  // state behind still gives false.
  return answer && answer->queried == 0 && IsRunningState(answer->state);
}

// The service control manager's state of the service: 0 when it or the service cannot be
// opened or the status cannot be read.
DWORD ServiceControlManagerState() {
  // ServiceHandle closes each handle on return; GENERIC_READ is enough for QueryServiceStatus.
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
  if (!manager) return 0;
  const ServiceHandle service(OpenServiceW(manager.get(), kServiceName, GENERIC_READ));
  if (!service) return 0;
  SERVICE_STATUS status{};
  return QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
}

bool RunsInServiceControlManager() { return IsRunningState(ServiceControlManagerState()); }

// The service object asked for `I`; see CPTXUtil::GetPTXService.
template <class I>
HRESULT GetServiceInterface(I** result, BOOL force) {
  // The out pointer is cleared right after the null check, so a failure never leaves a stale value
  // behind.
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  // Without force, a stopped service gives CO_E_SERVER_EXEC_FAILURE before CoCreateInstance is
  // called.
  if (!force && !CPTXUtil::IsFirewallServiceRunning()) return CO_E_SERVER_EXEC_FAILURE;
  ATL::CComPtr<IPTXService> service;
  // The object is always created as IPTXService and then queried for I. The CComPtr releases its
  // own reference, leaving the caller only the one that QueryInterface added.
  const HRESULT hr = service.CoCreateInstance(CLSID_PTXService, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  return service->QueryInterface(__uuidof(I), reinterpret_cast<void**>(result));
}

}  // namespace

DWORD GetFirewallServiceState() {
  // With the host enabled, a host that cannot be had gives 0, the same value as an unreadable
  // service-control-manager state.
  if (!IsWexaHostEnabled()) return ServiceControlManagerState();
  const auto answer = QueryWexaHost();
  return answer ? answer->state : 0;
}

bool CPTXUtil::IsFirewallServiceRunning() {
  return IsWexaHostEnabled() ? RunsInWexaHost() : RunsInServiceControlManager();
}

bool CPTXUtil::IsFirewallServiceRunningOrUnknown() {
  if (IsWexaHostEnabled()) {
    const auto answer = QueryWexaHost();
    // An unknown state counts as running. Start pending (2) gives false here, unlike in
    // IsFirewallServiceRunning.
    return !answer || answer->state == SERVICE_RUNNING;
  }
  const DWORD state = ServiceControlManagerState();
  // 0 is the "cannot be read" value of ServiceControlManagerState, so failures to ask count as
  // running.
  return state == 0 || state == SERVICE_RUNNING;
}

HRESULT CPTXUtil::GetPTXService(IPTXService** service, BOOL force) { return GetServiceInterface(service, force); }

HRESULT CPTXUtil::GetPTXService2(IPTXService2** service, BOOL force) { return GetServiceInterface(service, force); }

HRESULT CPTXUtil::GetPTXService4(IPTXService4** service, BOOL force) { return GetServiceInterface(service, force); }

HRESULT CPTXUtil::GetPTXService7(IPTXService7** service, BOOL force) { return GetServiceInterface(service, force); }

HRESULT CPTXUtil::ReadSettingsFromService(LONG type, BSTR* xml) {
  CInitCom com;  // outlives every interface below
  ATL::CComPtr<IPTXService2> service2;
  HRESULT hr = GetPTXService2(&service2, FALSE);
  if (SUCCEEDED(hr)) return service2->GetSettings(type, xml);
  // Only the runtime settings (type 0) fall back to IPTXService; other types return the
  // IPTXService2 failure.
  if (type != 0) return hr;
  ATL::CComPtr<IPTXService> service;
  hr = GetPTXService(&service, FALSE);
  return SUCCEEDED(hr) ? service->GetSettingsXml(xml) : hr;
}

HRESULT CPTXUtil::SaveSettingsToService(LONG type, BSTR xml, LONG flags) {
  CInitCom com;
  ATL::CComPtr<IPTXService2> service2;
  const HRESULT hr = GetPTXService2(&service2, FALSE);
  if (SUCCEEDED(hr)) return service2->SetSettings(type, xml, flags);
  if (type == 0) {
    ATL::CComPtr<IPTXService> service;
    if (SUCCEEDED(GetPTXService(&service, FALSE))) service->SetSettingsXml(xml, flags);
  }
  return hr;
}

HRESULT CPTXUtil::GetApplicationInfoFromService(LPCWSTR path, BOOL withIcon, VARIANT* info) {
  CInitCom com;
  ATL::CComPtr<IPTXService4> service;
  const HRESULT hr = GetPTXService4(&service, TRUE);
  if (FAILED(hr)) return hr;
  // The method takes a BSTR, so the path is copied into a CComBSTR, which frees it when the scope
  // ends.
  ATL::CComBSTR text(path);
  return service->GetApplicationInfo(text, withIcon, info);
}

HRESULT CPTXUtil::EmptyQXCache() {
  CInitCom com;
  ATL::CComPtr<IPTXService4> service;
  const HRESULT hr = GetPTXService4(&service, FALSE);
  return SUCCEEDED(hr) ? service->EmptyQXCache() : hr;
}

HRESULT CPTXUtil::GetServiceTestInterface(IPTXServiceUT** harness) {
  CInitCom com;
  ATL::CComPtr<IPTXService4> service;
  const HRESULT hr = GetPTXService4(&service, FALSE);
  // The harness reference passes to the caller, while the IPTXService4 pointer is released here.
  return SUCCEEDED(hr) ? service->GetTestInterface(harness) : hr;
}
