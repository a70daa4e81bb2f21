/*
 * Builds PtxApi's configuration root by hand. The path is the install folder from PtxDataFilePath,
 * with a backslash added when missing and "PtxApi.dll" appended. COM loads the library, and its
 * DllGetClassObject gives the class factory for CLSID_HvPersonalFirewallConfig. The factory then
 * creates the IHvFW object directly into target.
 */
#include "ptxapi/oem/legacy_api.h"

#include "shared/logging/logging.h"
#include "shared/util/ptx_data_path.h"

#include <atlbase.h>
#include <objbase.h>

#include <string>

namespace {

constexpr WCHAR kLegacyApiLog[] = u"HvPersonalFirewallEx";
constexpr WCHAR kCreateApiFunction[] = u"CreatePTXAPI";

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

}  // namespace

HRESULT CreatePTXAPI(IHvFW** target) {
  if (target == nullptr) return E_POINTER;
  *target = nullptr;
  std::u16string path = PtxDataFilePath(u"", kPtxInstallFolder);
  // An empty folder is left as it is, so the path becomes just "PtxApi.dll".
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += u"PtxApi.dll";

  // Freed by COM once unused: the target holds it.
  const HINSTANCE library = CoLoadLibrary(path.data(), TRUE);
  if (library == nullptr) {
    ETW_LOG(4, kLegacyApiLog, kCreateApiFunction, u"CoLoadLibrary failed, win32=%d", GetLastError());
    return CO_E_DLLNOTFOUND;
  }
  const auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(library, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    ETW_LOG(4, kLegacyApiLog, kCreateApiFunction, u"DllGetClassObject not found in dll");
    return E_NOTIMPL;
  }
  ATL::CComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(CLSID_HvPersonalFirewallConfig, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  ETW_LOG(1, kLegacyApiLog, kCreateApiFunction, u"DllGetClassObject of legacy API returned hr=%d", hr);
  if (FAILED(hr) || factory == nullptr) {
    ETW_LOG(4, kLegacyApiLog, kCreateApiFunction, u"Failed to create legacy API class factory: hr=%d", hr);
    // A call that succeeded but gave no factory is reported as E_NOINTERFACE.
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  // target is written only by CreateInstance; the factory reference is released when the function
  // returns.
  hr = factory->CreateInstance(nullptr, IID_IHvFW, reinterpret_cast<void**>(target));
  if (FAILED(hr)) ETW_LOG(4, kLegacyApiLog, kCreateApiFunction, u"Failed to create legacy API object: hr=%d", hr);
  return hr;
}
