// Reference counting and QueryInterface for the platform's own COM objects.
#pragma once

#include <com/unknown.h>

#include <atomic>
#include <utility>

namespace plat::com {

// The first interface answers for IUnknown; Answer gives every other one.
template <class Primary, class... Others>
class ComObject : public Primary, public Others... {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** object) final {
    if (object == nullptr) return E_POINTER;
    *object = riid == IID_IUnknown ? static_cast<IUnknown*>(static_cast<Primary*>(this)) : Answer(riid);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() final { return ++references_; }
  STDMETHODIMP_(ULONG) Release() final {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // The object as the interface `riid` names, or null. IUnknown is answered already.
  virtual void* Answer(REFIID riid) = 0;

 private:
  std::atomic<ULONG> references_{1};
};

// A new object holding one reference, which its last Release gives back.
template <class T, class... Args>
T* NewObject(Args&&... args) {
  return new T(std::forward<Args>(args)...);
}

// Hands a new object's first reference to an out-parameter as the interface asked for.
template <class T>
HRESULT HandOut(T* object, REFIID riid, void** out) {
  const HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

}  // namespace plat::com
