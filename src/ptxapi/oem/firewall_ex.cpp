/*
 * Implements the OEM facade. GetConfig answers HVFWCONFIG_OEM_SETTINGS with a new settings object
 * of its own, made writable. Every other category, and Enable, Disable and UpdateOEM, go to the
 * configuration root that Target makes once under OemModuleLock and then reuses. UpdateData
 * compares the service's version with this module's. Only for a current service does it set the
 * CfgUpdate registry value and ask the service to merge the OEM settings.
 */
#include "ptxapi/oem/firewall_ex.h"

#include "ptxapi/oem/legacy_api.h"
#include "ptxapi/oem/oem_settings.h"
#include "ptxapi/oem/service_version.h"
#include "ptxapi/templates/config_factory.h"
#include "shared/base/critical_section.h"
#include "shared/logging/logging.h"
#include "shared/registry/reg_key.h"
#include "shared/util/ptx_util.h"

#include <win32/base/no_destructor.h>

namespace {

constexpr WCHAR kFacadeLog[] = u"HvPersonalFirewallEx";

}  // namespace

CRITICAL_SECTION& OemModuleLock() {
  // A function-local static is initialised once by the language, even when threads call at the
  // same time, so every caller gets the same critical section.
  static plat::NoDestructor<Fennrock::CCriticalSection> lock;
  return lock->Get();
}

ATL::CComPtr<IHvFW> CHvPersonalFirewallEx::Target() {
  Fennrock::CSectionLock guard(OemModuleLock());
  // Making the target under the lock means threads calling at once make only one. A failed
  // CreatePTXAPI leaves m_target null, so the next call tries again.
  if (m_target == nullptr) CreatePTXAPI(&m_target);
  // A copy is returned, so the caller holds its own reference once the lock is released.
  return m_target;
}

HRESULT CHvPersonalFirewallEx::GetOemSettings(VARIANT* pvDisp, LONG* plResult) {
  ATL::CComPtr<ATL::CComObject<CHvFWOEMSettings>> settings;
  // If the object cannot be made, the answer is S_OK with the HVERROR_FAILED and null dispatch
  // that GetConfig set beforehand.
  if (FAILED(CreateConfigObject(settings))) return S_OK;
  // The interface is written into pdispVal of a VARIANT that GetConfig already typed VT_DISPATCH;
  // only a successful query changes the result to HVERROR_SUCCESS.
  if (SUCCEEDED(settings->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pvDisp->pdispVal))))
    *plResult = HVERROR_SUCCESS;
  // Clearing the flag makes the object writable. SetReadOnly then reads the baseline and runtime
  // copies that SetRuntimeValue compares, and AttachFacade makes Apply end in this facade's
  // UpdateData. All three steps run even when the query failed.
  settings->ClearReadOnly();
  settings->SetReadOnly();
  settings->AttachFacade(this);
  return S_OK;
}

STDMETHODIMP CHvPersonalFirewallEx::GetConfig(LONG lConfigCatID, VARIANT* pvDisp, LONG* plResult) {
  if (pvDisp == nullptr || plResult == nullptr) return E_INVALIDARG;
  *plResult = HVERROR_FAILED;
  VariantInit(pvDisp);
  pvDisp->vt = VT_DISPATCH;
  pvDisp->pdispVal = nullptr;
  if (lConfigCatID == HVFWCONFIG_OEM_SETTINGS) return GetOemSettings(pvDisp, plResult);

  ETW_LOG(1, kFacadeLog, u"CHvPersonalFirewallEx::GetConfig", u"OEM is being asked for legacy config category id = %d",
          lConfigCatID);
  const ATL::CComPtr<IHvFW> target = Target();
  // Without a target, the answer is S_OK with HVERROR_FAILED.
  if (target == nullptr) return S_OK;
  const HRESULT hr = target->GetConfig(lConfigCatID, pvDisp, plResult);
  // The target's HRESULT is returned unchanged; the log line is written only when HvApiCallFailed
  // judges the pair a failure.
  if (HvApiCallFailed(hr, *plResult))
    ETW_LOG(4, kFacadeLog, u"CHvPersonalFirewallEx::GetConfig", u"Legacy API GetConfig failed: hr=%d, hverror=%d", hr,
            *plResult);
  return hr;
}

STDMETHODIMP CHvPersonalFirewallEx::Enable(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  const ATL::CComPtr<IHvFW> target = Target();
  // Without a target, Enable, Disable and UpdateOEM answer E_NOTIMPL and leave plResult untouched.
  return target != nullptr ? target->Enable(plResult) : E_NOTIMPL;
}

STDMETHODIMP CHvPersonalFirewallEx::Disable(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  const ATL::CComPtr<IHvFW> target = Target();
  return target != nullptr ? target->Disable(plResult) : E_NOTIMPL;
}

STDMETHODIMP CHvPersonalFirewallEx::UpdateOEM(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  const ATL::CComPtr<IHvFW> target = Target();
  return target != nullptr ? target->UpdateOEM(plResult) : E_NOTIMPL;
}

STDMETHODIMP CHvPersonalFirewallEx::UpdateData(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  const ServiceVersionCheck check = CheckServiceVersion(ATL::_AtlBaseModule.GetModuleInstance());
  if (check != ServiceVersionCheck::kCurrent) {
    ETW_LOG(3, kFacadeLog, u"CHvPersonalFirewallEx::UpdateData", u"OEM date update: service is not updated");
    // An older service keeps its settings on purpose; a version that could not be read
    // left the service untold, which is no success.
    *plResult = check == ServiceVersionCheck::kOlder ? HVERROR_SUCCESS : HVERROR_FAILED;
    return S_OK;
  }
  Fennrock::CRegKey key;
  // When the key cannot be opened, its Win32 code becomes the result as an HRESULT; for example,
  // ERROR_ACCESS_DENIED (5) gives 0x80070005.
  const LONG opened = key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
  if (opened != ERROR_SUCCESS) {
    *plResult = HRESULT_FROM_WIN32(static_cast<DWORD>(opened));
    return S_OK;
  }
  key.SetDWORDValue(u"CfgUpdate", 1);
  ETW_LOG(3, kFacadeLog, u"CHvPersonalFirewallEx::UpdateData", u"OEM date update: notify service to merge settings");
  ATL::CComPtr<IPTXService7> service;
  // The result is MergeOemSettings' HRESULT, or GetPTXService7's failure, stored in the LONG
  // result; the method itself still answers S_OK.
  HRESULT hr = CPTXUtil::GetPTXService7(&service, FALSE);
  if (SUCCEEDED(hr)) hr = service->MergeOemSettings();
  *plResult = hr;
  return S_OK;
}
