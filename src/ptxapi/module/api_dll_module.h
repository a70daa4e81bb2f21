// The module of the automation API's deliverables (PtxApi, PTXOEM): the product's locked
// DLL module with the registration entry points.
#pragma once

#include "shared/util/locked_dll_module.h"

template <class T>
class CPtxApiDllModuleT : public Fennrock::CLockedDllModuleT<T> {
 public:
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
};
