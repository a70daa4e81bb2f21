// What the product's in-process servers share: ATL's DLL module with a lock of its own that
// guards the making of the class objects and a failed state when that lock could not be
// made (the library then refuses to load), and the scope that registration runs in.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <win32/text/locale.h>

namespace Fennrock {

template <class T>
class CLockedDllModuleT : public ATL::CAtlDllModuleT<T> {
 public:
  CLockedDllModuleT() { m_failed = FAILED(m_lock.Init()); }
  ~CLockedDllModuleT() {
    if (!m_failed) m_lock.Term();
  }
  CLockedDllModuleT(const CLockedDllModuleT&) = delete;
  CLockedDllModuleT& operator=(const CLockedDllModuleT&) = delete;

  // DllMain's process attach: FALSE when the module could not be set up.
  BOOL ProcessAttach(HINSTANCE instance) {
    m_instance = instance;
    return m_failed ? FALSE : TRUE;
  }
  HINSTANCE Instance() const { return m_instance; }

  // E_POINTER for a null out-pointer, E_UNEXPECTED when the module could not be set up;
  // else the class object of the map's class asked for `riid` (made once, under the
  // module's lock), CLASS_E_CLASSNOTAVAILABLE for another class.
  HRESULT GetClassObjectLocked(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (m_failed) return E_UNEXPECTED;
    ATL::CComCritSecLock<ATL::CComCriticalSection> guard(m_lock);
    return this->GetClassObject(clsid, riid, object);
  }

 private:
  ATL::CComCriticalSection m_lock;
  bool m_failed = false;
  HINSTANCE m_instance = nullptr;
};

// The system's default locale on the calling thread while it lives; registration runs in it
// so that what it writes does not follow the caller's locale.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : m_previous(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(m_previous); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID m_previous;
};

}  // namespace Fennrock

// The entry points every library of a locked module exports alike: process attach answers
// whether the module could be set up (the other reasons TRUE), unloading follows the
// module's count and the class objects come under the module's lock.
#define PTX_LOCKED_DLL_ENTRY_POINTS(module)                                        \
  STDAPI_(BOOL) DllMain(HINSTANCE instance, DWORD reason, LPVOID) {                \
    return reason == DLL_PROCESS_ATTACH ? (module).ProcessAttach(instance) : TRUE; \
  }                                                                                \
  STDAPI DllCanUnloadNow() { return (module).DllCanUnloadNow(); }                  \
  STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {          \
    return (module).GetClassObjectLocked(clsid, riid, object);                     \
  }
