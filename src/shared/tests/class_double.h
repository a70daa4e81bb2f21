// Outside COM classes stood in for by test objects: a class object registered in the
// process hands out the test's object for the class while the registration lives.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <oaidl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>

namespace ptxtest {

class ScopedClassDouble {
 public:
  // Serves `clsid` with `object` (null: creation fails with E_NOINTERFACE). COM must be
  // initialised on the calling thread.
  ScopedClassDouble(REFCLSID clsid, IUnknown* object) : factory_(object) {
    EXPECT_EQ(CoRegisterClassObject(clsid, &factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
  }
  ~ScopedClassDouble() { CoRevokeClassObject(cookie_); }
  ScopedClassDouble(const ScopedClassDouble&) = delete;
  ScopedClassDouble& operator=(const ScopedClassDouble&) = delete;

  // How many objects were asked for.
  int Creations() const { return factory_.creations; }

 private:
  // Lives as long as the registration: references are not counted.
  struct Factory : IClassFactory {
    explicit Factory(IUnknown* served) : object(served) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
      if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
      *result = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** result) override {
      ++creations;
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      if (object == nullptr) {
        *result = nullptr;
        return E_NOINTERFACE;
      }
      return object->QueryInterface(riid, result);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

    ATL::CComPtr<IUnknown> object;
    std::atomic<int> creations{0};
  };

  Factory factory_;
  DWORD cookie_ = 0;
};

// A dual interface whose IDispatch part late-bound callers would use; the code tested
// calls the vtable only.
template <class Interface>
class DispatchStubbed : public Interface {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// A new test object of an ATL class, held by the caller's pointer.
template <class T>
ATL::CComPtr<ATL::CComObject<T>> MakeDouble() {
  ATL::CComObject<T>* object = nullptr;
  EXPECT_EQ(ATL::CComObject<T>::CreateInstance(&object), S_OK);
  return ATL::CComPtr<ATL::CComObject<T>>(object);
}

}  // namespace ptxtest
