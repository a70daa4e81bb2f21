// CPtxPPModule: the module of PtxPP. Its registrar script 101 enters the AppID; each class
// of the object map enters itself through script 102. Registration runs in the system's
// default locale and gives the calling thread its own locale back. The module keeps its
// own handle and a lock; when the lock cannot be made, the library refuses to attach.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

namespace providers {

inline constexpr WCHAR kPtxPPAppId[] = u"{93911A9D-C6CC-4A84-8F5C-C60DD10362B4}";

class CPtxPPModule : public ATL::CAtlDllModuleT<CPtxPPModule> {
 public:
  DECLARE_REGISTRY_APPID_RESOURCEID(101, "{93911A9D-C6CC-4A84-8F5C-C60DD10362B4}")

  CPtxPPModule() { m_failed = FAILED(m_lock.Init()); }
  ~CPtxPPModule() {
    if (!m_failed) m_lock.Term();
  }

  // The entry point's process attach: FALSE when the module could not be set up.
  BOOL ProcessAttach(HINSTANCE instance) {
    m_instance = instance;
    return m_failed ? FALSE : TRUE;
  }
  HINSTANCE Instance() const { return m_instance; }

  // E_POINTER for a null out-pointer, E_UNEXPECTED when the module could not be set up;
  // else the class object of the map's class, made under the module's lock.
  HRESULT GetClassObjectLocked(REFCLSID clsid, REFIID riid, LPVOID* object);

  // The AppID, then each class's entries and categories, the first failure stopping;
  // unregistration in the reverse order.
  HRESULT Register();
  HRESULT Unregister();

 private:
  ATL::CComCriticalSection m_lock;
  bool m_failed = false;
  HINSTANCE m_instance = nullptr;
};

}  // namespace providers
