// A stand-in of PtxApi ("PtxApi.dll") for the OEM facade's tests: its class object makes
// configuration roots slowly (50 ms each, so that calls racing to make the first one
// overlap) and counts them ("LegacyApiProbeCreations"). Each root answers a method with
// an HRESULT of its own: GetConfig S_OK with HVERROR_SUCCESS, Enable S_OK, Disable 2,
// UpdateOEM 3 (each with HVERROR_SUCCESS).
#include "idl/ptx_api.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> gCreations{0};

class ProbeRoot final : public IHvFW {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid == IID_IUnknown || riid == IID_IHvConfigCategory || riid == IID_IHvFW) {
      *result = static_cast<IHvFW*>(this);
      AddRef();
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetConfig(LONG, VARIANT*, LONG* result) override { return Answer(S_OK, result); }
  STDMETHODIMP Enable(LONG* result) override { return Answer(S_OK, result); }
  STDMETHODIMP Disable(LONG* result) override { return Answer(2, result); }
  STDMETHODIMP UpdateOEM(LONG* result) override { return Answer(3, result); }
  STDMETHODIMP UpdateData(LONG* result) override { return Answer(4, result); }

 private:
  static HRESULT Answer(HRESULT hr, LONG* result) {
    *result = HVERROR_SUCCESS;
    return hr;
  }
  std::atomic<ULONG> references_{0};
};

class ProbeFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *result = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** result) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++gCreations;
    auto* root = new ProbeRoot();
    root->AddRef();
    const HRESULT hr = root->QueryInterface(riid, result);
    root->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};
ProbeFactory gFactory;

}  // namespace

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** result) {
  if (clsid != CLSID_HvPersonalFirewallConfig) {
    *result = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return gFactory.QueryInterface(riid, result);
}

PROBE_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

PROBE_EXPORT int LegacyApiProbeCreations() { return gCreations.load(); }
