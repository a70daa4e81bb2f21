/*
 * Implements the configuration root. GetConfig checks the service state, may start the service,
 * then makes the category object through CreateCategoryObject and returns it as IDispatch inside
 * the caller's VARIANT. Enable and Disable store 1 or 0 through StoreFirewallEnabled.
 */
#include "ptxapi/root/personal_firewall.h"

#include "ptxapi/module/service_control.h"
#include "ptxapi/root/category_objects.h"
#include "ptxapi/root/firewall_switch.h"
#include "ptxapi/templates/api_settings_lock.h"
#include "shared/base/critical_section.h"
#include "shared/util/ptx_util.h"

#include <new>

namespace {

bool IsUpOrComing(DWORD state) { return state == SERVICE_RUNNING || state == SERVICE_START_PENDING; }

}  // namespace

HRESULT CHvPersonalFirewall::FinalConstruct() {
  try {
    m_settings = CPtxApiSettings::Create();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CHvPersonalFirewall::GetConfig(LONG lConfigCatID, VARIANT* pvDisp, LONG* plResult) {
  if (plResult == nullptr || pvDisp == nullptr) return E_INVALIDARG;
  *plResult = HVERROR_FAILED;
  // For 114 a service that is running or starting is enough. It is never started here.
  if (lConfigCatID == HVFWCONFIG_ENABLEFIREWALLSETTINGS && !IsUpOrComing(GetFirewallServiceState())) {
    *plResult = HVERROR_SERVICE_NOT_RUNNING;
    return S_OK;
  }
  // The state is read a second time. A start is tried only when the service is neither running nor
  // starting. Unknown ids pass this check too, so the service may start before the id is rejected.
  if (lConfigCatID != HVFWCONFIG_OEM_SETTINGS && !IsUpOrComing(GetFirewallServiceState()) &&
      !CServiceControl::Start_ShutDown_Service(nullptr, TRUE)) {
    *plResult = HVERROR_SERVICE_NOT_RUNNING;
    return S_OK;
  }
  // From here on, every outcome leaves the caller a VT_DISPATCH VARIANT, with a null pointer when
  // no object is handed out.
  VariantInit(pvDisp);
  pvDisp->vt = VT_DISPATCH;
  pvDisp->pdispVal = nullptr;

  ATL::CComPtr<IUnknown> object;  // the creation's reference, dropped on return
  const auto made = CreateCategoryObject(lConfigCatID, m_settings.get(), object);
  if (!made) {
    *plResult = HVERROR_UNKNOWN_CATEGORY;
    return S_OK;
  }
  if (FAILED(*made) || object == nullptr) return S_OK;
  // QueryInterface adds the reference the caller owns. The local reference is released on return.
  if (SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pvDisp->pdispVal))))
    *plResult = HVERROR_SUCCESS;
  return S_OK;
}

STDMETHODIMP CHvPersonalFirewall::Enable(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  *plResult = StoreFirewallEnabled(*m_settings, 1);
  return S_OK;
}

STDMETHODIMP CHvPersonalFirewall::Disable(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  *plResult = StoreFirewallEnabled(*m_settings, 0);
  return S_OK;
}

STDMETHODIMP CHvPersonalFirewall::UpdateOEM(LONG*) { return S_OK; }

STDMETHODIMP CHvPersonalFirewall::UpdateData(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  // Taking the lock makes the call wait until no other thread holds ApiSettingsLock. Nothing is
  // read or changed while it is held.
  Fennrock::CSectionLock guard(ApiSettingsLock());
  *plResult = HVERROR_SUCCESS;
  return S_OK;
}
