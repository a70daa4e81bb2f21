/*
 * Serves IHvGensettings objects from this process while a ScopedGensettings lives: the scope
 * registers a class factory built on its State, and the objects hold that State through Init. The
 * test's setters write the State under its mutex. The objects read it under the same mutex, record
 * each alert id asked, and build their outputs from a copy of the matching AlertAnswer. The State
 * stays alive while any object still holds it.
 */
#include <gensettings/stand_in.h>
#include <suite_stand_in/class_factory.h>

#include <atlbase.h>
#include <atlcom.h>
#include <oleauto.h>

#include <atomic>
#include <map>
#include <mutex>

namespace gensettings_stand_in {

// The counters are atomic so that Creations and Live can read them without the lock.
struct State {
  std::atomic<int> creations{0};
  std::atomic<int> live{0};
  mutable std::mutex lock;
  VARIANT_BOOL informational = VARIANT_TRUE;         // guarded by lock
  HRESULT informationalHr = S_OK;                    // guarded by lock
  std::map<std::u16string, AlertAnswer> answers;     // guarded by lock
  std::vector<std::u16string> asked;                 // guarded by lock
};

namespace {

// A one-dimensional array of `type` holding the values; VT_VARIANT elements hold VT_I4.
HRESULT MakeArray(VARTYPE type, const std::vector<LONG>& values, VARIANT* out) {
  SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
  if (array == nullptr) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    LONG value = values[static_cast<std::size_t>(i)];
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_I4;
    element.lVal = value;
    // For VT_VARIANT the VT_I4 variant is stored; for other types the LONG itself is stored.
    const HRESULT hr =
        SafeArrayPutElement(array, &i, type == VT_VARIANT ? static_cast<void*>(&element) : static_cast<void*>(&value));
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  // Written only on success, so a failed call leaves the caller's VARIANT as it was.
  out->vt = static_cast<VARTYPE>(VT_ARRAY | type);
  out->parray = array;
  return S_OK;
}

class ATL_NO_VTABLE Gensettings : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IHvGensettings {
 public:
  BEGIN_COM_MAP(Gensettings)
  COM_INTERFACE_ENTRY(IHvGensettings)
  END_COM_MAP()

  ~Gensettings() {
    if (state_) --state_->live;
  }
  void Init(std::shared_ptr<State> state) {
    state_ = std::move(state);
    ++state_->live;
  }

  STDMETHODIMP Unused3() override { return E_NOTIMPL; }
  STDMETHODIMP Unused4() override { return E_NOTIMPL; }
  STDMETHODIMP Unused5() override { return E_NOTIMPL; }
  STDMETHODIMP Unused6() override { return E_NOTIMPL; }
  STDMETHODIMP Unused7() override { return E_NOTIMPL; }
  STDMETHODIMP Unused8() override { return E_NOTIMPL; }
  STDMETHODIMP Unused9() override { return E_NOTIMPL; }
  STDMETHODIMP Unused11() override { return E_NOTIMPL; }
  STDMETHODIMP Unused12() override { return E_NOTIMPL; }

  STDMETHODIMP GetInformationalAlerts(VARIANT_BOOL* shown) override {
    if (shown == nullptr) return E_POINTER;
    std::lock_guard guard(state_->lock);
    // A failing HRESULT leaves *shown untouched; a success code such as S_FALSE still writes it
    // and is passed back.
    if (FAILED(state_->informationalHr)) return state_->informationalHr;
    *shown = state_->informational;
    return state_->informationalHr;
  }

  STDMETHODIMP GetAlertSettings(VARIANT alertId, VARIANT*, VARIANT* optionIds, VARIANT* optionValues,
                                VARIANT* applicationId, LONG* result) override {
    // Checked first, so a call with a null out-pointer is not recorded in Asked.
    if (optionIds == nullptr || optionValues == nullptr || applicationId == nullptr || result == nullptr)
      return E_POINTER;
    if (alertId.vt != VT_BSTR) return E_INVALIDARG;
    AlertAnswer answer;
    {
      std::lock_guard guard(state_->lock);
      // A null BSTR is recorded and looked up as the empty id.
      const std::u16string id = alertId.bstrVal != nullptr ? std::u16string(alertId.bstrVal) : std::u16string();
      state_->asked.push_back(id);
      // Copied so that the outputs are built after the lock is let go; an id without an answer
      // keeps AlertAnswer's defaults.
      if (const auto found = state_->answers.find(id); found != state_->answers.end()) answer = found->second;
    }
    *result = answer.result;
    if (FAILED(answer.hr)) return answer.hr;
    std::vector<LONG> ids;
    std::vector<LONG> values;
    // Options {(5,1),(7,0)} give ids [5,7] and values [1,0].
    for (const auto& [option, value] : answer.options) {
      ids.push_back(option);
      values.push_back(value);
    }
    HRESULT hr = MakeArray(answer.elementType, ids, optionIds);
    if (SUCCEEDED(hr)) hr = MakeArray(answer.elementType, values, optionValues);
    if (FAILED(hr)) return hr;
    if (answer.applicationIdType == VT_BSTR) {
      applicationId->vt = VT_BSTR;
      applicationId->bstrVal = SysAllocString(answer.applicationId.c_str());
    } else {
      applicationId->vt = answer.applicationIdType;
      // Zeroing llVal clears the first eight bytes of the value, whichever member the type uses.
      applicationId->llVal = 0;
    }
    return answer.hr;
  }

 private:
  std::shared_ptr<State> state_;
};

using Factory = suite_stand_in::ClassFactory<State, Gensettings>;

}  // namespace

ScopedGensettings::ScopedGensettings() : state_(std::make_shared<State>()) {
  factory_ = std::make_shared<Factory>(state_);
  // Registered with REGCLS_MULTIPLEUSE, so one registration serves every creation until it is
  // revoked; its result is not checked.
  CoRegisterClassObject(CLSID_HvGensettings, factory_.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

ScopedGensettings::~ScopedGensettings() {
  // Objects already made keep working on the State through their own shared_ptr.
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
}

void ScopedGensettings::SetInformationalAlerts(VARIANT_BOOL shown, HRESULT hr) {
  std::lock_guard guard(state_->lock);
  state_->informational = shown;
  state_->informationalHr = hr;
}

void ScopedGensettings::SetAnswer(const std::u16string& alertId, AlertAnswer answer) {
  std::lock_guard guard(state_->lock);
  state_->answers[alertId] = std::move(answer);
}

std::vector<std::u16string> ScopedGensettings::Asked() const {
  std::lock_guard guard(state_->lock);
  return state_->asked;
}

// Read without the lock, so a count may change as soon as it is returned.
int ScopedGensettings::Creations() const { return state_->creations; }
int ScopedGensettings::Live() const { return state_->live; }

}  // namespace gensettings_stand_in
