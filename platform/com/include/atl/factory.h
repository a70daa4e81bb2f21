// ATL's class factories and the coclass base (CComCoClass).
#pragma once

#include <atl/object.h>
#include <com/bstr.h>
#include <com/dispatch.h>

#include <memory>

namespace ATL {

// Class object whose instances come from m_pfnCreateInstance, set through SetVoid.
// DECLARE_CLASSFACTORY wraps it in CComObjectCached, so the cache's own reference leaves the
// module unlocked and each further reference locks it.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  virtual ~CComClassFactory() = default;

  // The outer object is passed on as pv, so a CComCreator2 creator picks its aggregated or plain
  // branch from it.
  STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** result) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    // An aggregated object is only ever handed out as its own IUnknown.
    if (outer != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return m_pfnCreateInstance(outer, riid, result);
  }
  // Maps onto the module lock; in the EXE module that also counts the server process, and the last
  // Unlock starts shutdown. With no module it answers S_OK and counts nothing.
  STDMETHODIMP LockServer(BOOL lock) override {
    if (_pAtlModule != nullptr) {
      if (lock) _pAtlModule->Lock();
      else _pAtlModule->Unlock();
    }
    return S_OK;
  }
  // CComCreator calls SetVoid with its pv, which for a class object is the object map entry's
  // pfnCreateInstance.
  void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

  _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

// Hands out one object of T to every caller, made at the first request.
template <class T>
class CComClassFactorySingleton : public CComClassFactory {
 public:
  // Aggregation is refused for any interface, unlike the base factory.
  STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** result) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    {
      // Made under the factory's critical section, so concurrent first requests share one object.
      ObjectLock lock(this);
      if (!m_object) m_object = std::make_unique<CComObjectGlobal<T>>();
    }
    // The object is kept even when its FinalConstruct failed, so every later request answers that
    // same error.
    if (FAILED(m_object->m_hResFinalConstruct)) return m_object->m_hResFinalConstruct;
    // References to a CComObjectGlobal only lock the module; the object lives until the factory
    // ends.
    return m_object->QueryInterface(riid, result);
  }

 private:
  struct ObjectLock {
    explicit ObjectLock(CComClassFactorySingleton* owner) : owner_(owner) { owner_->Lock(); }
    ~ObjectLock() { owner_->Unlock(); }
    CComClassFactorySingleton* owner_;
  };
  std::unique_ptr<CComObjectGlobal<T>> m_object;
};

// Records an error for the caller (SetErrorInfo) and answers `hr` (DISP_E_EXCEPTION
// when 0).
inline HRESULT WINAPI AtlReportError(const CLSID&, LPCOLESTR description, const IID& iid = GUID_NULL,
                                     HRESULT hr = 0, LPCOLESTR source = nullptr) {
  // When CreateErrorInfo fails, no error is recorded but `hr` is still answered.
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(iid);
    create->SetDescription(const_cast<LPOLESTR>(description));
    if (source != nullptr) create->SetSource(const_cast<LPOLESTR>(source));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  // For example, Error(u"text") passes hr 0 and answers DISP_E_EXCEPTION; Error(u"text", E_FAIL)
  // answers E_FAIL.
  return hr == 0 ? DISP_E_EXCEPTION : hr;
}

#define DECLARE_CLASSFACTORY_EX(cf) \
  using _ClassFactoryCreatorClass = ::ATL::CComCreator<::ATL::CComObjectCached<cf>>;
#define DECLARE_CLASSFACTORY() DECLARE_CLASSFACTORY_EX(::ATL::CComClassFactory)
#define DECLARE_CLASSFACTORY_SINGLETON(obj) DECLARE_CLASSFACTORY_EX(::ATL::CComClassFactorySingleton<obj>)

// The defaults are the plain class factory and a class that can be aggregated; a coclass overrides
// them by declaring the macros again.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
 public:
  DECLARE_CLASSFACTORY()
  DECLARE_AGGREGATABLE(T)

  static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }
  static LPCOLESTR WINAPI GetObjectDescription() { return nullptr; }

  static HRESULT WINAPI Error(LPCOLESTR description, const IID& iid = GUID_NULL, HRESULT hr = 0) {
    return AtlReportError(GetObjectCLSID(), description, iid, hr);
  }
  static HRESULT WINAPI Error(LPCOLESTR description, HRESULT hr) {
    return AtlReportError(GetObjectCLSID(), description, GUID_NULL, hr);
  }

  template <class Q>
  static HRESULT CreateInstance(IUnknown* outer, Q** result) {
    return T::_CreatorClass::CreateInstance(outer, __uuidof(Q), reinterpret_cast<void**>(result));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** result) {
    return T::_CreatorClass::CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(result));
  }
};

}  // namespace ATL
