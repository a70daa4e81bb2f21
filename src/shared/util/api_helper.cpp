/*
 * Wraps the firewall automation API. Each operation creates the configuration root, asks it for a
 * category's configuration object, and queries that object for IHvConfig or IHvFWConfigCollection
 * to read, set or apply properties. A call counts as failed when HvApiCallFailed says so for its
 * HRESULT and product result. ATL smart pointers and variants hold every COM reference, so each
 * early return releases them.
 */
#include "shared/util/api_helper.h"

#include "shared/logging/logging.h"

#include <atlbase.h>
#include <comdef.h>

#include <utility>

namespace {

constexpr WCHAR kApiLog[] = u"..\\Shared\\APIHelper";
constexpr WCHAR kCreateFunction[] = u"CAPIHelper::CreateApiConfigObject";

// The configuration root: PtxApi's, else (when that class is not registered) the OEM
// facade's.
HRESULT CreateConfigurationRoot(ATL::CComPtr<IHvFW>& api) {
  // Only a missing registration of the first class triggers the fallback; success and any other
  // failure are returned as they are.
  HRESULT hr = api.CoCreateInstance(CLSID_HvPersonalFirewallConfig, nullptr, CLSCTX_ALL);
  if (hr != REGDB_E_CLASSNOTREG) return hr;
  ETW_LOG(3, kApiLog, kCreateFunction, u"PTX9 API not registered. Try to use CLSID of PTX8 again.");
  return api.CoCreateInstance(CLSID_HvPersonalFirewallConfigOEM, nullptr, CLSCTX_ALL);
}

// Reads one property of a configuration object as a number into `value`; `value` is kept
// on failure (a value that is no number fails with its conversion's HRESULT).
HRESULT ReadConfigNumber(IHvConfig* config, LONG propertyId, LONG* value, LONG* result) {
  ATL::CComVariant read;
  HRESULT hr = config->GetValue(propertyId, &read, result);
  // Checks the HRESULT and the product result together: a call may return S_OK yet report a
  // failure in `result`.
  if (HvApiCallFailed(hr, *result)) return hr;
  // Converts whatever type the API returned; for example, a VT_BSTR "3" becomes VT_I4 3. A value
  // that is not a number leaves `*value` untouched.
  hr = read.ChangeType(VT_I4);
  if (SUCCEEDED(hr)) *value = read.lVal;
  return hr;
}

// Reads one property of a category as a number into `value`; `value` is kept on failure.
HRESULT ReadNumber(LONG categoryId, LONG propertyId, LONG* value, LONG* result) {
  ATL::CComPtr<IHvConfig> config;  // released on every path
  const HRESULT hr = CAPIHelper::GetApiConfigInterface(categoryId, &config, result);
  if (FAILED(hr)) return hr;
  return ReadConfigNumber(config, propertyId, value, result);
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
    // The not-running product result gets its own log text; every other failure logs both the
    // HRESULT and the product result.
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
    // Moves the object into the caller's `config`, so the caller owns the reference and `value`'s
    // destructor releases nothing.
    value.Detach(config);
    ETW_LOG(1, kApiLog, kCreateFunction, u"Finished getting config of Category ID %d from Ostravel API.", categoryId);
    // hr has passed HvApiCallFailed, so by the header's rule it is S_OK here.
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
  // A successful call that hands back anything but a non-null IDispatch counts as E_FAIL.
  if (value.vt != VT_DISPATCH || value.pdispVal == nullptr) return E_FAIL;
  return value.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(config));
}

HRESULT CAPIHelper::EnableFirewall(BOOL enable, LONG* result) {
  ATL::CComPtr<IHvConfig> config;  // released on every path
  HRESULT hr = GetApiConfigInterface(HVFWCONFIG_ENABLEFIREWALLSETTINGS, &config, result);
  if (FAILED(hr)) return hr;
  try {
    // Built as VT_INT and converted to VT_BOOL, so any non-zero `enable` becomes VARIANT_TRUE. A
    // failed conversion throws a _com_error, which is caught below.
    _variant_t value(static_cast<int>(enable), VT_INT);
    value.ChangeType(VT_BOOL);
    hr = config->SetValue(HVFW_ENABLE_SETTING_ENABLE_FIREWALL, value, result);
    // Apply commits only after a successful SetValue; hr then holds the result of whichever call
    // ran last.
    if (!HvApiCallFailed(hr, *result)) hr = config->Apply(result);
  } catch (const _com_error& error) {
    hr = error.Error();
  }
  // `result` is non-null here, because a null one would have made GetApiConfigInterface fail
  // above.
  if (HvApiCallFailed(hr, *result)) {
    ETW_LOG(4, kApiLog, u"CAPIHelper::EnableFirewall",
            u"PTXP API failed to change status: new status=%d, error=0x%x[%s], hverror=%d", enable, hr,
            _com_error(hr).ErrorMessage(), *result);
  }
  return hr;
}

HRESULT CAPIHelper::GetSecurityLevel(LONG* level, LONG* result) {
  if (level == nullptr || result == nullptr) return E_INVALIDARG;
  return ReadNumber(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_LEVEL, level, result);
}

HRESULT CAPIHelper::GetSmartRecommendation(LONG* level, LONG* result) {
  constexpr char16_t kFunction[] = u"CAPIHelper::GetSmartRecommendation";
  if (level == nullptr) {
    ETW_LOG(4, kApiLog, kFunction, u"Error: pnLevel is null.");
    return E_INVALIDARG;
  }
  if (result == nullptr) {
    ETW_LOG(4, kApiLog, kFunction, u"Error: plRetval is null.");
    return E_INVALIDARG;
  }
  return ReadNumber(HVFWCONFIG_ALERT_SETTINGS, HVFW_ALERT_SETTING_SMART_RECOMMENDATION, level, result);
}

bool CAPIHelper::GetOEMSetting() {
  // Starts at 1 so that a failed read, which leaves `value` alone, still answers true.
  LONG value = 1;
  LONG result = 0;
  const HRESULT hr = ReadNumber(HVFWCONFIG_OEM_SETTINGS, HVFW_OEM_ALT_CHECK, &value, &result);
  if (HvApiCallFailed(hr, result)) {
    ETW_LOG(4, kApiLog, u"CAPIHelper::GetOEMSetting",
            u"PTXP API failed to return OEM setting: ID=%d, error=0x%x[%s], hverror=%d", HVFW_OEM_ALT_CHECK, hr,
            _com_error(hr).ErrorMessage(), result);
  }
  return value == 1;
}

HRESULT CAPIHelper::GetApplicationRules(IHvFWConfigCollection** collection,
                                        std::vector<ATL::CComPtr<IHvConfig>>& rules, LONG* result) {
  // `collection` may be null. `rules` is only appended to, so entries the caller already had are
  // kept.
  if (result == nullptr) return E_INVALIDARG;
  ATL::CComVariant object;
  HRESULT hr = CreateApiConfigObject(HVFWCONFIG_INTERNET_APPLICATIONS, &object, result);
  if (FAILED(hr)) return hr;
  if (object.vt != VT_DISPATCH || object.pdispVal == nullptr) return E_FAIL;
  ATL::CComPtr<IHvFWConfigCollection> rulesCollection;
  hr = object.pdispVal->QueryInterface(IID_IHvFWConfigCollection, reinterpret_cast<void**>(&rulesCollection));
  if (FAILED(hr)) return hr;
  // Handed out before the count, so the caller gets the collection even when it has no rules; the
  // extra AddRef is the caller's to release.
  if (collection != nullptr) {
    *collection = rulesCollection;
    (*collection)->AddRef();
  }
  LONG count = 0;
  hr = rulesCollection->Count(&count);
  if (FAILED(hr) || count <= 0) return hr;
  ATL::CComPtr<IUnknown> enumerator;
  hr = rulesCollection->get__NewEnum(&enumerator);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IEnumVARIANT> walk;
  hr = enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&walk));
  if (FAILED(hr)) return hr;
  // One Next call asks for all `count` items. Each slot is initialised first, so clearing the
  // unfilled ones later does no harm.
  std::vector<VARIANT> items(static_cast<std::size_t>(count));
  for (auto& item : items) VariantInit(&item);
  ULONG fetched = 0;
  hr = walk->Next(static_cast<ULONG>(count), items.data(), &fetched);
  for (ULONG i = 0; i < fetched && i < items.size(); ++i) {
    ATL::CComVariant item;
    // Attach takes over the element's contents and empties the slot, so the later VariantClear
    // never frees them a second time.
    item.Attach(&items[i]);
    if (FAILED(item.ChangeType(VT_DISPATCH)) || item.pdispVal == nullptr) continue;
    ATL::CComPtr<IHvConfig> rule;
    if (SUCCEEDED(item.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&rule))))
      rules.push_back(std::move(rule));
  }
  for (auto& item : items) VariantClear(&item);
  // S_FALSE from Next, meaning fewer items arrived than were asked for, becomes S_OK.
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT CAPIHelper::SetApplicationPermission(LPCWSTR path, const VARIANT& permission, LONG* result) {
  if (path == nullptr || result == nullptr) return E_INVALIDARG;
  ATL::CComPtr<IHvFWConfigCollection> collection;
  std::vector<ATL::CComPtr<IHvConfig>> rules;
  HRESULT hr = GetApplicationRules(&collection, rules, result);
  if (FAILED(hr)) return hr;
  for (const auto& rule : rules) {
    ATL::CComVariant rulePath;
    LONG read = 0;
    // A rule whose path cannot be read is skipped. Its product result goes to a local, so the
    // caller's `result` is not overwritten by a skipped rule.
    if (HvApiCallFailed(rule->GetValue(HVFW_APPRULE_PATH, &rulePath, &read), read)) continue;
    // The match ignores case, so "C:\App.exe" matches "c:\app.exe"; only the first matching rule
    // is changed.
    if (FAILED(rulePath.ChangeType(VT_BSTR)) || rulePath.bstrVal == nullptr || _wcsicmp(rulePath.bstrVal, path) != 0)
      continue;
    hr = rule->SetValue(HVFW_APPRULE_PERMISSION, permission, result);
    if (HvApiCallFailed(hr, *result)) return hr;
    return rule->Apply(result);
  }
  // No rule matched: a new item is created, given its path and permission, and applied. It is then
  // added to the collection and the collection applied, stopping at the first failing step.
  ATL::CComVariant made;
  hr = collection->CreateNew(&made, result);
  if (HvApiCallFailed(hr, *result)) return hr;
  if (made.vt != VT_DISPATCH || made.pdispVal == nullptr) return E_FAIL;
  ATL::CComPtr<IHvConfig> item;
  hr = made.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&item));
  if (FAILED(hr)) return hr;
  hr = item->SetValue(HVFW_APPRULE_PATH, ATL::CComVariant(path), result);
  if (HvApiCallFailed(hr, *result)) return hr;
  hr = item->SetValue(HVFW_APPRULE_PERMISSION, permission, result);
  if (HvApiCallFailed(hr, *result)) return hr;
  hr = item->Apply(result);
  if (HvApiCallFailed(hr, *result)) return hr;
  hr = collection->AddItem(ATL::CComVariant(static_cast<IUnknown*>(item.p)), result);
  if (HvApiCallFailed(hr, *result)) return hr;
  return collection->Apply(result);
}

HRESULT CAPIHelper::IsFirewallEnabled(BOOL* enabled, LONG* result) {
  if (enabled == nullptr || result == nullptr) return E_POINTER;
  ATL::CComPtr<IHvConfig> config;  // released on every path
  HRESULT hr = GetApiConfigInterface(HVFWCONFIG_ENABLEFIREWALLSETTINGS, &config, result);
  if (HvApiCallFailed(hr, *result)) {
    ETW_LOG(4, kApiLog, u"CAPIHelper::IsFirewallEnabled",
            u"Failed to get API object of HVFWCONFIG_ENABLEFIREWALLSETTINGS with error hr = 0x%x, hverror = %d", hr,
            *result);
    // A product-level failure that came with S_OK becomes E_FAIL, so a failed read is never
    // reported as success.
    return hr == S_OK ? E_FAIL : hr;
  }
  LONG number = 0;
  hr = ReadConfigNumber(config, HVFW_ENABLE_SETTING_ENABLE_FIREWALL, &number, result);
  // Only S_OK writes the output; a read of 2 gives TRUE, and 0 gives FALSE.
  if (hr == S_OK) *enabled = number != 0 ? TRUE : FALSE;
  return hr;
}

HRESULT CAPIHelper::GetOEMInt(LONG propertyId, LONG* value, LONG* result) {
  if (value == nullptr || result == nullptr) return E_POINTER;
  LONG number = 0;
  const HRESULT hr = ReadNumber(HVFWCONFIG_OEM_SETTINGS, propertyId, &number, result);
  // A value of 0 is treated like no value: `*value` keeps what the caller put there, which acts as
  // the default.
  if (hr == S_OK && number != 0) *value = number;
  return hr;
}
