// A test's COM object that lives on its stack: it answers for each of its interfaces
// (the first also for IUnknown) and counts its references, which never free it.
#pragma once

#include <com/unknown.h>

#include <atomic>

namespace ptxtest {

template <class First, class... Rest>
class StackObject : public First, public Rest... {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    if (riid == IID_IUnknown || riid == __uuidof(First)) {
      *result = static_cast<First*>(this);
    } else {
      ((*result == nullptr && riid == __uuidof(Rest) ? *result = static_cast<Rest*>(this) : nullptr), ...);
    }
    if (*result == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  STDMETHODIMP_(ULONG) Release() override { return --references; }

  std::atomic<ULONG> references{1};
};

}  // namespace ptxtest
