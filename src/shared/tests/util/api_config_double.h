// Doubles of the automation API's configuration objects, as the API's callers meet them:
// the configuration root answering GetConfig as a test says, a category's IHvConfig
// recording SetValue and Apply, and an object with IDispatch only.
#pragma once

#include "idl/ptx_api.h"
#include "shared/tests/class_double.h"

#include <atlbase.h>
#include <atlcom.h>

#include <atomic>
#include <optional>

namespace api_double {

class DispatchOnly : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                     public ptxtest::DispatchStubbed<IDispatch> {
 public:
  BEGIN_COM_MAP(DispatchOnly)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
};

// A category's configuration object: IHvConfig with IDispatch beside it.
class CategoryDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                       public IHvConfig,
                       public ptxtest::DispatchStubbed<IDispatch> {
 public:
  BEGIN_COM_MAP(CategoryDouble)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IHvConfig)
  END_COM_MAP()

  STDMETHODIMP GetValue(LONG, VARIANT*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetValue(LONG propertyId, VARIANT value, LONG* result) override {
    ++sets;
    setProperty = propertyId;
    setValue = value;
    *result = setResult;
    return setAnswer;
  }
  STDMETHODIMP Apply(LONG* result) override {
    ++applies;
    *result = applyResult;
    return applyAnswer;
  }

  std::atomic<HRESULT> setAnswer{S_OK};
  LONG setResult = HVERROR_SUCCESS;
  HRESULT applyAnswer = S_OK;
  LONG applyResult = HVERROR_SUCCESS;
  std::optional<LONG> setProperty;
  ATL::CComVariant setValue;
  std::atomic<int> sets{0};
  std::atomic<int> applies{0};
};

// The configuration root: answers GetConfig as the test says.
class RootDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IHvFW {
 public:
  BEGIN_COM_MAP(RootDouble)
  COM_INTERFACE_ENTRY(IHvConfigCategory)
  COM_INTERFACE_ENTRY(IHvFW)
  END_COM_MAP()

  STDMETHODIMP GetConfig(LONG categoryId, VARIANT* config, LONG* result) override {
    askedCategory = categoryId;
    *result = answerResult;
    if (!HvApiCallFailed(answer, answerResult)) ATL::CComVariant(handedOut).Detach(config);
    return answer;
  }
  STDMETHODIMP Enable(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Disable(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP UpdateOEM(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP UpdateData(LONG*) override { return E_NOTIMPL; }

  HRESULT answer = S_OK;
  LONG answerResult = HVERROR_SUCCESS;
  ATL::CComVariant handedOut;
  std::optional<LONG> askedCategory;
};

}  // namespace api_double
