// CFwCShimModule: the module of PtxShm. Its registrar scripts enter the AppID (REGISTRY
// 101) and each class of the object map (FirewallSettings 102); the type library
// FwCShimLib is registered after them. Registration runs in the system's default locale
// and gives the calling thread its own locale back.
#pragma once

#include "idl/ptx_shim.h"

#include <atlbase.h>
#include <atlcom.h>

class CFwCShimModule : public ATL::CAtlDllModuleT<CFwCShimModule> {
 public:
  DECLARE_LIBID(LIBID_FwCShimLib)
  DECLARE_REGISTRY_APPID_RESOURCEID(101, "{40F88903-59B6-4006-8D8B-08AAD0E1A6D7}")

  CFwCShimModule() { m_failed = FAILED(m_lock.Init()); }
  ~CFwCShimModule() {
    if (!m_failed) m_lock.Term();
  }

  // DllMain's process attach: FALSE when the module's lock could not be made.
  BOOL ProcessAttach(HINSTANCE instance) {
    m_instance = instance;
    return m_failed ? FALSE : TRUE;
  }

  // E_POINTER for a null out-pointer; E_UNEXPECTED when the module could not be set up;
  // else the class object of the map's class (made once, under the module's lock).
  HRESULT GetClassObjectLocked(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (m_failed) return E_UNEXPECTED;
    ATL::CComCritSecLock<ATL::CComCriticalSection> guard(m_lock);
    return GetClassObject(clsid, riid, object);
  }

  HRESULT Register() {
    const SystemLocale locale;
    return RegisterServer(TRUE);
  }
  HRESULT Unregister() {
    const SystemLocale locale;
    return UnregisterServer(TRUE);
  }

 private:
  // The system's default locale on the calling thread while it lives.
  class SystemLocale {
   public:
    SystemLocale() : m_previous(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocale() { SetThreadLocale(m_previous); }
    SystemLocale(const SystemLocale&) = delete;
    SystemLocale& operator=(const SystemLocale&) = delete;

   private:
    LCID m_previous;
  };

  ATL::CComCriticalSection m_lock;
  bool m_failed = false;
  HINSTANCE m_instance = nullptr;
};
