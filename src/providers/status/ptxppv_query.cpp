// The status query: whether the firewall is off or its service down, and whether that is
// a real and lasting problem to report.
#include "providers/status/protection_problem.h"
#include "providers/status/ptxppv_impl.h"
#include "providers/status/qv_core_installing.h"

#include "idl/ptx_api.h"
#include "shared/logging/logging.h"
#include "shared/os/os_queries.h"
#include "shared/registry/registry_value.h"
#include "shared/settings/ptx_settings.h"
#include "shared/util/api_helper.h"
#include "shared/util/ptx_util.h"

#include <atlbase.h>
#include <comdef.h>
#include <winsvc.h>

namespace providers {
namespace {

constexpr char16_t kQueryFunction[] = u"CHvPTXPPvImpl::QueryProtectionStatus";

// COM joined (apartment-threaded) for the scope; left only when joined here.
class ApartmentScope {
 public:
  ApartmentScope() : m_joined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ApartmentScope() {
    if (m_joined) CoUninitialize();
  }
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;

 private:
  bool m_joined;
};

// An OEM setting, `fallback` when it cannot be read (logged) or is 0.
LONG OemValue(LONG propertyId, LONG fallback) {
  LONG value = fallback;
  LONG result = 0;
  const HRESULT hr = CAPIHelper::GetOEMInt(propertyId, &value, &result);
  if (HvApiCallFailed(hr, result)) {
    ETW_LOG(4, kProviderLog, kQueryFunction, u"PTXP API failed to get OEM config : error=0x%x[%s], hverror=%d", hr,
            _com_error(hr).ErrorMessage(), result);
  }
  return value;
}

bool Suppressed(LONG oemValue) { return (oemValue & 0xFF) == kOemProblemNotReported; }

bool ConfigurationUpdateRuns() {
  DWORD marker = 0;
  DWORD size = sizeof(marker);
  DWORD type = 0;
  return ReadRegistryValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", u"CfgUpdate", &type, &marker, &size, 0) ==
         ERROR_SUCCESS;
}

// Whether the application object started the firewall (and its service) on the spot.
bool StartedOnTheSpot() {
  ATL::CComPtr<IHvApp2> app;
  HRESULT hr = app.CoCreateInstance(CLSID_HvPersonalFirewallApp, nullptr, CLSCTX_ALL);
  ETW_LOG(3, kProviderLog, kQueryFunction, u"Trying to create object of HvPersonalFirewallApp, result = 0x%x", hr);
  if (FAILED(hr) || app == nullptr) return false;
  LONG result = 0;
  hr = app->Enable(1, &result);
  if (!HvApiCallFailed(hr, result)) {
    ETW_LOG(3, kProviderLog, kQueryFunction, u"Firewall service was started, we will not report protection problem");
    return true;
  }
  ETW_LOG(4, kProviderLog, kQueryFunction, u"Failed to start Firewall service, hr = 0x%x, result = %d", hr, result);
  return false;
}

}  // namespace

HRESULT CHvPTXPPvImpl::QueryProtectionStatus(LPCWSTR protectionTypeId, DWORD* problems, DWORD* count) {
  if (count == nullptr) return E_INVALIDARG;
  LONG code = 0;
  bool reported = false;
  if (protectionTypeId == nullptr || problems == nullptr || *count == 0) {
    code = ERROR_INVALID_PARAMETER;
  } else if (!IsFirewallProtectionType(protectionTypeId)) {
    code = ERROR_NOT_SUPPORTED;
  } else {
    const ApartmentScope apartment;
    code = Examine(problems, reported);
  }
  *count = reported ? 1 : 0;
  ETW_LOG(3, kProviderLog, kQueryFunction, u"Problem reported to Vesc: %d", *count);
  return HResultFromProductCode(code);
}

LONG CHvPTXPPvImpl::Examine(DWORD* problems, bool& reported) {
  // Safe mode with networking (2) reports as usual.
  if (GetSystemMetrics(SM_CLEANBOOT) == 1 || IsWindowsShuttingDown()) {
    ETW_LOG(3, kProviderLog, kQueryFunction, u"PTX won't report problem because of safe mode or system is shuting down.");
    return 0;
  }
  BOOL enabled = TRUE;
  LONG result = 0;
  const HRESULT hr = CAPIHelper::IsFirewallEnabled(&enabled, &result);
  if (!HvApiCallFailed(hr, result)) {
    if (enabled) return 0;
    ETW_LOG(3, kProviderLog, kQueryFunction, u"API reported Firewall was disabled.");
    const LONG oem = OemValue(HVFW_OEM_PROBLEM_DISABLED, kOemProblemDisabledDefault);
    if (Suppressed(oem)) return 0;
    ETW_LOG(3, kProviderLog, kQueryFunction, u"Firewall is going report protection problem because OEM flag for disabled status is %d.",
            oem);
    WriteProblemRecord(problems, kProblemFirewallDisabled);
    reported = true;
    return 0;
  }
  // Any other product code goes back to the caller; a failure with a clean code (no API
  // object could be made) reports nothing and answers S_OK.
  if (result != HVERROR_SERVICE_NOT_RUNNING) return result;
  return ExamineStoppedService(problems, reported);
}

LONG CHvPTXPPvImpl::ExamineStoppedService(DWORD* problems, bool& reported) {
  const bool shuttingDown = IsWindowsShuttingDown();
  const BOOL installing = IsQvCoreInstalling();
  ETW_LOG(3, kProviderLog, kQueryFunction,
          u"API reported that Firewall service is not running. bIsSystemShuttingDown = %d, bIsQvCoreInstalling = %d",
          shuttingDown ? 1 : 0, installing);
  const bool updating = ConfigurationUpdateRuns();
  DWORD state = GetFirewallServiceState();
  if (state == 0) state = SERVICE_STOPPED;  // the state could not be read
  if (state == SERVICE_START_PENDING || state == SERVICE_RUNNING) return 0;
  // The 64-bit count: the 32-bit one wraps every 49.7 days and would hide a stopped
  // service for three minutes each time.
  if (GetTickCount64() < kBootGraceMs) return 0;
  if (updating || shuttingDown || installing) return 0;
  const LONG oem = OemValue(HVFW_OEM_PROBLEM_SERVICE, kOemProblemServiceDefault);
  if (Suppressed(oem)) return 0;

  // Nothing is asked of the service: the settings file alone says whether the firewall
  // should be on.
  CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  settings.Read();
  ETW_LOG(3, kProviderLog, kQueryFunction, u"EnableFirewall value read from settings: %u", settings.enableFirewall);
  if (settings.enableFirewall != 0 && StartedOnTheSpot()) return 0;
  ETW_LOG(3, kProviderLog, kQueryFunction,
          u"Firewall is going report protection problem because OEM flag for service not running is %d.", oem);
  WriteProblemRecord(problems, kProblemFirewallDisabled);
  reported = true;
  return 0;
}

}  // namespace providers
