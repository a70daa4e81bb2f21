// The suite's event broker as the product reaches it through COM: components register
// the handler class of the events they handle (a registration opened for a source and
// committed), and raisers look up the handler registered for an event id. The "result"
// out-values are the suite's own result codes (a problem when any of the low 17 bits is
// set).
#pragma once

#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

class EventBroker;
DECLARE_CLASS_CLSID(EventBroker, "26016851-6AB3-449C-917F-198A8FB4FAE3")

struct IEventBrokerRegistration : IUnknown {
  // Opens a registration for the source ("PTX").
  virtual HRESULT STDMETHODCALLTYPE BeginRegistration(LPCWSTR source, DWORD* result) = 0;
  // The handler class (its id as text in braces) for the event id, as the registrant
  // writes it.
  virtual HRESULT STDMETHODCALLTYPE RegisterHandler(LPCWSTR eventId, LPCWSTR handlerClass, DWORD flags,
                                                    DWORD* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterHandler(LPCWSTR eventId, LPCWSTR handlerClass, DWORD* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommitRegistration(DWORD* result) = 0;
};
DECLARE_INTERFACE_IID(IEventBrokerRegistration, "1EEF1FF4-75FC-4618-86E5-157F08CBC998")

struct IEventBrokerLookup : IUnknown {
  // The handler for the source's event id, asked for `iid`. `reserved` null and `flags`
  // 0; `detail` is the broker's own.
  virtual HRESULT STDMETHODCALLTYPE FindHandler(LPCWSTR source, LPCWSTR eventId, void* reserved, DWORD flags,
                                                REFIID iid, void** handler, DWORD* detail) = 0;
};
DECLARE_INTERFACE_IID(IEventBrokerLookup, "C21A5CD4-8FCB-4A25-A01D-919E2C1EDA1A")

// The mask of the suite result codes' problem bits.
inline constexpr DWORD kSuiteResultProblemMask = 0x1FFFF;
