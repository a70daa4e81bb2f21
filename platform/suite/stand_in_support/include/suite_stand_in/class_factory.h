// The class object of a stand-in served in the test's own process: it lives as long as
// its registration, so its references are not counted. Each object it makes is an
// `Object` built on the stand-in's shared `State` (which counts the creations) and
// handed out as the interface asked for; aggregation is refused. An `Object` with an
// interface map is made as ATL::CComObject<Object> and given the state by its Init;
// any other is constructed from the state, holding one reference.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <objbase.h>
#include <unknwn.h>

#include <memory>
#include <utility>

namespace suite_stand_in {

template <class State, class Object>
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(std::shared_ptr<State> state) : state_(std::move(state)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *result = nullptr, E_NOINTERFACE;
    *result = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** result) override {
    *result = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ++state_->creations;
    if constexpr (requires { Object::_GetEntries(); }) {
      ATL::CComObject<Object>* object = nullptr;
      if (const HRESULT hr = ATL::CComObject<Object>::CreateInstance(&object); FAILED(hr)) return hr;
      const ATL::CComPtr<ATL::CComObject<Object>> held(object);
      object->Init(state_);
      return object->QueryInterface(riid, result);
    } else {
      auto* object = new Object(state_);  // starts with one reference, dropped below
      const HRESULT hr = object->QueryInterface(riid, result);
      object->Release();
      return hr;
    }
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<State> state_;
};

// DllGetClassObject of a library that serves the one class `served` through `factory`.
template <class Factory>
HRESULT GetClassObject(REFCLSID asked, REFCLSID served, Factory& factory, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (asked != served) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, object);
}

}  // namespace suite_stand_in
