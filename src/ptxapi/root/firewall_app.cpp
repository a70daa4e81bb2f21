/*
 * Implements the application object. The state comes from GetFirewallServiceState and is mapped by
 * AppStateOf. Start and Shutdown call Start_ShutDown_Service. Enable does a start or stop and then
 * stores the value through StoreFirewallEnabled in the object's own settings copy.
 */
#include "ptxapi/root/firewall_app.h"

#include "ptxapi/module/service_control.h"
#include "ptxapi/root/firewall_switch.h"
#include "shared/util/ptx_util.h"

#include <winsvc.h>

#include <new>

HRESULT CHvPersonalFirewallApp::FinalConstruct() {
  try {
    // Only bad_alloc from Create is turned into E_OUTOFMEMORY, which fails the object's
    // construction.
    m_settings = CPtxApiSettings::Create();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

ULONG CHvPersonalFirewallApp::AppStateOf(DWORD serviceState) {
  switch (serviceState) {
    case SERVICE_STOP_PENDING:
    case SERVICE_PAUSE_PENDING:
      // Pausing counts as stopping, and a paused service counts as stopped.
      return HVAPP_STATE_STOPPING;
    case SERVICE_STOPPED:
    case SERVICE_PAUSED:
      return HVAPP_STATE_STOPPED;
    case SERVICE_START_PENDING:
    case SERVICE_CONTINUE_PENDING:
      return HVAPP_STATE_STARTING;
    default:  // running, and any other value (0: the state could not be read)
      return HVAPP_STATE_RUNNING;
  }
}

STDMETHODIMP CHvPersonalFirewallApp::GetState(ULONG* pdwState, LONG* plResult) {
  if (pdwState == nullptr || plResult == nullptr) return E_INVALIDARG;
  *pdwState = AppStateOf(GetFirewallServiceState());
  *plResult = HVERROR_SUCCESS;
  return S_OK;
}

STDMETHODIMP CHvPersonalFirewallApp::Enable(LONG bEnable, LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  // Any nonzero value starts the service. For example, bEnable 2 starts it and then stores 2.
  if (!CServiceControl::Start_ShutDown_Service(nullptr, bEnable != 0 ? TRUE : FALSE)) {
    *plResult = HVERROR_FAILED;
    // The call itself succeeds; the failure is reported only through *plResult.
    return S_OK;
  }
  *plResult = StoreFirewallEnabled(*m_settings, bEnable);
  return S_OK;
}

STDMETHODIMP CHvPersonalFirewallApp::Start(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  *plResult = CServiceControl::Start_ShutDown_Service(nullptr, TRUE) ? HVERROR_SUCCESS : HVERROR_FAILED;
  return S_OK;
}

STDMETHODIMP CHvPersonalFirewallApp::Shutdown(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  *plResult = CServiceControl::Start_ShutDown_Service(nullptr, FALSE) ? HVERROR_SUCCESS : HVERROR_FAILED;
  return S_OK;
}
