// What the stand-ins that are in-process servers share: the self-registration of their
// class under HKCR "CLSID\{...}\InprocServer32" (the library's own path, threading model
// "Both") by a registrar script. Their objects are ATL objects (an interface map, made
// as CComObject by the class factory, class_factory.h); an image that uses this links
// ptx_atl.
#pragma once

#include <atl/registrar.h>

#include <string>

namespace suite_stand_in {

namespace internal {

inline constexpr char16_t kInprocClassScript[] =
    u"HKCR\n"
    u"{\n"
    u"  NoRemove CLSID\n"
    u"  {\n"
    u"    ForceRemove %CLSID% = s '%DESCRIPTION%'\n"
    u"    {\n"
    u"      InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Both' }\n"
    u"    }\n"
    u"  }\n"
    u"}\n";

inline HRESULT RunInprocClassScript(const std::u16string& clsid, const std::u16string& description,
                                    const std::u16string& module, bool doRegister) {
  ATL::CRegObject registrar;
  registrar.AddReplacement(u"CLSID", clsid.c_str());
  registrar.AddReplacement(u"DESCRIPTION", description.c_str());
  registrar.AddReplacement(u"MODULE", module.c_str());
  return doRegister ? registrar.StringRegister(kInprocClassScript) : registrar.StringUnregister(kInprocClassScript);
}

}  // namespace internal

// Registers the class `clsid` ("{...}") as served by the library holding `anchor` (any
// address inside it).
inline HRESULT RegisterInprocClass(const std::u16string& clsid, const std::u16string& description, const void* anchor) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(anchor), &self);
  WCHAR path[MAX_PATH] = {};
  if (GetModuleFileNameW(self, path, MAX_PATH) == 0) return SELFREG_E_CLASS;
  return FAILED(internal::RunInprocClassScript(clsid, description, path, true)) ? SELFREG_E_CLASS : S_OK;
}

inline HRESULT UnregisterInprocClass(const std::u16string& clsid) {
  internal::RunInprocClassScript(clsid, std::u16string(), std::u16string(), false);
  return S_OK;
}

}  // namespace suite_stand_in

// The registration entry points of a library that serves the one class `clsid` ("{...}",
// described as `description`): it registers and unregisters itself and never unloads.
#define SUITE_STAND_IN_REGISTRATION(clsid, description)                                    \
  STDAPI DllCanUnloadNow() { return S_FALSE; }                                           \
  STDAPI DllRegisterServer() {                                                           \
    return suite_stand_in::RegisterInprocClass(clsid, description,                       \
                                               reinterpret_cast<const void*>(&DllRegisterServer)); \
  }                                                                                      \
  STDAPI DllUnregisterServer() { return suite_stand_in::UnregisterInprocClass(clsid); }

// DllGetClassObject of a library that serves the one class `served` through the factory
// `makeFactory` gives at the first call (a new one, or a reference to one kept elsewhere),
// and the registration entry points above. Needs class_factory.h.
#define SUITE_STAND_IN_SERVER(served, makeFactory, clsid, description)                   \
  STDAPI DllGetClassObject(REFCLSID asked, REFIID riid, LPVOID* object) {               \
    static auto&& factory = makeFactory;                                               \
    return suite_stand_in::GetClassObject(asked, served, factory, riid, object);       \
  }                                                                                     \
  SUITE_STAND_IN_REGISTRATION(clsid, description)
