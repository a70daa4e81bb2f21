/*
 * Checks that the firewall service runs, creates its COM object and asks its IPTXService5
 * interface to update host-intrusion content.
 */
#include "alert/actions/hips_content_update.h"

#include "idl/ptx_service.h"
#include "shared/base/init_com.h"
#include "shared/util/ptx_util.h"

#include <atlbase.h>

HRESULT NotifyServiceUpdateHipsContent() {
  // Declared first so COM stays initialised until both interface pointers are released.
  CInitCom com;
  if (!CPTXUtil::IsFirewallServiceRunning()) return CO_E_SERVER_EXEC_FAILURE;
  ATL::CComPtr<IPTXService> service;
  HRESULT hr = service.CoCreateInstance(CLSID_PTXService, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IPTXService5> updater;
  hr = service->QueryInterface(IID_IPTXService5, reinterpret_cast<void**>(&updater));
  if (FAILED(hr)) return hr;
  return updater->UpdateHipsContent();
}
