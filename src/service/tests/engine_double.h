// A stand-in for the engine's service implementation: every method of the service's
// interfaces records its name and arguments and answers what the test set; its class
// object, registered in the test process for the engine's class, fails, holds or makes
// objects as the test scripts it.
#pragma once

#include "idl/ptx_service.h"

#include <atlcom.h>
#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace servicetest {

// One call the engine received: the method and its arguments as numbers (pointers by
// address).
struct EngineCall {
  std::string method;
  std::vector<std::uint64_t> args;
  bool operator==(const EngineCall&) const = default;
};
inline void PrintTo(const EngineCall& call, std::ostream* out) {
  *out << call.method << "(";
  for (std::size_t i = 0; i < call.args.size(); ++i) *out << (i == 0 ? "" : ", ") << "0x" << std::hex << call.args[i];
  *out << std::dec << ")";
}

template <class T>
std::uint64_t AsNumber(T value) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<std::uintptr_t>(value);
  else
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

class ATL_NO_VTABLE EngineDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                   public IPTXService,
                                   public IPTXService2,
                                   public IPTXService3,
                                   public IPTXService4,
                                   public IPTXService5,
                                   public IPTXService6,
                                   public IPTXService7,
                                   public IPTXPublic,
                                   public IPTXServiceControl {
 public:
  BEGIN_COM_MAP(EngineDouble)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IPTXService2)
  COM_INTERFACE_ENTRY(IPTXService3)
  COM_INTERFACE_ENTRY(IPTXService4)
  COM_INTERFACE_ENTRY(IPTXService5)
  COM_INTERFACE_ENTRY(IPTXService6)
  COM_INTERFACE_ENTRY(IPTXService7)
  COM_INTERFACE_ENTRY(IPTXPublic)
  COM_INTERFACE_ENTRY(IPTXServiceControl)
  END_COM_MAP()

  std::vector<EngineCall> Calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  int Count(const std::string& method) {
    int count = 0;
    for (const auto& call : Calls()) count += call.method == method ? 1 : 0;
    return count;
  }
  std::atomic<HRESULT> result{S_OK};  // what every method but the control's answers
  HANDLE restartGate = nullptr;        // set before the engine is called
  std::atomic<bool> restarting{false};  // a SetTestInterface waits at the gate
  std::atomic<bool> overlapped{false};  // a Stop or SetTestInterface came during one

  // IDispatch is the service object's, never the engine's.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

#define PTX_DOUBLE_METHOD(name, params, ...) \
  STDMETHODIMP name params override { return Record(#name __VA_OPT__(, ) __VA_ARGS__); }
  PTX_DOUBLE_METHOD(ReloadSettings, (BOOL a, DWORD b), a, b)
  PTX_DOUBLE_METHOD(SetReenableTime, (LONG a), a)
  PTX_DOUBLE_METHOD(RemoveQXPermission, (BSTR a, LONG b, BOOL c), a, b, c)
  PTX_DOUBLE_METHOD(Advise, (IPTXServiceEvent * a, DWORD* b), a, b)
  PTX_DOUBLE_METHOD(Unadvise, (DWORD a), a)
  PTX_DOUBLE_METHOD(GetSettingsXml, (BSTR * a), a)
  PTX_DOUBLE_METHOD(SetSettingsXml, (BSTR a, LONG b), a, b)
  PTX_DOUBLE_METHOD(GetAllTrafficStat,
                    (ULONGLONG * a0, ULONGLONG* a1, ULONGLONG* a2, ULONGLONG* a3, ULONGLONG* a4, ULONGLONG* a5,
                     ULONGLONG* a6, ULONGLONG* a7, ULONGLONG* a8, ULONGLONG* a9, ULONGLONG* a10, ULONGLONG* a11,
                     ULONGLONG* a12, ULONGLONG* a13, ULONGLONG* a14, ULONGLONG* a15, ULONGLONG* a16, ULONGLONG* a17,
                     VARIANT* v0, VARIANT* v1, VARIANT* v2, VARIANT* v3, VARIANT* v4, VARIANT* v5, VARIANT* v6,
                     VARIANT* v7, VARIANT* v8),
                    a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, v0, v1, v2, v3,
                    v4, v5, v6, v7, v8)
  PTX_DOUBLE_METHOD(GetActiveConnections, (VARIANT * a, VARIANT* b, VARIANT* c, VARIANT* d), a, b, c, d)
  PTX_DOUBLE_METHOD(RestoreDefaults, ())
  PTX_DOUBLE_METHOD(GetSettings, (LONG a, BSTR* b), a, b)
  PTX_DOUBLE_METHOD(SetSettings, (LONG a, BSTR b, LONG c), a, b, c)
  PTX_DOUBLE_METHOD(MergeScanResults, ())
  STDMETHODIMP RestoreDefaults(BSTR a) override { return Record("RestoreDefaults3", a); }
  PTX_DOUBLE_METHOD(GetApplicationInfo, (BSTR a, BOOL b, VARIANT* c), a, b, c)
  PTX_DOUBLE_METHOD(ResetSolviqueCache, ())
  PTX_DOUBLE_METHOD(SaveSolviqueCache, ())
  PTX_DOUBLE_METHOD(CheckSolviqueIPRules, ())
  PTX_DOUBLE_METHOD(SendDnsFeedback, ())
  PTX_DOUBLE_METHOD(EmptyQXCache, ())
  // A restart of the engine: it waits at `restartGate` when one is set (at most
  // kPatience), and notes a Stop or another restart that comes meanwhile.
  STDMETHODIMP SetTestInterface(IPTXServiceUT* harness) override {
    const HRESULT hr = Record("SetTestInterface", harness);
    if (restarting.exchange(true)) overlapped = true;
    if (restartGate != nullptr) WaitForSingleObject(restartGate, static_cast<DWORD>(ptxtest::kPatience.count() * 1000));
    restarting = false;
    return hr;
  }
  PTX_DOUBLE_METHOD(GetTestInterface, (IPTXServiceUT * *a), a)
  PTX_DOUBLE_METHOD(UpdateHipsContent, ())
  PTX_DOUBLE_METHOD(SyncWindowsFirewallRules, ())
  PTX_DOUBLE_METHOD(CheckExpirations, ())
  PTX_DOUBLE_METHOD(SubmitDnsFeedback, ())
  PTX_DOUBLE_METHOD(MergeOemSettings, ())
  PTX_DOUBLE_METHOD(UpdateApplicationPermission, (BSTR a, LONG b, LONG c, BSTR d), a, b, c, d)
#undef PTX_DOUBLE_METHOD

  STDMETHODIMP Start() override { return Control("Start"); }
  STDMETHODIMP Stop() override {
    if (restarting) overlapped = true;
    return Control("Stop");
  }
  STDMETHODIMP Ping() override { return Control("Ping"); }

 private:
  template <class... A>
  HRESULT Record(const char* method, A... args) {
    std::lock_guard guard(lock_);
    calls_.push_back({method, {AsNumber(args)...}});
    return result.load();
  }
  HRESULT Control(const char* method) {
    std::lock_guard guard(lock_);
    calls_.push_back({method, {}});
    return S_OK;
  }

  std::mutex lock_;
  std::vector<EngineCall> calls_;
};

// What the engine's class object does, and what it made.
struct EngineScript {
  std::atomic<int> failures{0};        // creations left to fail
  HANDLE gate = nullptr;               // when set, a creation waits for it (at most kPatience)
  std::atomic<int> creations{0};       // creations asked for
  std::atomic<bool> creating{false};   // a creation waits at the gate
  std::mutex lock;
  EngineDouble* made = nullptr;        // the last engine made, kept alive by `hold`
  ATL::CComPtr<IPTXServiceControl> hold;
};

class ATL_NO_VTABLE EngineClass : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IClassFactory {
 public:
  BEGIN_COM_MAP(EngineClass)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  EngineScript* script = nullptr;

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    *object = nullptr;
    ++script->creations;
    if (script->failures.load() > 0) {
      --script->failures;
      return REGDB_E_CLASSNOTREG;
    }
    if (script->gate != nullptr) {
      script->creating = true;
      WaitForSingleObject(script->gate, static_cast<DWORD>(ptxtest::kPatience.count() * 1000));
      script->creating = false;
    }
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ATL::CComObject<EngineDouble>* engine = nullptr;
    HRESULT hr = ATL::CComObject<EngineDouble>::CreateInstance(&engine);
    if (FAILED(hr)) return hr;
    {
      std::lock_guard guard(script->lock);
      script->made = engine;
      script->hold = static_cast<IPTXServiceControl*>(engine);
    }
    return engine->QueryInterface(iid, object);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// The calling thread in the multithreaded apartment for a scope.
struct MultithreadedApartment {
  MultithreadedApartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~MultithreadedApartment() { CoUninitialize(); }
  MultithreadedApartment(const MultithreadedApartment&) = delete;
  MultithreadedApartment& operator=(const MultithreadedApartment&) = delete;
};

// The engine's class served from the test process for a scope.
class RegisteredEngineClass {
 public:
  explicit RegisteredEngineClass(EngineScript& script) {
    ATL::CComObject<EngineClass>* factory = nullptr;
    EXPECT_EQ(ATL::CComObject<EngineClass>::CreateInstance(&factory), S_OK);
    factory->script = &script;
    factory_ = factory;
    EXPECT_EQ(CoRegisterClassObject(CLSID_PTXServiceImpl, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
  }
  ~RegisteredEngineClass() { CoRevokeClassObject(cookie_); }
  RegisteredEngineClass(const RegisteredEngineClass&) = delete;
  RegisteredEngineClass& operator=(const RegisteredEngineClass&) = delete;

 private:
  ATL::CComPtr<IClassFactory> factory_;
  DWORD cookie_ = 0;
};

}  // namespace servicetest
