/*
 * Unsubscribes from the running service when a subscription cookie is still held.
 */
#include "ptxapi/oem/service_event_base.h"

#include "shared/util/ptx_util.h"

#include <atlbase.h>

CPTXServiceEventBase::~CPTXServiceEventBase() { Unsubscribe(); }

void CPTXServiceEventBase::Unsubscribe() {
  // exchange hands the cookie to one caller only, so Unadvise runs at most once.
  const DWORD cookie = m_dwCookie.exchange(0);
  if (cookie == 0) return;
  ATL::CComPtr<IPTXService> service;
  if (SUCCEEDED(CPTXUtil::GetPTXService(&service, FALSE))) service->Unadvise(cookie);
}
