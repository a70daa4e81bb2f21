// A stand-in for the firewall service's object: every method answers E_NOTIMPL until a
// test overrides the ones it needs.
#pragma once

#include "idl/ptx_service.h"

#include "class_double.h"

namespace ptxtest {

class ServiceStub : public DispatchStubbed<IPTXService>, public IPTXService2, public IPTXService4 {
 public:
  STDMETHODIMP ReloadSettings(BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP SetReenableTime(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveQXPermission(BSTR, LONG, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP Advise(IPTXServiceEvent*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetSettingsXml(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSettingsXml(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetAllTrafficStat(ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*,
                                 ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*,
                                 ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                                 VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP GetActiveConnections(VARIANT*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP RestoreDefaults() override { return E_NOTIMPL; }
  STDMETHODIMP GetSettings(LONG, BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSettings(LONG, BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP MergeScanResults() override { return E_NOTIMPL; }
  STDMETHODIMP GetApplicationInfo(BSTR, BOOL, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP ResetSolviqueCache() override { return E_NOTIMPL; }
  STDMETHODIMP SaveSolviqueCache() override { return E_NOTIMPL; }
  STDMETHODIMP CheckSolviqueIPRules() override { return E_NOTIMPL; }
  STDMETHODIMP SendDnsFeedback() override { return E_NOTIMPL; }
  STDMETHODIMP EmptyQXCache() override { return E_NOTIMPL; }
  STDMETHODIMP SetTestInterface(IPTXServiceUT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTestInterface(IPTXServiceUT**) override { return E_NOTIMPL; }
};

}  // namespace ptxtest
