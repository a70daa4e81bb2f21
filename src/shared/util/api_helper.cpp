#include "shared/util/api_helper.h"

#include "shared/logging/logging.h"

#include <atlbase.h>
#include <comdef.h>

namespace {

constexpr WCHAR kApiLog[] = u"..\\Shared\\APIHelper";
constexpr WCHAR kCreateFunction[] = u"CAPIHelper::CreateApiConfigObject";

// The configuration root: PtxApi's, else (when that class is not registered) the OEM
// facade's.
HRESULT CreateConfigurationRoot(ATL::CComPtr<IHvFW>& api) {
  HRESULT hr = api.CoCreateInstance(CLSID_HvPersonalFirewallConfig, nullptr, CLSCTX_ALL);
  if (hr != REGDB_E_CLASSNOTREG) return hr;
  ETW_LOG(3, kApiLog, kCreateFunction, u"PTX9 API not registered. Try to use CLSID of PTX8 again.");
  return api.CoCreateInstance(CLSID_HvPersonalFirewallConfigOEM, nullptr, CLSCTX_ALL);
}

// A category's property as a 32-bit number; the HRESULT of the read or of the conversion.
HRESULT ReadNumber(LONG categoryId, LONG propertyId, LONG* number, LONG* result, bool logMissingObject) {
  ATL::CComPtr<IHvConfig> config;  // released on every path
  HRESULT hr = CAPIHelper::GetApiConfigInterface(categoryId, &config, result);
  if (HvApiCallFailed(hr, *result)) {
    if (logMissingObject) {
      ETW_LOG(4, kApiLog, u"CAPIHelper::IsFirewallEnabled",
              u"Failed to get API object of HVFWCONFIG_ENABLEFIREWALLSETTINGS with error hr = 0x%x, hverror = %d", hr,
              *result);
    }
    return hr == S_OK ? E_FAIL : hr;
  }
  ATL::CComVariant value;
  hr = config->GetValue(propertyId, &value, result);
  if (HvApiCallFailed(hr, *result)) return hr;
  if (value.vt != VT_I4) {
    // A value that cannot be a number counts as a failed read.
    hr = value.ChangeType(VT_I4);
    if (FAILED(hr)) return hr;
  }
  *number = value.lVal;
  return S_OK;
}

}  // namespace

HRESULT CAPIHelper::CreateApiConfigObject(LONG categoryId, VARIANT* config, LONG* result) {
  if (config == nullptr || result == nullptr) return E_POINTER;
  ETW_LOG(1, kApiLog, kCreateFunction, u"Start getting config of Category ID %d from Ostravel API...", categoryId);
  try {
    ATL::CComPtr<IHvFW> api;  // released on every path
    HRESULT hr = CreateConfigurationRoot(api);
    if (FAILED(hr)) {
      ETW_LOG(4, kApiLog, kCreateFunction, u"Unable to create object of Ostravel API: 0x%x [%s]", hr,
              _com_error(hr).ErrorMessage());
      return hr;
    }
    ATL::CComVariant value;
    hr = api->GetConfig(categoryId, &value, result);
    if (HvApiCallFailed(hr, *result)) {
      if (*result == HVERROR_SERVICE_NOT_RUNNING) {
        ETW_LOG(4, kApiLog, kCreateFunction,
                u"Unable to Get config of Category ID %d: Firewall service is not started yet", categoryId);
      } else {
        ETW_LOG(4, kApiLog, kCreateFunction,
                u"Unable to Get config of Category ID %d from Ostravel API: 0x%x [HVERROR: %d] [%s]", categoryId, hr,
                *result, _com_error(hr).ErrorMessage());
      }
      return hr;
    }
    value.Detach(config);
    ETW_LOG(1, kApiLog, kCreateFunction, u"Finished getting config of Category ID %d from Ostravel API.", categoryId);
    return hr;
  } catch (const _com_error& error) {
    ETW_LOG(4, kApiLog, kCreateFunction, u"COM error in getting config of Category ID %d from Ostravel API: 0x%x [%s]",
            categoryId, error.Error(), error.ErrorMessage());
    return error.Error();
  } catch (...) {
    ETW_LOG(4, kApiLog, kCreateFunction, u"UNEXPECTED error in getting config of Category ID %d from Ostravel API.",
            categoryId);
    return E_UNEXPECTED;
  }
}

HRESULT CAPIHelper::GetApiConfigInterface(LONG categoryId, IHvConfig** config, LONG* result) {
  if (config == nullptr) return E_POINTER;
  ATL::CComVariant value;  // cleared on every path
  const HRESULT hr = CreateApiConfigObject(categoryId, &value, result);
  if (FAILED(hr)) return hr;
  if (value.vt != VT_DISPATCH || value.pdispVal == nullptr) return E_FAIL;
  return value.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(config));
}

HRESULT CAPIHelper::EnableFirewall(BOOL enable, LONG* result) {
  ATL::CComPtr<IHvConfig> config;  // released on every path
  HRESULT hr = GetApiConfigInterface(HVFWCONFIG_ENABLEFIREWALLSETTINGS, &config, result);
  if (FAILED(hr)) return hr;
  try {
    _variant_t value(static_cast<int>(enable), VT_INT);
    value.ChangeType(VT_BOOL);
    hr = config->SetValue(HVFW_ENABLE_SETTING_ENABLE_FIREWALL, value, result);
    if (!HvApiCallFailed(hr, *result)) hr = config->Apply(result);
  } catch (const _com_error& error) {
    hr = error.Error();
  }
  if (HvApiCallFailed(hr, *result)) {
    ETW_LOG(4, kApiLog, u"CAPIHelper::EnableFirewall",
            u"PTXP API failed to change status: new status=%d, error=0x%x[%s], hverror=%d", enable, hr,
            _com_error(hr).ErrorMessage(), *result);
  }
  return hr;
}

HRESULT CAPIHelper::IsFirewallEnabled(BOOL* enabled, LONG* result) {
  if (enabled == nullptr || result == nullptr) return E_POINTER;
  LONG number = 0;
  const HRESULT hr =
      ReadNumber(HVFWCONFIG_ENABLEFIREWALLSETTINGS, HVFW_ENABLE_SETTING_ENABLE_FIREWALL, &number, result, true);
  if (hr == S_OK) *enabled = number != 0 ? TRUE : FALSE;
  return hr;
}

HRESULT CAPIHelper::GetOEMInt(LONG propertyId, LONG* value, LONG* result) {
  if (value == nullptr || result == nullptr) return E_POINTER;
  LONG number = 0;
  const HRESULT hr = ReadNumber(HVFWCONFIG_OEM_SETTINGS, propertyId, &number, result, false);
  if (hr == S_OK && number != 0) *value = number;
  return hr;
}
