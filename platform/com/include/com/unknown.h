// IUnknown and IClassFactory, and the macros COM declarations are written with.
//
// Interfaces are abstract classes whose virtual functions stand in the home vtable
// order. They declare no destructor: objects are destroyed by their own Release.
#pragma once

#include <com/uuidof.h>
#include <win32/base/types.h>
#include <winerror.h>

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0
#define EXTERN_C extern "C"
#define STDAPI EXTERN_C HRESULT STDAPICALLTYPE
#define STDAPI_(type) EXTERN_C type STDAPICALLTYPE
#define STDAPIV EXTERN_C HRESULT
#define DECLSPEC_NOVTABLE
#define DECLSPEC_UUID(x)
#define interface struct

// A void** for an interface pointer's address, with the interface's identifier first.
#define IID_PPV_ARGS(pp) __uuidof(std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>), \
                         reinterpret_cast<void**>(pp)

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** object) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

  template <class Q>
  HRESULT QueryInterface(Q** object) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(object));
  }
};
DECLARE_INTERFACE_IID(IUnknown, "00000000-0000-0000-C000-000000000046")
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** object) PURE;
  STDMETHOD(LockServer)(BOOL lock) PURE;
};
DECLARE_INTERFACE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046")
using LPCLASSFACTORY = IClassFactory*;
