// ATL's module objects: the lock count, the object map, registration through registrar
// scripts, and the DLL and EXE server modules.
//
// Each shared library or program that links ptx_atl (the static per-image part of this
// layer) has its own module object (_pAtlModule), object map (_AtlComModule) and base
// module (_AtlBaseModule): they are local to the image, as the home DLL's are.
//
// Classes enter the object map with OBJECT_ENTRY_AUTO (atl/object_map.h), at static
// initialisation, in the order their definitions run. A class whose file sits in a
// static library reaches the map only when that file is linked: link such libraries
// whole into the deliverable.
#pragma once

#include <atl/threading.h>
#include <com/activation.h>
#include <com/global_interface_table.h>

#include <utility>
#include <vector>

#define ATL_IMAGE_LOCAL [[gnu::visibility("hidden")]]
#define ATL_NO_VTABLE

namespace ATL {

struct _ATL_REGMAP_ENTRY {
  LPCOLESTR szKey;
  LPCOLESTR szData;
};

// The registrar: runs registry scripts with %NAME% replacements (atl/registrar.h).
struct IRegistrarBase : IUnknown {
  STDMETHOD(AddReplacement)(LPCOLESTR key, LPCOLESTR item) PURE;
  STDMETHOD(ClearReplacements)() PURE;
};
struct IRegistrar : IRegistrarBase {
  STDMETHOD(ResourceRegisterSz)(LPCOLESTR resourceFile, LPCOLESTR id, LPCOLESTR type) PURE;
  STDMETHOD(ResourceUnregisterSz)(LPCOLESTR resourceFile, LPCOLESTR id, LPCOLESTR type) PURE;
  STDMETHOD(FileRegister)(LPCOLESTR fileName) PURE;
  STDMETHOD(FileUnregister)(LPCOLESTR fileName) PURE;
  STDMETHOD(StringRegister)(LPCOLESTR script) PURE;
  STDMETHOD(StringUnregister)(LPCOLESTR script) PURE;
  STDMETHOD(ResourceRegister)(LPCOLESTR resourceFile, UINT id, LPCOLESTR type) PURE;
  STDMETHOD(ResourceUnregister)(LPCOLESTR resourceFile, UINT id, LPCOLESTR type) PURE;
};
DECLARE_INTERFACE_IID(IRegistrarBase, "e21f8a85-b05d-4243-8183-c7cb405588f7")
DECLARE_INTERFACE_IID(IRegistrar, "44EC053B-400F-11D0-9DCD-00A0C90391D3")

using _ATL_CREATORFUNC = HRESULT(void* pv, REFIID riid, LPVOID* object);
using _ATL_TERMFUNC = void(DWORD_PTR data);

struct _ATL_CATMAP_ENTRY {
  int iType;
  const GUID* pcatid;
};
#define _ATL_CATMAP_ENTRY_END 0
#define _ATL_CATMAP_ENTRY_IMPLEMENTED 1
#define _ATL_CATMAP_ENTRY_REQUIRED 2

struct _ATL_OBJMAP_CACHE {
  IUnknown* pCF;  // the class object, made once
  DWORD dwRegister;
};

// One class of the object map.
struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  HRESULT (*pfnUpdateRegistry)(BOOL bRegister);
  _ATL_CREATORFUNC* pfnGetClassObject;  // called with pfnCreateInstance as pv
  _ATL_CREATORFUNC* pfnCreateInstance;
  _ATL_OBJMAP_CACHE* pCache;
  LPCOLESTR (*pfnGetObjectDescription)();
  const _ATL_CATMAP_ENTRY* (*pfnGetCategoryMap)();
  void (*pfnObjectMain)(bool starting);

  // The class object as a process class object (CoRegisterClassObject).
  ATL_IMAGE_LOCAL HRESULT RegisterClassObject(DWORD context, DWORD flags);
  ATL_IMAGE_LOCAL HRESULT RevokeClassObject();
};
using _ATL_OBJMAP_ENTRY_EX = _ATL_OBJMAP_ENTRY;

// The image's object map.
class CAtlComModule {
 public:
  _ATL_OBJMAP_ENTRY** m_ppAutoObjMapFirst = nullptr;
  _ATL_OBJMAP_ENTRY** m_ppAutoObjMapLast = nullptr;

  ATL_IMAGE_LOCAL void AddObjectEntry(_ATL_OBJMAP_ENTRY* entry);
  // Every class's script (and categories), or only `clsid`'s; with `typeLibrary` also the
  // image's type library.
  ATL_IMAGE_LOCAL HRESULT RegisterServer(BOOL typeLibrary = FALSE, const CLSID* clsid = nullptr);
  ATL_IMAGE_LOCAL HRESULT UnregisterServer(BOOL typeLibrary, const CLSID* clsid = nullptr);
  ATL_IMAGE_LOCAL HRESULT RegisterTypeLib();
  ATL_IMAGE_LOCAL HRESULT UnRegisterTypeLib();
  // Releases the cached class objects and tells the classes the module ends.
  ATL_IMAGE_LOCAL void Term();

 private:
  // Fixed storage that needs no destruction: the map outlives every static object that
  // may still use it while the image ends.
  static constexpr std::size_t kCapacity = 256;
  _ATL_OBJMAP_ENTRY* entries_[kCapacity] = {};
  std::size_t count_ = 0;
};

class CAtlBaseModule {
 public:
  // The image this layer is linked into (program or shared library).
  ATL_IMAGE_LOCAL HINSTANCE GetModuleInstance() const;
  HINSTANCE GetResourceInstance() const { return GetModuleInstance(); }
};

class CAtlModule;

ATL_IMAGE_LOCAL extern CAtlModule* _pAtlModule;
ATL_IMAGE_LOCAL extern CAtlComModule _AtlComModule;
ATL_IMAGE_LOCAL extern CAtlBaseModule _AtlBaseModule;

// Registration under HKCU\Software\Classes instead of HKCR while set.
ATL_IMAGE_LOCAL HRESULT AtlSetPerUserRegistration(bool perUser);
ATL_IMAGE_LOCAL HRESULT AtlGetPerUserRegistration(bool* perUser);

class CAtlModule {
 public:
  ATL_IMAGE_LOCAL static GUID m_libid;

  ATL_IMAGE_LOCAL CAtlModule();
  ATL_IMAGE_LOCAL virtual ~CAtlModule();
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  ATL_IMAGE_LOCAL virtual LONG Lock();
  ATL_IMAGE_LOCAL virtual LONG Unlock();
  ATL_IMAGE_LOCAL virtual LONG GetLockCount();
  ATL_IMAGE_LOCAL virtual HRESULT GetGITPtr(IGlobalInterfaceTable** git);
  virtual HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) = 0;

  // Runs the registrar script of resource type "REGISTRY" and id `resourceId` of this
  // image, with the common replacements, "Module" (the image's path) and `entries`.
  ATL_IMAGE_LOCAL HRESULT UpdateRegistryFromResource(UINT resourceId, BOOL doRegister,
                                                     _ATL_REGMAP_ENTRY* entries = nullptr);
  HRESULT UpdateRegistryFromResourceS(UINT resourceId, BOOL doRegister, _ATL_REGMAP_ENTRY* entries = nullptr) {
    return UpdateRegistryFromResource(resourceId, doRegister, entries);
  }
  HRESULT UpdateRegistryFromResourceD(UINT resourceId, BOOL doRegister, _ATL_REGMAP_ENTRY* entries = nullptr) {
    return UpdateRegistryFromResource(resourceId, doRegister, entries);
  }

  ATL_IMAGE_LOCAL HRESULT AddTermFunc(_ATL_TERMFUNC* function, DWORD_PTR data);
  // Runs the termination functions (last added first) and ends the object map.
  ATL_IMAGE_LOCAL void Term();

  LONG m_nLockCnt = 0;
  IGlobalInterfaceTable* m_pGIT = nullptr;
  CComCriticalSection m_csStaticDataInitAndTypeInfo;

 private:
  std::vector<std::pair<_ATL_TERMFUNC*, DWORD_PTR>> termFunctions_;
  bool terminated_ = false;
};

template <class T>
class CAtlModuleT : public CAtlModule {
 public:
  CAtlModuleT() { T::InitLibId(); }

  static void InitLibId() {}
  static LPCOLESTR GetAppId() { return u""; }
  static HRESULT UpdateRegistryAppId(BOOL) { return S_OK; }

  HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) override {
    // Through the object: a module may give its AppID by a static or a virtual function.
    return registrar->AddReplacement(u"APPID", static_cast<T*>(this)->GetAppId());
  }
  HRESULT RegisterServer(BOOL typeLibrary = FALSE, const CLSID* clsid = nullptr) {
    HRESULT hr = T::UpdateRegistryAppId(TRUE);
    if (SUCCEEDED(hr)) hr = _AtlComModule.RegisterServer(typeLibrary, clsid);
    return hr;
  }
  HRESULT UnregisterServer(BOOL typeLibrary, const CLSID* clsid = nullptr) {
    HRESULT hr = _AtlComModule.UnregisterServer(typeLibrary, clsid);
    if (SUCCEEDED(hr)) hr = T::UpdateRegistryAppId(FALSE);
    return hr;
  }
};

// The class object of `clsid` from the image's object map (made once and cached).
ATL_IMAGE_LOCAL HRESULT AtlComModuleGetClassObject(CAtlComModule* module, REFCLSID clsid, REFIID riid, LPVOID* object);

template <class T>
class CAtlDllModuleT : public CAtlModuleT<T> {
 public:
  HRESULT DllCanUnloadNow() { return this->GetLockCount() == 0 ? S_OK : S_FALSE; }
  HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    return static_cast<T*>(this)->GetClassObject(clsid, riid, object);
  }
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    return AtlComModuleGetClassObject(&_AtlComModule, clsid, riid, object);
  }
  HRESULT DllRegisterServer(BOOL typeLibrary = TRUE) { return static_cast<T*>(this)->RegisterServer(typeLibrary); }
  HRESULT DllUnregisterServer(BOOL typeLibrary = TRUE) { return static_cast<T*>(this)->UnregisterServer(typeLibrary); }
  HRESULT DllInstall(BOOL, LPCWSTR) { return S_OK; }
};

// Registers every class object of the image's map; the first failure stops.
ATL_IMAGE_LOCAL HRESULT AtlComModuleRegisterClassObjects(CAtlComModule* module, DWORD context, DWORD flags);
ATL_IMAGE_LOCAL HRESULT AtlComModuleRevokeClassObjects(CAtlComModule* module);

}  // namespace ATL

#define DECLARE_LIBID(libid) \
  static void InitLibId() { ::ATL::CAtlModule::m_libid = libid; }

#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid)                                   \
  static LPCOLESTR GetAppId() { return u"" appid; }                                       \
  static HRESULT UpdateRegistryAppId(BOOL doRegister) {                                   \
    ::ATL::_ATL_REGMAP_ENTRY entries[] = {{u"APPID", GetAppId()}, {nullptr, nullptr}};    \
    return ::ATL::_pAtlModule->UpdateRegistryFromResource(resid, doRegister, entries);    \
  }
