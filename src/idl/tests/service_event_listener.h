// A subscriber of the service's events for tests: it keeps every settings mask it hears.
// The service's process holds a reference of its own while the listener is advised.
#pragma once

#include "idl/ptx_service.h"

#include <atlbase.h>
#include <atlcom.h>
#include <gtest/gtest.h>

#include <atomic>

namespace idltest {

class ATL_NO_VTABLE ServiceEventListener : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                           public IPTXServiceEvent {
 public:
  BEGIN_COM_MAP(ServiceEventListener)
  COM_INTERFACE_ENTRY(IPTXServiceEvent)
  END_COM_MAP()

  // A new listener; null, with a test failure, when it cannot be made.
  static ATL::CComPtr<ServiceEventListener> Make() {
    ATL::CComObject<ServiceEventListener>* listener = nullptr;
    EXPECT_EQ(ATL::CComObject<ServiceEventListener>::CreateInstance(&listener), S_OK);
    return ATL::CComPtr<ServiceEventListener>(listener);
  }

  STDMETHODIMP OnSettingChanged(ULONG mask) override {
    masks_ |= mask;
    return S_OK;
  }
  STDMETHODIMP OnServiceShutdown() override { return S_OK; }

  // Every mask heard so far, together.
  ULONG Masks() const { return masks_; }

 private:
  std::atomic<ULONG> masks_{0};
};

}  // namespace idltest
