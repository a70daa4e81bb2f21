// ATL's IDispatch over the type information of a registered type library.
#pragma once

#include <atl/module.h>
#include <com/dispatch.h>
#include <com/type_library.h>

namespace ATL {

// Loads the type information of one interface from the registered type library (once,
// then kept until the module ends).
class CComTypeInfoHolder {
 public:
  // Holds the interface id, library id, and version that GetTI loads from; IDispatchImpl fills
  // these in from its template arguments.
  const GUID* m_pguid;
  const GUID* m_plibid;
  WORD m_wMajor;
  WORD m_wMinor;
  // Stays null until the first successful load. It is reset to null by Cleanup when the module
  // ends.
  ITypeInfo* m_pInfo;

  HRESULT GetTI(LCID lcid, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    HRESULT hr = S_OK;
    // The check is repeated under the module lock so that concurrent first callers load the type
    // information only once.
    if (m_pInfo == nullptr) {
      CComCritSecLock<CComCriticalSection> lock(_pAtlModule->m_csStaticDataInitAndTypeInfo);
      if (m_pInfo == nullptr) {
        ITypeLib* library = nullptr;
        hr = LoadRegTypeLib(*m_plibid, m_wMajor, m_wMinor, lcid, &library);
        if (SUCCEEDED(hr)) {
          hr = library->GetTypeInfoOfGuid(*m_pguid, &m_pInfo);
          library->Release();
          // The term function is registered only on success, so Cleanup later releases the
          // ITypeInfo this holder kept.
          if (SUCCEEDED(hr)) _pAtlModule->AddTermFunc(&Cleanup, reinterpret_cast<DWORD_PTR>(this));
        }
      }
    }
    // If loading failed, *info stays null and the failing HRESULT from the load is returned.
    if (m_pInfo != nullptr) {
      *info = m_pInfo;
      m_pInfo->AddRef();
    }
    return hr;
  }

  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    // Only index 0 is valid, matching the count of 1 reported by IDispatchImpl.
    if (index != 0) return DISP_E_BADINDEX;
    return GetTI(lcid, info);
  }

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetTI(lcid, &info);
    if (SUCCEEDED(hr)) {
      hr = info->GetIDsOfNames(names, count, ids);
      info->Release();
    }
    return hr;
  }

  HRESULT Invoke(void* instance, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = GetTI(lcid, &info);
    if (SUCCEEDED(hr)) {
      // The instance is the T* passed in by IDispatchImpl, so the type information dispatches
      // calls through T's vtable.
      hr = info->Invoke(instance, id, flags, params, result, exception, argError);
      info->Release();
    }
    return hr;
  }

 private:
  static void Cleanup(DWORD_PTR self) {
    auto* holder = reinterpret_cast<CComTypeInfoHolder*>(self);
    if (holder->m_pInfo != nullptr) holder->m_pInfo->Release();
    holder->m_pInfo = nullptr;
  }
};

template <class T, const IID* piid = &__uuidof(T), const GUID* plibid = &CAtlModule::m_libid, WORD wMajor = 1,
          WORD wMinor = 0, class tihclass = CComTypeInfoHolder>
class IDispatchImpl : public T {
 public:
  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) override {
    return _tih.GetTypeInfo(index, lcid, info);
  }
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return _tih.GetIDsOfNames(riid, names, count, lcid, ids);
  }
  STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* exception, UINT* argError) override {
    return _tih.Invoke(static_cast<T*>(this), id, riid, lcid, flags, params, result, exception, argError);
  }

 protected:
  // Static, so every object of one IDispatchImpl specialization shares a single holder and its
  // cached ITypeInfo.
  static tihclass _tih;
};

// Starts with m_pInfo null, so the first GetTI call does the loading.
template <class T, const IID* piid, const GUID* plibid, WORD wMajor, WORD wMinor, class tihclass>
tihclass IDispatchImpl<T, piid, plibid, wMajor, wMinor, tihclass>::_tih = {piid, plibid, wMajor, wMinor, nullptr};

}  // namespace ATL
