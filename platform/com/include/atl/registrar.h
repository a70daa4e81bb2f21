// The registrar: runs registry scripts (.rgs) into the registry.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {DB4FBF4C-8F23-4FD5-97CB-84020AE74965} = s 'Service Class'
//       {
//         val AppID = s '%APPID%'
//         InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Both' }
//       }
//     }
//   }
//
// Tokens are separated by blanks (a brace stands alone; a bare name such as
// "{DB4FBF4C-...}" keeps its braces). Roots: HKCR, HKCU, HKLM, HKU, HKCC (or their long
// names). A key line may carry ForceRemove (deleted whole before it is written, and on unregistration), NoRemove
// (never deleted) or Delete (deleted on registration); "= type 'value'" sets its default
// value and "val name = type 'value'" a named one. Types: s (REG_SZ), e (REG_EXPAND_SZ),
// d (REG_DWORD, decimal or 0x hexadecimal), b (REG_BINARY, hexadecimal digits), m
// (REG_MULTI_SZ, texts separated by \0). Names and values may be quoted with '...' ('' is
// a quote). %NAME% is replaced (names without regard to case; %% is a percent sign); an
// unknown name fails with DISP_E_EXCEPTION.
//
// Unregistration walks the same script: named values are removed, and a key without
// NoRemove goes once it has no sub-keys left (a ForceRemove key goes whole).
#pragma once

#include <atl/module.h>
#include <win32/text/casefold.h>
#include <win32/modules/resources.h>

#include <map>
#include <string>

namespace ATL {

class CRegObject : public IRegistrar {
 public:
  CRegObject() = default;
  virtual ~CRegObject() = default;
  CRegObject(const CRegObject&) = delete;
  CRegObject& operator=(const CRegObject&) = delete;

  HRESULT FinalConstruct() { return S_OK; }

  // Lives on its owner's stack: references are not counted.
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 0; }

  STDMETHODIMP AddReplacement(LPCOLESTR key, LPCOLESTR item) override;
  STDMETHODIMP ClearReplacements() override;

  // Scripts from resources of type `type` in the module file (a Windows path).
  STDMETHODIMP ResourceRegisterSz(LPCOLESTR resourceFile, LPCOLESTR id, LPCOLESTR type) override;
  STDMETHODIMP ResourceUnregisterSz(LPCOLESTR resourceFile, LPCOLESTR id, LPCOLESTR type) override;
  STDMETHODIMP ResourceRegister(LPCOLESTR resourceFile, UINT id, LPCOLESTR type) override;
  STDMETHODIMP ResourceUnregister(LPCOLESTR resourceFile, UINT id, LPCOLESTR type) override;
  // Scripts in a file (UTF-8 or UTF-16 text).
  STDMETHODIMP FileRegister(LPCOLESTR fileName) override;
  STDMETHODIMP FileUnregister(LPCOLESTR fileName) override;
  STDMETHODIMP StringRegister(LPCOLESTR script) override;
  STDMETHODIMP StringUnregister(LPCOLESTR script) override;

  // A script among the resources of a loaded module.
  ATL_IMAGE_LOCAL HRESULT ModuleResourceRun(HMODULE module, LPCOLESTR id, LPCOLESTR type, BOOL doRegister);

 private:
  HRESULT Run(std::u16string_view script, BOOL doRegister);
  HRESULT RunResource(const plat::resources::ResourceSet& resources, LPCOLESTR id, LPCOLESTR type, BOOL doRegister);
  HRESULT ResourceRun(LPCOLESTR resourceFile, LPCOLESTR id, LPCOLESTR type, BOOL doRegister);
  HRESULT FileRun(LPCOLESTR fileName, BOOL doRegister);

  std::map<std::u16string, std::u16string, plat::LessNoCase> replacements_;
};

}  // namespace ATL
