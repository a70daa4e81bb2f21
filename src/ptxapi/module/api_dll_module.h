// The module of the automation API's deliverables (PtxApi, PTXOEM): ATL's DLL module with
// a lock of its own that guards the making of the class objects, a failed state when that
// lock could not be made (the library then refuses to load), and the registration entry
// points.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <mutex>

template <class T>
class CPtxApiDllModuleT : public ATL::CAtlDllModuleT<T> {
 public:
  CPtxApiDllModuleT() { m_failed = FAILED(m_lock.Init()); }
  ~CPtxApiDllModuleT() {
    if (!m_failed) m_lock.Term();
  }

  // DllMain's answer: FALSE when the module could not be set up.
  BOOL ProcessAttach(HINSTANCE instance) {
    m_instance = instance;
    return m_failed ? FALSE : TRUE;
  }
  HINSTANCE Instance() const { return m_instance; }

  // E_POINTER for a null out-pointer, E_UNEXPECTED when the module failed; else the
  // class object of the map's class (made once, under the module's lock) asked for `riid`,
  // CLASS_E_CLASSNOTAVAILABLE for another class.
  HRESULT GetClassObjectLocked(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (m_failed) return E_UNEXPECTED;
    m_lock.Lock();
    const HRESULT hr = this->GetClassObject(clsid, riid, object);
    m_lock.Unlock();
    return hr;
  }

  // The AppID script, then each class's entries and categories (with the type library
  // when asked); the first failure stops.
  HRESULT Register(BOOL typeLibrary) { return this->RegisterServer(typeLibrary); }
  // The reverse order: the classes, then the AppID part of the script.
  HRESULT Unregister(BOOL typeLibrary) { return this->UnregisterServer(typeLibrary); }

  // DllInstall: "user" (any letter case) registers under the user's classes for this
  // call; an install that fails is undone by an unregistration and answers the
  // registration's failure.
  HRESULT Install(BOOL install, LPCWSTR commandLine, BOOL typeLibrary) {
    const bool perUser = commandLine != nullptr && EqualsUser(commandLine);
    if (perUser) ATL::AtlSetPerUserRegistration(true);
    HRESULT hr = S_OK;
    if (install) {
      hr = Register(typeLibrary);
      if (FAILED(hr)) Unregister(typeLibrary);
    } else {
      hr = Unregister(typeLibrary);
    }
    if (perUser) ATL::AtlSetPerUserRegistration(false);
    return hr;
  }

 private:
  static bool EqualsUser(LPCWSTR text) {
    constexpr char16_t kUser[] = u"user";
    for (std::size_t k = 0; k < 4; ++k) {
      const char16_t c = text[k];
      if (c == 0 || (c | 0x20) != kUser[k]) return false;
    }
    return text[4] == 0;
  }

  ATL::CComCriticalSection m_lock;
  bool m_failed = false;
  HINSTANCE m_instance = nullptr;
};
