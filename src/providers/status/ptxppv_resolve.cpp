// Repairing the reported problem: switching the firewall on, then telling the suite.
#include "providers/status/protection_problem.h"
#include "providers/status/ptxppv_impl.h"

#include "idl/ptx_api.h"
#include "messagebus/telemetry/ptx_message_bus_client.h"
#include "shared/util/api_helper.h"

namespace providers {

HRESULT CHvPTXPPvImpl::ResolveProtectionProblem(LPCWSTR protectionTypeId, DWORD problemId) {
  if (protectionTypeId == nullptr) return HResultFromProductCode(ERROR_INVALID_PARAMETER);
  if (!IsFirewallProtectionType(protectionTypeId)) return HResultFromProductCode(ERROR_NOT_SUPPORTED);
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HRESULT answer = S_OK;
  if ((problemId & ~kProblemFirewallDisabled) != 0) {
    answer = HResultFromProductCode(ERROR_NOT_SUPPORTED);
  } else {
    LONG code = 0;
    const HRESULT hr = CAPIHelper::EnableFirewall(TRUE, &code);
    answer = HResultFromProductCode(code);
    if (hr == S_OK && answer == S_OK) {
      m_lightWeightApi.NotifyProtectionStatusChange(kProviderName);  // its answer does not matter
      CPTXMessageBusClient::PublishProtectionStatusChange();
    } else if (answer == S_OK) {
      // The firewall was not switched on although the product code is clean (the API
      // could not be made, a COM error): the framework must not take it as repaired.
      answer = hr;
    }
  }
  if (SUCCEEDED(joined)) CoUninitialize();
  return answer;
}

}  // namespace providers
