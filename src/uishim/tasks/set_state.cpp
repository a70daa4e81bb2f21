// Switching the firewall on or off for the interface (as_SetState's procedure): the
// switch, the re-enable timer, the suite's feature flag, the answer to the script, the
// suite's protection problem and the telemetry event.
#include "messagebus/telemetry/data_analytics.h"
#include "shared/base/init_com.h"
#include "shared/logging/logging.h"
#include "shared/registry/reg_key.h"
#include "shared/util/ptx_util.h"
#include "uishim/facade/firewall_settings.h"
#include "uishim/tasks/callback_call.h"
#include "uishim/tasks/shim_request.h"

#include <comdef.h>
#include <protection_status/protection_status.h>

#include <optional>
#include <vector>

namespace uishim {
namespace {

constexpr char16_t kSetState[] = u"CFirewallSettings::SetStateProc";
constexpr char16_t kProtectionType[] = u"0F167695-3F7C-421c-89E8-40544CE9D1A1";
constexpr LONG kOemProblemDefault = 0x101;
constexpr ULONG kNoReenable = 0xFFFFFFFF;

// The minutes after which the service turns a switched-off firewall back on.
ULONG ReenableMinutes(bool on, LONG period) {
  if (on) return kNoReenable;
  switch (period) {
    case 0:
      return 15;
    case 1:
      return 30;
    case 2:
      return 45;
    case 3:
      return 60;
    case 4:
      return 0;
    default:
      return kNoReenable;
  }
}

void SetReenableTime(ULONG minutes) {
  const CInitCom com;
  ATL::CComPtr<IPTXService2> service;
  if (FAILED(CPTXUtil::GetPTXService2(&service, TRUE)) || service == nullptr) return;
  ATL::CComPtr<IPTXService> timer;
  if (SUCCEEDED(service.QueryInterface(&timer)) && timer != nullptr) timer->SetReenableTime(static_cast<LONG>(minutes));
}

void WriteFeatureStatus(bool on) {
  Fennrock::CRegKey key;
  if (key.Create(HKEY_CURRENT_USER, u"Software\\Halvex\\Vesc\\Settings\\FeatureStatus") == ERROR_SUCCESS)
    key.SetDWORDValue(u"Firewall", on ? 1 : 0);
}

// The disabled-firewall problem cleared, or raised with the OEM's value, unless the OEM
// settings keep the suite's status out of it (low byte 3).
void ReportProtectionProblem(bool on) {
  ATL::CComVariant oem(kOemProblemDefault);
  LONG hrHv = 0;
  const HRESULT hr = CFirewallSettings::GetConfigValue(HVFWCONFIG_OEM_SETTINGS, HVFW_OEM_PROBLEM_DISABLED, &oem, &hrHv);
  // A value that cannot be read leaves the default.
  ATL::CComVariant number;
  const ULONG value = !HvApiCallFailed(hr, hrHv) && SUCCEEDED(VariantChangeType(&number, &oem, 0, VT_I4))
                          ? static_cast<ULONG>(number.lVal)
                          : kOemProblemDefault;
  const ULONG lowByte = value & 0xFF;
  if (lowByte == 3) return;
  ATL::CComPtr<IHvProtectionStatus> status;
  if (FAILED(status.CoCreateInstance(CLSID_HvProtectionStatus, nullptr, CLSCTX_ALL)) || status == nullptr) return;
  if (on)
    status->ClearProblem(kProtectionType, PTX_PROBLEM_FIREWALL_DISABLED);
  else
    status->SetProblem(kProtectionType, PTX_PROBLEM_FIREWALL_DISABLED, lowByte);
}

}  // namespace

ULONG CFirewallSettings::SetStateProc(CFirewallSettings* owner, ShimRequest& request, IDispatch* callback) {
  // The state asked for and the period, read as the values they stand for whatever their
  // type; a value that stands for none fails the switch.
  const VARIANT empty{};
  const VARIANT& asked = request.arguments.size() > 0 ? request.arguments[0] : empty;
  const VARIANT& period = request.arguments.size() > 1 ? request.arguments[1] : empty;
  ATL::CComVariant on;
  ATL::CComVariant minutesIndex;
  HRESULT hr = S_OK;
  LONG hrHv = HVERROR_FAILED;
  std::optional<bool> switchedOn;
  {
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> guard(owner->StateLock());
    const bool inputsRead = SUCCEEDED(VariantChangeType(&on, &asked, 0, VT_BOOL)) &&
                            SUCCEEDED(VariantChangeType(&minutesIndex, &period, 0, VT_I4));
    ETW_LOG(3, kLog, kSetState, u"Setting firewall state: bEnable=%u, vReenable.lVal=%u",
            inputsRead && on.boolVal == VARIANT_TRUE ? 1u : 0u, inputsRead ? static_cast<ULONG>(minutesIndex.lVal) : 0u);
    if (!inputsRead) {
      hr = DISP_E_TYPEMISMATCH;
    } else {
      hr = EnableFirewall(on, &hrHv);
      if (!HvApiCallFailed(hr, hrHv)) {
        switchedOn = on.boolVal == VARIANT_TRUE;
        SetReenableTime(ReenableMinutes(*switchedOn, minutesIndex.lVal));
        WriteFeatureStatus(*switchedOn);
      }
    }
  }

  std::vector<ATL::CComVariant> arguments(4);
  arguments[0] = hrHv;
  ULONG status = 0;
  if (!switchedOn) {
    ETW_LOG(4, kLog, kSetState, u"PTXP API failed to change status: new status=%d, error=0x%x[%s], hverror=%d",
            on.vt == VT_BOOL && on.boolVal == VARIANT_TRUE ? 1 : 0, static_cast<ULONG>(hr),
            _com_error(hr).ErrorMessage(), hrHv);
    Format_Error(kFnSetState, hr, hrHv, &arguments[2], &arguments[1]);
    if (callback != nullptr) status = static_cast<ULONG>(InvokeCallbackMethod(callback, u"NotifyState", arguments));
    return callback != nullptr ? status : static_cast<ULONG>(hr);
  }
  arguments[2] = true;
  arguments[3] = asked;
  if (callback != nullptr) status = static_cast<ULONG>(InvokeCallbackMethod(callback, u"NotifyState", arguments));
  ReportProtectionProblem(*switchedOn);
  GADataAnalytics(*switchedOn ? 1 : 0, u"user_decision").ReportTelemetryDataAnalytics();
  return callback != nullptr ? status : static_cast<ULONG>(hr);
}

}  // namespace uishim
