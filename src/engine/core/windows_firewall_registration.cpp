// The product in place of the operating system's firewall: from Windows 7 on it registers
// with the Windows Firewall as a firewall product (Windows keeps its own firewall off while
// the registration object lives) and lets go when both its runtime and default settings
// have the firewall off; on XP and Vista the utility thread switches the Windows Firewall.
#include "engine/core/ptx_core.h"

#include "shared/base/global_table.h"
#include "engine/suite/qarn_helper.h"
#include "shared/logging/fennrock_logger.h"
#include "shared/logging/logging.h"
#include "shared/registry/registry_value.h"

#include <atlbase.h>

#include <atomic>

namespace {

constexpr DWORD kFirstLegacySwitchVersion = 501;
constexpr DWORD kLastLegacySwitchVersion = 600;
// Checks made while the suite had not registered with the Windows Security Center, before
// the product registers all the same.
constexpr DWORD kWscWaitChecks = 20;
constexpr WCHAR kHvProMgrKey[] = u"SOFTWARE\\Halvex\\Vesc\\Settings\\HvProMgr";
constexpr WCHAR kRegisterAvValue[] = u"RegisterAVWithWSC";
constexpr DWORD kRegisteredWithWscBit = 2;
constexpr LONG kBootTimeCategory = 0;
constexpr LONG kFirewallCategory = 2;

// Checks of the process that found the suite not yet registered; never reset.
std::atomic<DWORD> g_wscRetryCounter{0};

DISPID DispatchId(IDispatch* object, LPCWSTR name, HRESULT& hr) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return id;
}

// Sets a property of a late-bound object: objects and arrays first by reference, then
// (or else) by value.
HRESULT PutProperty(IDispatch* object, LPCWSTR name, VARIANT& value) {
  HRESULT hr = S_OK;
  const DISPID id = DispatchId(object, name, hr);
  if (FAILED(hr)) return hr;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &put, 1, 1};
  const bool byReference = (value.vt & VT_ARRAY) != 0 || value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN;
  if (byReference) {
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF, &params, nullptr, nullptr, nullptr);
    if (SUCCEEDED(hr)) return hr;
  }
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

HRESULT CallMethod(IDispatch* object, LPCWSTR name, VARIANT& argument, VARIANT* result) {
  HRESULT hr = S_OK;
  const DISPID id = DispatchId(object, name, hr);
  if (FAILED(hr)) return hr;
  DISPPARAMS params{&argument, nullptr, 1, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

// The rule categories the product takes over: an array of two VT_I4 VARIANTs.
HRESULT MakeRuleCategories(CComVariant& value) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  if (array == nullptr) return E_OUTOFMEMORY;
  const LONG categories[] = {kBootTimeCategory, kFirewallCategory};
  for (LONG i = 0; i < 2; ++i) {
    CComVariant category(categories[i]);
    if (const HRESULT hr = SafeArrayPutElement(array, &i, &category); FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  value.Clear();
  value.vt = VT_ARRAY | VT_VARIANT;
  value.parray = array;
  return S_OK;
}

}  // namespace

BOOL IsFirewallRegisteredIntoWSC() {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  const DWORD read =
      ReadRegistryValue(HKEY_LOCAL_MACHINE, kHvProMgrKey, kRegisterAvValue, &type, &data, &size, kRegValueEnciphered);
  ETW_LOG(3, u"PTXCore", u"IsFirewallRegisteredIntoWSC", u"Reading HKLM\\%s\\%s, result = %u, data = %u", kHvProMgrKey,
          kRegisterAvValue, read, data);
  return read == ERROR_SUCCESS && (data & kRegisteredWithWscBit) != 0 ? TRUE : FALSE;
}

void CPTXCore::CheckWindowsFirewallRegistration(CPTXSettings& settings) {
  BOOL turnOn = FALSE;
  if (!settings.GetEnableFirewall()) {
    const CPTXSettings defaults(m_serviceMode == 0, PTX_SETTINGS_DEFAULT, TRUE);
    if (!defaults.GetEnableFirewall()) {
      CFireCore::Log(3, u"Windows Firewall (OS = %d) will be turned ON because of PTX is OFF in both runtime and default",
                     m_osVersion);
      turnOn = TRUE;
    }
  }
  if (m_osVersion < kFirstLegacySwitchVersion) return;
  if (m_osVersion <= kLastLegacySwitchVersion) {
    RequestWindowsFirewallCheck(turnOn);
    return;
  }
  if (turnOn) {
    RevokeWindowsFirewallRegistration();
    return;
  }
  if (m_winFwRegistrationCookie == 0) RegisterIntoWindowsFirewall();
}

void CPTXCore::RevokeWindowsFirewallRegistration() {
  if (m_winFwRegistrationCookie == 0) return;
  if (const auto table = GetGlobalTable()) table->RevokeInterfaceFromGlobal(m_winFwRegistrationCookie);
  m_winFwRegistrationCookie = 0;
}

void CPTXCore::RegisterIntoWindowsFirewall() {
  CFireCore::Log(1, u"Preparing to register into Windows Firewall (OS = %d)", m_osVersion);
  if (!IsFirewallRegisteredIntoWSC()) {
    const DWORD checks = ++g_wscRetryCounter;
    CFireCore::Log(3, u"Vesc hasn't registered into WSC yet, retry_counter = %u", checks);
    if (checks <= kWscWaitChecks) return;
  }
  CComPtr<IDispatch> product;
  HRESULT hr = product.CoCreateInstance(u"HNetCfg.FwProduct", nullptr, CLSCTX_ALL);
  if (FAILED(hr) || product == nullptr) {
    CFireCore::Log(4, u"Failed to create object of HNetCfg.FwProduct: 0x%x %s", hr, Fennrock::FormatSystemMessage(hr));
    return;
  }
  CComVariant name(CQarnHelper::GetProductName().c_str());
  if (hr = PutProperty(product, u"DisplayName", name); FAILED(hr)) {
    CFireCore::Log(4, u"Failed to set property \"DisplayName\": 0x%x %s", hr, Fennrock::FormatSystemMessage(hr));
  }
  CComVariant categories;
  hr = MakeRuleCategories(categories);
  if (SUCCEEDED(hr)) hr = PutProperty(product, u"RuleCategories", categories);
  if (FAILED(hr)) {
    CFireCore::Log(4, u"Failed to set property \"RuleCategories\": 0x%x %s", hr, Fennrock::FormatSystemMessage(hr));
  }
  CComPtr<IDispatch> products;
  hr = products.CoCreateInstance(u"HNetCfg.FwProducts", nullptr, CLSCTX_ALL);
  if (FAILED(hr) || products == nullptr) {
    CFireCore::Log(4, u"Failed to create object of HNetCfg.FwProducts: 0x%x %s", hr, Fennrock::FormatSystemMessage(hr));
    return;
  }
  CComVariant argument(static_cast<IDispatch*>(product));
  CComVariant registration;
  hr = CallMethod(products, u"Register", argument, &registration);
  if (FAILED(hr)) {
    CFireCore::Log(4, u"Failed to call INetFwProducts::Register(): 0x%x %s", hr, Fennrock::FormatSystemMessage(hr));
    return;
  }
  if ((registration.vt != VT_UNKNOWN && registration.vt != VT_DISPATCH) || registration.punkVal == nullptr) return;
  RevokeWindowsFirewallRegistration();
  if (const auto table = GetGlobalTable()) {
    table->RegisterInterfaceInGlobal(registration.punkVal, IID_IUnknown, &m_winFwRegistrationCookie);
  }
  if (m_winFwRegistrationCookie != 0) CFireCore::Log(3, u"Successfully register into Windows Firewall");
}
