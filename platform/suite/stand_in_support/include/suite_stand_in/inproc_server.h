// What the stand-ins that are in-process servers share: the self-registration of their
// class under HKCR "CLSID\{...}\InprocServer32" (the library's own path, threading model
// "Both"), and the reference counting of an object with one interface.
#pragma once

#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <string>

namespace suite_stand_in {

namespace internal {

inline HRESULT SetClassText(const std::u16string& path, const char16_t* name, const std::u16string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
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
  const std::u16string key = u"CLSID\\" + clsid;
  for (const HRESULT hr : {internal::SetClassText(key, nullptr, description),
                           internal::SetClassText(key + u"\\InprocServer32", nullptr, path),
                           internal::SetClassText(key + u"\\InprocServer32", u"ThreadingModel", u"Both")})
    if (FAILED(hr)) return hr;
  return S_OK;
}

inline HRESULT UnregisterInprocClass(const std::u16string& clsid) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + clsid).c_str());
  return S_OK;
}

// IUnknown of an object that answers one interface; it starts with one reference.
template <class Interface>
class SingleInterfaceObject : public Interface {
 public:
  virtual ~SingleInterfaceObject() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (result == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != __uuidof(Interface)) return *result = nullptr, E_NOINTERFACE;
    *result = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace suite_stand_in
