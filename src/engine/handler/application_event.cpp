// The application event: a program's access prompt or notice shown by the alert program,
// and the service's and community service's events.
#include "engine/handler/alert_calls.h"
#include "engine/handler/handler_log.h"
#include "engine/handler/ptxp_api_impl.h"

#include "engine/suite/qarn_helper.h"
#include "shared/logging/log_names.h"
#include "shared/logging/logging.h"
#include "shared/util/application_info.h"
#include "shared/util/ptx_util.h"

#include <cstring>

using ptx_handler::ErrorText;
using ptx_handler::kHandlerFile;
using ptx_handler::TextOrEmpty;

namespace {

constexpr char16_t kFirstBlockedAlertId[] = u"DE42A025-970B-45d7-A04B-180DCB4D3908";
constexpr char16_t kApplicationAllowedAlertId[] = u"{AF0BF12E-EC26-4b36-8646-4566778F94B8}";

// Whether the prompt is shown: the first block and the automatic allowing of a program
// only when the suite's settings let them, every access prompt and the trojan notice
// always. Counts the notices' statistics.
bool ShouldShowApplicationAlert(USHORT promptType) {
  if ((promptType & PROMPT_TYPE_FIRSTTIMEBLOCKED) != 0)
    return CPtxpAPIImpl::ShouldShowAlert(kFirstBlockedAlertId, u"First Blocked Application Alert");
  if ((promptType & AUTOPROMPT_TYPE_AUTOADDEDADDED) == 0) return true;
  if ((promptType & PROMPT_TYPE_TROJANED) != 0) {
    CQarnHelper::ReportStatData(u"TotalApplicationsBlocked");
    return true;
  }
  const bool show = CPtxpAPIImpl::ShouldShowAlert(kApplicationAllowedAlertId, u"Application Allowed Alert");
  CQarnHelper::ReportStatData(u"TotalApplicationsAllowed");
  return show;
}

}  // namespace

STDMETHODIMP CPtxpAPIImpl::OnApplicationEvent(USHORT promptType, HVFW_APPLICATION* application,
                                              IHvFWNetworkApplicationEventAction* action) {
  constexpr char16_t kFunction[] = u"CPtxpAPIImpl::OnApplicationEvent";
  if (application == nullptr) return S_OK;
  const std::u16string path = TextOrEmpty(application->pwszPath);
  ETW_LOG(1, kHandlerFile, kFunction, u"PtxAPI received application event: %s %s", path,
          GetPromptTypeNames(promptType));

  std::u16string displayName;
  std::u16string displayPath;
  std::u16string company;
  GetAppAlertDisplayInfo(path.c_str(), displayName, displayPath, company);
  HVFW_ALERT_APPLICATION record{};
  record.dwDateTime = application->dwDateTime;
  std::memcpy(record.Hash, application->Hash, sizeof record.Hash);
  record.pwszName = displayName.data();
  record.pwszPath = displayPath.data();
  record.fwApplicationPermission = application->fwApplicationPermission;

  LONG result = 0;
  if (!ShouldShowApplicationAlert(promptType)) {
    if (action != nullptr) action->SetApplicationPermission(HVFW_APPLICATION_PERMISSION_ALLOWONCE, &result);
    return S_OK;
  }
  const ptx_handler::AlertProgramCalls watched;  // a program that takes nothing fails the alert
  ATL::CComPtr<IQarnAlter> alert;
  if (FAILED(CreatePtxAlert(&alert))) return S_OK;  // the action keeps its value
  ETW_LOG(1, kHandlerFile, kFunction, u"PtxAPI is showing application alert: %s %s", displayPath,
          GetPromptTypeNames(promptType));
  ULONG permission = 0;
  const HRESULT hr = alert->ShowApplicationAlert(promptType, &record, &permission);
  if (FAILED(hr)) {
    ETW_LOG(4, kHandlerFile, kFunction, u"PtxAlert failed to show application alert: 0x%x [%s]", hr, ErrorText(hr));
    return S_OK;
  }
  if (action != nullptr) action->SetApplicationPermission(permission, &result);
  ETW_LOG(1, kHandlerFile, kFunction, u"PtxAlert returned application alert: %s with permission %d", displayPath,
          static_cast<int>(permission));
  return S_OK;
}

STDMETHODIMP CPtxpAPIImpl::OnQuorvantEvent(VARIANT*) { return CPTXUtil::EmptyQXCache(); }

STDMETHODIMP CPtxpAPIImpl::OnNewNetworkEventIPv6(HVFW_NETWORK_IPV6*, IHvFWNewNetworkEventAction*) { return S_OK; }
