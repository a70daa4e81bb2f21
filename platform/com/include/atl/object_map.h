// Classes in the image's object map, their registrar scripts and component categories.
#pragma once

#include <atl/module.h>

namespace ATL {

// Adds an entry to the image's object map while static objects are made.
struct _AtlObjectMapAdder {
  explicit _AtlObjectMapAdder(_ATL_OBJMAP_ENTRY* entry) { _AtlComModule.AddObjectEntry(entry); }
};

}  // namespace ATL

#define OBJECT_ENTRY_AUTO(clsid, cls)                                                                      \
  namespace {                                                                                                \
  ::ATL::_ATL_OBJMAP_CACHE ptx_object_cache_##cls = {nullptr, 0};                                          \
  ::ATL::_ATL_OBJMAP_ENTRY ptx_object_entry_##cls = {                                                      \
      &(clsid), &cls::UpdateRegistry, &cls::_ClassFactoryCreatorClass::CreateInstance,                 \
      &cls::_CreatorClass::CreateInstance, &ptx_object_cache_##cls, &cls::GetObjectDescription,      \
      &cls::GetCategoryMap, &cls::ObjectMain};                                                         \
  const ::ATL::_AtlObjectMapAdder ptx_object_adder_##cls(&ptx_object_entry_##cls);                       \
  }

// A class that is registered but made only by its own code (no class object).
#define OBJECT_ENTRY_NON_CREATEABLE_EX_AUTO(clsid, cls)                                                    \
  namespace {                                                                                                \
  ::ATL::_ATL_OBJMAP_CACHE ptx_object_cache_##cls = {nullptr, 0};                                          \
  ::ATL::_ATL_OBJMAP_ENTRY ptx_object_entry_##cls = {                                                      \
      &(clsid), &cls::UpdateRegistry, nullptr, nullptr, &ptx_object_cache_##cls,                        \
      &cls::GetObjectDescription, &cls::GetCategoryMap, &cls::ObjectMain};                          \
  const ::ATL::_AtlObjectMapAdder ptx_object_adder_##cls(&ptx_object_entry_##cls);                       \
  }

// The class's registrar script: the image's resource REGISTRY `resid`.
#define DECLARE_REGISTRY_RESOURCEID(resid)                              \
  static HRESULT WINAPI UpdateRegistry(BOOL doRegister) {               \
    return ::ATL::_pAtlModule->UpdateRegistryFromResource(resid, doRegister); \
  }
#define DECLARE_REGISTRY_RESOURCEID_V2(resid, ...) DECLARE_REGISTRY_RESOURCEID(resid)
#define DECLARE_NO_REGISTRY() \
  static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }

// Component categories, written as "Implemented Categories" and "Required Categories"
// below the class's key. A class without a map declares none.
#define BEGIN_CATEGORY_MAP(x)                                       \
  static const ::ATL::_ATL_CATMAP_ENTRY* GetCategoryMap() {         \
    static const ::ATL::_ATL_CATMAP_ENTRY entries[] = {
#define IMPLEMENTED_CATEGORY(catid) {_ATL_CATMAP_ENTRY_IMPLEMENTED, &(catid)},
#define REQUIRED_CATEGORY(catid) {_ATL_CATMAP_ENTRY_REQUIRED, &(catid)},
#define END_CATEGORY_MAP()              \
  {_ATL_CATMAP_ENTRY_END, nullptr}};    \
  return entries;                       \
  }
