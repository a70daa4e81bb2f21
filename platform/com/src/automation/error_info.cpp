/*
 * Implements a per-thread error object. ErrorInfo keeps a GUID, three texts and a help context:
 * they are written through its ICreateErrorInfo methods and read back through IErrorInfo.
 * SetErrorInfo parks one reference in a thread-local slot. GetErrorInfo hands that reference to
 * the caller and empties the slot, so each error is read at most once. CreateErrorInfo makes a
 * fresh, empty object.
 */
#include "runtime/com_object.h"

#include <com/bstr.h>
#include <com/dispatch.h>

#include <string>

namespace {

class ErrorInfo final : public plat::com::ComObject<IErrorInfo, ICreateErrorInfo> {
 public:
  STDMETHODIMP GetGUID(GUID* guid) override { return Give(guid, guid_); }
  STDMETHODIMP GetSource(BSTR* source) override { return GiveText(source, source_); }
  STDMETHODIMP GetDescription(BSTR* description) override { return GiveText(description, description_); }
  STDMETHODIMP GetHelpFile(BSTR* helpFile) override { return GiveText(helpFile, helpFile_); }
  STDMETHODIMP GetHelpContext(DWORD* helpContext) override { return Give(helpContext, helpContext_); }

  STDMETHODIMP SetGUID(REFGUID guid) override { return Keep(guid_, guid); }
  STDMETHODIMP SetSource(LPOLESTR source) override { return Keep(source_, Text(source)); }
  STDMETHODIMP SetDescription(LPOLESTR description) override { return Keep(description_, Text(description)); }
  STDMETHODIMP SetHelpFile(LPOLESTR helpFile) override { return Keep(helpFile_, Text(helpFile)); }
  STDMETHODIMP SetHelpContext(DWORD helpContext) override { return Keep(helpContext_, helpContext); }

 private:
  void* Answer(REFIID riid) override {
    if (riid == IID_IErrorInfo) return static_cast<IErrorInfo*>(this);
    if (riid == IID_ICreateErrorInfo) return static_cast<ICreateErrorInfo*>(this);
    return nullptr;
  }

  // A null text is stored as empty, so the getters then hand out an empty BSTR rather than null.
  static std::u16string Text(const OLECHAR* text) { return text != nullptr ? text : u""; }
  template <class T>
  static HRESULT Keep(T& field, const T& value) {
    field = value;
    return S_OK;
  }
  template <class T>
  static HRESULT Give(T* out, const T& value) {
    if (out == nullptr) return E_INVALIDARG;
    *out = value;
    return S_OK;
  }
  // Each call allocates a new BSTR for the caller to free. The stored length is kept, so embedded
  // nulls survive.
  static HRESULT GiveText(BSTR* out, const std::u16string& value) {
    if (out == nullptr) return E_INVALIDARG;
    *out = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  GUID guid_ = GUID_NULL;
  std::u16string source_;
  std::u16string description_;
  std::u16string helpFile_;
  DWORD helpContext_ = 0;
};

// The thread's error object. Released when the thread ends.
struct ThreadError {
  IErrorInfo* info = nullptr;
  ~ThreadError() {
    if (info != nullptr) info->Release();
  }
};
thread_local ThreadError tCurrent;

}  // namespace

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  // AddRef comes before Release so that setting the object already held does not free it in
  // between.
  if (info != nullptr) info->AddRef();
  if (tCurrent.info != nullptr) tCurrent.info->Release();
  tCurrent.info = info;
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = tCurrent.info;
  tCurrent.info = nullptr;
  return *info != nullptr ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  return plat::com::HandOut(plat::com::NewObject<ErrorInfo>(), IID_ICreateErrorInfo, reinterpret_cast<void**>(info));
}
