/*
 * Creates the two action objects with their count at one, held by the returned CComPtr, and
 * records what a handler hands back through them.
 */
#include "engine/events/event_actions.h"

ATL::CComPtr<CHvFWNetworkApplicationEventAction> CHvFWNetworkApplicationEventAction::Create() {
  return ATL::CComPtr<CHvFWNetworkApplicationEventAction>(new CHvFWNetworkApplicationEventAction());
}

STDMETHODIMP CHvFWNetworkApplicationEventAction::SetApplicationPermission(ULONG permission, LONG*) {
  m_permission = permission;
  return S_OK;
}

ATL::CComPtr<CHvFWNewNetworkEventAction> CHvFWNewNetworkEventAction::Create() {
  return ATL::CComPtr<CHvFWNewNetworkEventAction>(new CHvFWNewNetworkEventAction());
}

STDMETHODIMP CHvFWNewNetworkEventAction::SetTrusted(LONG trusted, LONG*) {
  if (trusted == 0) {
    m_trusted = 2;
  } else if (trusted < 10) {
    m_trusted = 0;
  } else {
    // For example, 13 stores 3 and 10 stores 0, the same as any value from 1 to 9.
    m_trusted = static_cast<DWORD>(trusted - 10);
  }
  return S_OK;
}
