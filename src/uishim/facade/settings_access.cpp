// The facade's shared routines: configuration reads and writes, and the result reports.
#include "uishim/facade/firewall_settings.h"

#include "shared/logging/logging.h"
#include "uishim/facade/method_inputs.h"
#include "uishim/facade/result_object.h"
#include "uishim/facade/script_inputs.h"

#include <win32/text/format.h>

namespace uishim {

// Reads one property. A failure to get the category's interface is returned before any read,
// leaving `out` untouched.
HRESULT CFirewallSettings::GetConfigValue(ULONG category, LONG property, VARIANT* out, LONG* hrHv) {
  ATL::CComPtr<IHvConfig> config;
  const HRESULT hr = CAPIHelper::GetConfigInterface(category, &config, hrHv);
  if (FAILED(hr)) return hr;
  return config->GetValue(property, out, hrHv);
}

HRESULT CFirewallSettings::SetConfigValue(ULONG category, LONG property, VARIANT* value, LONG* hrHv) {
  ATL::CComPtr<IHvConfig> config;
  HRESULT hr = CAPIHelper::GetConfigInterface(category, &config, hrHv);
  if (SUCCEEDED(hr)) {
    hr = config->SetValue(property, *value, hrHv);
    // Apply runs only when the write failed neither by its HRESULT nor by its product result.
    if (!HvApiCallFailed(hr, *hrHv)) hr = config->Apply(hrHv);
  }
  // `value` is cleared whatever the outcome, so callers pass a copy.
  VariantClear(value);
  return hr;
}

LONG CFirewallSettings::NotifySuccess(const VARIANT& vtDisp) {
  PutResultBool(vtDisp, u"successful", true);
  return 0;
}

// Reports a failure to the script: successful is false, and bstrErrorMessage gives functionID, hr
// and hrHv in hex.
LONG CFirewallSettings::Format_Error(ULONG functionId, HRESULT hr, LONG hrHv, const VARIANT& vtDisp) {
  ATL::CComVariant success;
  ATL::CComVariant message;
  Format_Error(functionId, hr, hrHv, &success, &message);
  PutResult(vtDisp, u"successful", success);
  PutResult(vtDisp, u"bstrErrorMessage", message);
  return 0;
}

LONG CFirewallSettings::Format_Error(ULONG functionId, HRESULT hr, LONG hrHv, VARIANT* success, VARIANT* message) {
  const std::u16string text = plat::FormatW(u"Error occurred, functionID=%u, hr=0x%x, hrHv=0x%x", functionId,
                                            static_cast<ULONG>(hr), static_cast<ULONG>(hrHv));
  ETW_LOG(4, kLog, u"CFirewallSettings::Format_Error", u"%s", text.c_str());
  // Detach clears the destination variants first, so they must be valid VARIANTs.
  ATL::CComVariant(false).Detach(success);
  ATL::CComVariant(text.c_str()).Detach(message);
  return 0;
}

}  // namespace uishim

namespace uishim {

bool TakeInputs(ULONG functionId, std::initializer_list<MethodInput> inputs, const VARIANT& vtDisp, LONG* plResult) {
  for (const MethodInput& input : inputs) {
    // Inputs convert in order, and the first one refused ends the loop. Earlier outputs stay
    // converted but go unused.
    if (SUCCEEDED(CoerceInput(input.value, input.type, input.out))) continue;
    *plResult = HVERROR_FAILED;
    CFirewallSettings::Format_Error(functionId, DISP_E_TYPEMISMATCH, HVERROR_FAILED, vtDisp);
    return false;
  }
  return true;
}

bool CallSucceeded(HRESULT hr, ULONG functionId, const VARIANT& vtDisp, LONG* plResult) {
  // The product result checked is whatever the API call left in *plResult.
  if (!HvApiCallFailed(hr, *plResult)) return true;
  CFirewallSettings::Format_Error(functionId, hr, *plResult, vtDisp);
  return false;
}

void ReportInvalid(ULONG functionId, HRESULT hr, const char16_t* function, const char16_t* format, LONG value,
                   const VARIANT& vtDisp, LONG* plResult) {
  *plResult = HVERROR_FAILED;
  ETW_LOG(4, kLog, function, format, value);
  CFirewallSettings::Format_Error(functionId, hr, HVERROR_FAILED, vtDisp);
}

}  // namespace uishim
