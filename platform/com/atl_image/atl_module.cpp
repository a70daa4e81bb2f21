/*
 * Runs the ATL module machinery for this image: the global module objects, lookup of class objects
 * and their registration with COM, server registration in the registry (per machine or per user),
 * type-library registration, and module shutdown. CAtlComModule keeps a fixed-capacity array of
 * object-map entries filled by AddObjectEntry, and each walk over the classes goes through that
 * array, either directly or through the First/Last pointers it keeps current. Class factories are
 * cached in each entry's pCache and created lazily under the module's critical section, which also
 * guards the GIT pointer and the list of term functions. A CAtlModule must be constructed before
 * anything takes that lock, and its destructor runs Term, which calls the term functions in
 * reverse order and then releases the cached factories and the GIT.
 */
#include <atlbase.h>

#include <com/type_library.h>
#include <win32/modules/module.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <span>
#include <string>

namespace ATL {

// Set by CAtlModule's constructor and cleared by its destructor only while it still points to that
// module.
ATL_IMAGE_LOCAL CAtlModule* _pAtlModule = nullptr;
ATL_IMAGE_LOCAL CAtlComModule _AtlComModule;
ATL_IMAGE_LOCAL CAtlBaseModule _AtlBaseModule;
GUID CAtlModule::m_libid = GUID_NULL;

namespace {

// Chooses HKCU\Software\Classes over HKCR in OpenClassesRoot; set by AtlSetPerUserRegistration.
ATL_IMAGE_LOCAL bool gPerUser = false;

std::u16string ModulePath() {
  WCHAR path[1024];
  // Gives the path of this image, found from the address of _AtlBaseModule, not of the process; a
  // failed call or a path that fills all 1024 characters yields an empty string.
  const DWORD length = GetModuleFileNameW(_AtlBaseModule.GetModuleInstance(), path, 1024);
  return std::u16string(path, length < 1024 ? length : 0);
}

std::u16string Braced(REFGUID guid) {
  WCHAR text[39];
  // 39 is the 38 characters of a braced GUID plus the terminator.
  StringFromGUID2(guid, text, 39);
  return text;
}

// HKCR, or the user's classes while registration is per user (the caller closes it).
HKEY OpenClassesRoot() {
  HKEY key = nullptr;
  // If the per-user key cannot be opened or created, registration falls back to HKCR.
  if (gPerUser &&
      RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
          ERROR_SUCCESS)
    return key;
  return HKEY_CLASSES_ROOT;
}

void CloseClassesRoot(HKEY key) {
  // Only a key that OpenClassesRoot opened is closed; the predefined HKCR handle is left alone.
  if (key != HKEY_CLASSES_ROOT) RegCloseKey(key);
}

const char16_t* CategoryKind(int type) {
  return type == _ATL_CATMAP_ENTRY_IMPLEMENTED ? u"Implemented Categories" : u"Required Categories";
}

HRESULT UpdateCategories(const _ATL_OBJMAP_ENTRY& entry, bool doRegister) {
  // A class with no category map has nothing to update and succeeds.
  const _ATL_CATMAP_ENTRY* map = entry.pfnGetCategoryMap != nullptr ? entry.pfnGetCategoryMap() : nullptr;
  if (map == nullptr) return S_OK;
  HKEY classes = OpenClassesRoot();
  const std::u16string classKey = u"CLSID\\" + Braced(*entry.pclsid) + u"\\";
  HRESULT hr = S_OK;
  // Stops at the first failure; keys have the form CLSID\{clsid}\Implemented Categories\{catid},
  // or Required Categories.
  for (const _ATL_CATMAP_ENTRY* c = map; c->iType != _ATL_CATMAP_ENTRY_END && SUCCEEDED(hr); ++c) {
    const std::u16string kind = classKey + CategoryKind(c->iType);
    const std::u16string key = kind + u"\\" + Braced(*c->pcatid);
    if (doRegister) {
      HKEY created = nullptr;
      const LSTATUS status =
          RegCreateKeyExW(classes, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
      if (status != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(status);
      else RegCloseKey(created);
    } else {
      // Delete results are ignored, so unregistering a class whose category keys are already gone
      // still succeeds.
      RegDeleteKeyW(classes, key.c_str());
      RegDeleteKeyW(classes, kind.c_str());  // goes only once it is empty
    }
  }
  CloseClassesRoot(classes);
  return hr;
}

// A null clsid selects every entry.
bool Selected(const _ATL_OBJMAP_ENTRY* entry, const CLSID* clsid) {
  return entry != nullptr && (clsid == nullptr || *entry->pclsid == *clsid);
}

}  // namespace

HRESULT AtlSetPerUserRegistration(bool perUser) {
  gPerUser = perUser;
  return S_OK;
}

HRESULT AtlGetPerUserRegistration(bool* perUser) {
  if (perUser == nullptr) return E_POINTER;
  *perUser = gPerUser;
  return S_OK;
}

// The handle is found from the address of _AtlBaseModule, so it names this image even when the
// image is a DLL loaded by another program.
HINSTANCE CAtlBaseModule::GetModuleInstance() const { return plat::ModuleFromAddress(&_AtlBaseModule); }

// ---- Object map ------------------------------------------------------------------------
HRESULT _ATL_OBJMAP_ENTRY::RegisterClassObject(DWORD context, DWORD flags) {
  // Entries without a class-object creator have nothing to register and succeed.
  if (pfnGetClassObject == nullptr) return S_OK;
  IUnknown* object = nullptr;
  HRESULT hr = pfnGetClassObject(reinterpret_cast<void*>(pfnCreateInstance), IID_IUnknown,
                                 reinterpret_cast<void**>(&object));
  if (SUCCEEDED(hr)) {
    // COM keeps its own reference once registration succeeds, so the local one is released either
    // way; the cookie is kept for RevokeClassObject.
    hr = CoRegisterClassObject(*pclsid, object, context, flags, &pCache->dwRegister);
    object->Release();
  }
  return hr;
}

HRESULT _ATL_OBJMAP_ENTRY::RevokeClassObject() {
  // A zero cookie means not registered; resetting it to zero makes a second revoke return S_OK.
  if (pCache->dwRegister == 0) return S_OK;
  const HRESULT hr = CoRevokeClassObject(pCache->dwRegister);
  pCache->dwRegister = 0;
  return hr;
}

void CAtlComModule::AddObjectEntry(_ATL_OBJMAP_ENTRY* entry) {
  if (count_ == kCapacity) std::abort();  // far beyond any image's classes
  // The First/Last pointers are refreshed on each add so lookups by pointer see the new entry;
  // pfnObjectMain(true) runs as the entry is added.
  entries_[count_++] = entry;
  m_ppAutoObjMapFirst = entries_;
  m_ppAutoObjMapLast = entries_ + count_;
  if (entry->pfnObjectMain != nullptr) entry->pfnObjectMain(true);
}

HRESULT CAtlComModule::RegisterServer(BOOL typeLibrary, const CLSID* clsid) {
  HRESULT hr = S_OK;
  for (_ATL_OBJMAP_ENTRY* entry : std::span(entries_, count_)) {
    if (!Selected(entry, clsid)) continue;
    // Per entry, its registry script runs before its categories; the first failure returns at
    // once, leaving the type library unregistered.
    hr = entry->pfnUpdateRegistry(TRUE);
    if (SUCCEEDED(hr)) hr = UpdateCategories(*entry, true);
    if (FAILED(hr)) return hr;
  }
  // The type library is registered only after every selected entry has succeeded.
  return typeLibrary ? RegisterTypeLib() : hr;
}

HRESULT CAtlComModule::UnregisterServer(BOOL typeLibrary, const CLSID* clsid) {
  HRESULT hr = S_OK;
  for (_ATL_OBJMAP_ENTRY* entry : std::span(entries_, count_)) {
    if (!Selected(entry, clsid)) continue;
    // Per entry, the reverse of RegisterServer: categories are removed first, then the class's own
    // keys.
    hr = UpdateCategories(*entry, false);
    if (SUCCEEDED(hr)) hr = entry->pfnUpdateRegistry(FALSE);
    if (FAILED(hr)) return hr;
  }
  return typeLibrary ? UnRegisterTypeLib() : hr;
}

HRESULT CAtlComModule::RegisterTypeLib() {
  const std::u16string path = ModulePath();
  ITypeLib* library = nullptr;
  // REGKIND_NONE loads the library from this image without registering it, so the next call
  // registers it with this image's path.
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
  if (SUCCEEDED(hr)) {
    hr = ::RegisterTypeLib(library, path.c_str(), nullptr);
    library->Release();
  }
  return hr;
}

HRESULT CAtlComModule::UnRegisterTypeLib() {
  const std::u16string path = ModulePath();
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = library->GetLibAttr(&attr);
  if (SUCCEEDED(hr)) {
    // Unregisters by the GUID, version, locale and system kind read from the image's own type
    // library.
    hr = ::UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    library->ReleaseTLibAttr(attr);
  }
  library->Release();
  return hr;
}

void CAtlComModule::Term() {
  for (_ATL_OBJMAP_ENTRY* entry : std::span(entries_, count_)) {
    // The cached factory pointer is cleared before Release so the entry never holds a released
    // pointer.
    if (entry->pCache->pCF != nullptr) {
      IUnknown* factory = entry->pCache->pCF;
      entry->pCache->pCF = nullptr;
      factory->Release();
    }
    // Pairs with the pfnObjectMain(true) call that AddObjectEntry makes.
    if (entry->pfnObjectMain != nullptr) entry->pfnObjectMain(false);
  }
}

HRESULT AtlComModuleGetClassObject(CAtlComModule* module, REFCLSID clsid, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (module == nullptr) return E_INVALIDARG;
  // With no entries added the First pointer is null, the loop does not run, and the result is
  // CLASS_E_CLASSNOTAVAILABLE.
  for (_ATL_OBJMAP_ENTRY** e = module->m_ppAutoObjMapFirst; e != nullptr && e < module->m_ppAutoObjMapLast; ++e) {
    _ATL_OBJMAP_ENTRY* entry = *e;
    if (entry == nullptr || entry->pfnGetClassObject == nullptr || *entry->pclsid != clsid) continue;
    HRESULT hr = S_OK;
    // Checked once without the lock and again under it, so only one thread creates the factory;
    // taking the lock needs a constructed CAtlModule in _pAtlModule.
    if (entry->pCache->pCF == nullptr) {
      CComCritSecLock<CComCriticalSection> lock(_pAtlModule->m_csStaticDataInitAndTypeInfo);
      if (entry->pCache->pCF == nullptr)
        hr = entry->pfnGetClassObject(reinterpret_cast<void*>(entry->pfnCreateInstance), IID_IUnknown,
                                      reinterpret_cast<void**>(&entry->pCache->pCF));
    }
    // If creation failed, pCF stays null and the creation result is returned; the first matching
    // entry always ends the search.
    if (entry->pCache->pCF != nullptr) hr = entry->pCache->pCF->QueryInterface(riid, object);
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AtlComModuleRegisterClassObjects(CAtlComModule* module, DWORD context, DWORD flags) {
  // Returns S_FALSE when no entry has a creator, otherwise the last result; on a failure, entries
  // registered earlier stay registered.
  HRESULT hr = S_FALSE;
  for (_ATL_OBJMAP_ENTRY** e = module->m_ppAutoObjMapFirst; e != nullptr && e < module->m_ppAutoObjMapLast; ++e) {
    if ((*e)->pfnGetClassObject == nullptr) continue;
    hr = (*e)->RegisterClassObject(context, flags);
    if (FAILED(hr)) break;
  }
  return hr;
}

HRESULT AtlComModuleRevokeClassObjects(CAtlComModule* module) {
  HRESULT hr = S_OK;
  for (_ATL_OBJMAP_ENTRY** e = module->m_ppAutoObjMapFirst; e != nullptr && e < module->m_ppAutoObjMapLast; ++e) {
    // Entries that were never registered return S_OK through their zero cookie; the walk stops at
    // the first failure.
    hr = (*e)->RevokeClassObject();
    if (FAILED(hr)) break;
  }
  return hr;
}

// ---- Module ----------------------------------------------------------------------------
CAtlModule::CAtlModule() {
  // The lock is set up before the module is published through _pAtlModule.
  m_csStaticDataInitAndTypeInfo.Init();
  _pAtlModule = this;
}

CAtlModule::~CAtlModule() {
  Term();
  m_csStaticDataInitAndTypeInfo.Term();
  // Clears the global only if no later module has replaced it.
  if (_pAtlModule == this) _pAtlModule = nullptr;
}

// Both return the count after the change.
LONG CAtlModule::Lock() { return InterlockedIncrement(&m_nLockCnt); }
LONG CAtlModule::Unlock() { return InterlockedDecrement(&m_nLockCnt); }
// Read atomically: a server's shutdown monitor reads it while other threads lock and unlock.
LONG CAtlModule::GetLockCount() { return std::atomic_ref<LONG>(m_nLockCnt).load(); }

HRESULT CAtlModule::GetGITPtr(IGlobalInterfaceTable** git) {
  if (git == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  // Created the same double-checked way as class factories; if creation fails, m_pGIT and *git
  // stay null and the error is returned.
  if (m_pGIT == nullptr) {
    CComCritSecLock<CComCriticalSection> lock(m_csStaticDataInitAndTypeInfo);
    if (m_pGIT == nullptr)
      hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                            reinterpret_cast<void**>(&m_pGIT));
  }
  *git = m_pGIT;  // the module keeps the reference
  return hr;
}

HRESULT CAtlModule::UpdateRegistryFromResource(UINT resourceId, BOOL doRegister, _ATL_REGMAP_ENTRY* entries) {
  CRegObject registrar;
  // Common replacements are added first, then the caller's map up to its entry with a null key;
  // the first failure stops the run.
  HRESULT hr = AddCommonRGSReplacements(&registrar);
  if (FAILED(hr)) return hr;
  for (const _ATL_REGMAP_ENTRY* e = entries; e != nullptr && e->szKey != nullptr; ++e) {
    hr = registrar.AddReplacement(e->szKey, e->szData);
    if (FAILED(hr)) return hr;
  }
  const std::u16string path = ModulePath();
  // A program's path is quoted, as a command line (LocalServer32) needs it: it may hold
  // blanks ("C:\Program Files\...").
  const bool program = _AtlBaseModule.GetModuleInstance() == GetModuleHandleW(nullptr);
  const std::u16string module = program ? u"\"" + path + u"\"" : path;
  // For a program at C:\Program Files\x.exe, Module becomes "C:\Program Files\x.exe" in quotes
  // while Module_Raw stays unquoted; for a DLL the two are the same.
  registrar.AddReplacement(u"Module", module.c_str());
  registrar.AddReplacement(u"Module_Raw", path.c_str());
  // The script is the "REGISTRY" resource with the given id, read from this image's own instance.
  return registrar.ModuleResourceRun(_AtlBaseModule.GetModuleInstance(), MAKEINTRESOURCEW(resourceId), u"REGISTRY",
                                     doRegister);
}

HRESULT CAtlModule::AddTermFunc(_ATL_TERMFUNC* function, DWORD_PTR data) {
  // A null function is refused, since Term would call it.
  if (function == nullptr) return E_INVALIDARG;
  CComCritSecLock<CComCriticalSection> lock(m_csStaticDataInitAndTypeInfo);
  termFunctions_.emplace_back(function, data);
  return S_OK;
}

void CAtlModule::Term() {
  // The flag makes Term run only once, so the call from the destructor after an explicit Term does
  // nothing.
  if (terminated_) return;
  terminated_ = true;
  // Term functions run in the reverse of the order they were added, and the list is emptied
  // afterwards.
  for (auto it = termFunctions_.rbegin(); it != termFunctions_.rend(); ++it) it->first(it->second);
  termFunctions_.clear();
  // The cached class factories are released after the term functions have run, and the GIT is
  // released last.
  _AtlComModule.Term();
  if (m_pGIT != nullptr) {
    m_pGIT->Release();
    m_pGIT = nullptr;
  }
}

}  // namespace ATL
