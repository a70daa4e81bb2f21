// Doubles of the automation API's configuration objects, as the API's callers meet them:
// the configuration root answering GetConfig as a test says (one object for every
// category, or one per category), a category's IHvConfig answering reads from its values
// and recording SetValue and Apply, a rule collection with its enumerator, the API's
// save switch shared by the objects of one test, the application object, and an object
// with IDispatch only.
#pragma once

#include "idl/ptx_api.h"
#include "shared/tests/class_double.h"

#include <atlbase.h>
#include <atlcom.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace api_double {

class DispatchOnly : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                     public ptxtest::DispatchStubbed<IDispatch> {
 public:
  BEGIN_COM_MAP(DispatchOnly)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
};

// The API's switch of whether Apply saves the settings (hidden property -2 of category
// 100), shared by the objects of one test: while it is on, each successful Apply saves.
struct SaveSwitchDouble {
  std::atomic<bool> on{true};
  std::atomic<int> saves{0};
};

// A category's configuration object (or a collection's item): IHvConfig with IDispatch
// beside it. GetValue answers `values` (others VT_EMPTY with HVERROR_UNKNOWN_PROPERTY);
// SetValue records the write and changes `values`, unless `failures` names the property.
class CategoryDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                       public IHvConfig,
                       public ptxtest::DispatchStubbed<IDispatch> {
 public:
  BEGIN_COM_MAP(CategoryDouble)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IHvConfig)
  END_COM_MAP()

  STDMETHODIMP GetValue(LONG propertyId, VARIANT* value, LONG* result) override {
    ObjectLock guard(m_critsec);
    ++reads;
    const auto found = values.find(propertyId);
    if (found == values.end()) {
      *result = HVERROR_UNKNOWN_PROPERTY;
      return S_OK;
    }
    *result = HVERROR_SUCCESS;
    return VariantCopy(value, &found->second);
  }
  STDMETHODIMP SetValue(LONG propertyId, VARIANT value, LONG* result) override {
    ObjectLock guard(m_critsec);
    ++sets;
    setProperty = propertyId;
    setValue = value;
    if (const auto failure = failures.find(propertyId); failure != failures.end()) {
      *result = failure->second.second;
      return failure->second.first;
    }
    writes.emplace_back(propertyId, ATL::CComVariant(value));
    values[propertyId] = value;
    if (propertyId == HVFW_SECURITY_SETTING_SAVE_ON_APPLY && saving != nullptr && value.vt == VT_BOOL)
      saving->on = value.boolVal == VARIANT_TRUE;
    *result = setResult;
    return setAnswer;
  }
  STDMETHODIMP Apply(LONG* result) override {
    ++applies;
    *result = applyResult;
    if (!HvApiCallFailed(applyAnswer, applyResult) && saving != nullptr && saving->on) ++saving->saves;
    return applyAnswer;
  }

  // The writes of one property, in order.
  std::vector<ATL::CComVariant> WritesOf(LONG propertyId) {
    ObjectLock guard(m_critsec);
    std::vector<ATL::CComVariant> found;
    for (const auto& [property, value] : writes)
      if (property == propertyId) found.push_back(value);
    return found;
  }

  std::atomic<HRESULT> setAnswer{S_OK};
  LONG setResult = HVERROR_SUCCESS;
  HRESULT applyAnswer = S_OK;
  LONG applyResult = HVERROR_SUCCESS;
  std::optional<LONG> setProperty;
  ATL::CComVariant setValue;
  std::atomic<int> sets{0};
  std::atomic<int> applies{0};
  std::atomic<int> reads{0};
  std::map<LONG, ATL::CComVariant> values;
  std::vector<std::pair<LONG, ATL::CComVariant>> writes;  // in order
  std::map<LONG, std::pair<HRESULT, LONG>> failures;       // property: its SetValue's answer
  std::shared_ptr<SaveSwitchDouble> saving;                // null: no save switch
};

// The enumerator of a collection: VARIANTs holding the items' IDispatch; Next hands out
// at most `atMost` per call when set, and starts over at the end when `endless`.
class EnumDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IEnumVARIANT {
 public:
  BEGIN_COM_MAP(EnumDouble)
  COM_INTERFACE_ENTRY(IEnumVARIANT)
  END_COM_MAP()

  STDMETHODIMP Next(ULONG count, VARIANT* out, ULONG* fetched) override {
    ULONG given = 0;
    while (given < count && next_ < items.size() && (!atMost || given < *atMost)) {
      VariantInit(&out[given]);
      VariantCopy(&out[given], &items[next_++]);
      ++given;
      if (endless && next_ == items.size()) next_ = 0;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    next_ += count;
    return next_ <= items.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    next_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

  std::vector<ATL::CComVariant> items;
  std::optional<ULONG> atMost;
  bool endless = false;

 private:
  std::size_t next_ = 0;
};

// A rule collection: items added, removed and made as the API's are; CreateNew makes a
// CategoryDouble with `newItemValues` (not yet in the collection). Apply counts and, with
// a save switch, saves.
class CollectionDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                         public IHvFWConfigCollection,
                         public ptxtest::DispatchStubbed<IDispatch> {
 public:
  BEGIN_COM_MAP(CollectionDouble)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IHvCollection)
  COM_INTERFACE_ENTRY(IHvFWConfigCollection)
  END_COM_MAP()

  STDMETHODIMP get__NewEnum(IUnknown** enumerator) override {
    ObjectLock guard(m_critsec);
    ATL::CComObject<EnumDouble>* made = nullptr;
    ATL::CComObject<EnumDouble>::CreateInstance(&made);
    ATL::CComPtr<IUnknown> held(made->GetUnknown());
    for (auto& item : items) made->items.emplace_back(static_cast<IDispatch*>(item));
    made->atMost = enumerateAtMost;
    made->endless = enumerateEndlessly;
    return held.CopyTo(enumerator);
  }
  STDMETHODIMP AddItem(VARIANT value, LONG* result) override {
    ObjectLock guard(m_critsec);
    *result = HVERROR_SUCCESS;
    ATL::CComPtr<IHvConfig> item;
    if (value.vt != VT_DISPATCH || value.pdispVal == nullptr ||
        FAILED(value.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&item))))
      return E_INVALIDARG;
    ++adds;
    items.push_back(static_cast<ATL::CComObject<CategoryDouble>*>(item.p));
    return S_OK;
  }
  STDMETHODIMP RemoveItem(VARIANT value, LONG* result) override {
    ObjectLock guard(m_critsec);
    *result = removeResult;
    if (HvApiCallFailed(removeAnswer, removeResult)) return removeAnswer;
    ATL::CComPtr<IUnknown> wanted;
    if (value.vt != VT_DISPATCH || value.pdispVal == nullptr) return E_INVALIDARG;
    value.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&wanted));
    for (auto it = items.begin(); it != items.end(); ++it) {
      if ((*it)->GetUnknown() == wanted.p) {
        items.erase(it);
        ++removes;
        return S_OK;
      }
    }
    *result = HVERROR_FAILED;
    return S_OK;
  }
  STDMETHODIMP RemoveAll(LONG* result) override {
    ObjectLock guard(m_critsec);
    ++removeAlls;
    items.clear();
    *result = HVERROR_SUCCESS;
    return S_OK;
  }
  STDMETHODIMP Apply(LONG* result) override {
    ++applies;
    *result = HVERROR_SUCCESS;
    if (saving != nullptr && saving->on) ++saving->saves;
    return S_OK;
  }
  STDMETHODIMP Count(LONG* count) override {
    ObjectLock guard(m_critsec);
    *count = countAnswer.value_or(static_cast<LONG>(items.size()));
    return S_OK;
  }
  STDMETHODIMP CreateNew(VARIANT* item, LONG* result) override {
    *result = createResult;
    if (HvApiCallFailed(createAnswer, createResult)) return createAnswer;
    if (createdInstead) return VariantCopy(item, &*createdInstead);
    ATL::CComObject<CategoryDouble>* made = nullptr;
    ATL::CComObject<CategoryDouble>::CreateInstance(&made);
    const ATL::CComPtr<IDispatch> held(static_cast<IDispatch*>(made));
    made->values = newItemValues;
    made->saving = saving;
    ATL::CComVariant(held.p).Detach(item);
    return S_OK;
  }

  // A new item of this collection, already in it, with `itemValues`.
  ATL::CComPtr<ATL::CComObject<CategoryDouble>> AddNew(std::map<LONG, ATL::CComVariant> itemValues) {
    ATL::CComObject<CategoryDouble>* made = nullptr;
    ATL::CComObject<CategoryDouble>::CreateInstance(&made);
    ATL::CComPtr<ATL::CComObject<CategoryDouble>> held(made);
    made->values = std::move(itemValues);
    made->saving = saving;
    ObjectLock guard(m_critsec);
    items.push_back(held);
    return held;
  }
  std::size_t Size() {
    ObjectLock guard(m_critsec);
    return items.size();
  }

  std::vector<ATL::CComPtr<ATL::CComObject<CategoryDouble>>> items;
  std::map<LONG, ATL::CComVariant> newItemValues;
  std::optional<ULONG> enumerateAtMost;
  bool enumerateEndlessly = false;
  std::optional<LONG> countAnswer;  // what Count says instead of the number of items
  HRESULT createAnswer = S_OK;
  LONG createResult = HVERROR_SUCCESS;
  std::optional<ATL::CComVariant> createdInstead;  // what CreateNew hands out instead of a new item
  HRESULT removeAnswer = S_OK;
  LONG removeResult = HVERROR_SUCCESS;
  std::atomic<int> adds{0};
  std::atomic<int> removes{0};
  std::atomic<int> removeAlls{0};
  std::atomic<int> applies{0};
  std::shared_ptr<SaveSwitchDouble> saving;
};

// The application object: Enable is recorded and answered as the test says.
class AppDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IHvApp2 {
 public:
  BEGIN_COM_MAP(AppDouble)
  COM_INTERFACE_ENTRY(IHvApp2)
  END_COM_MAP()

  STDMETHODIMP GetState(ULONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Enable(LONG enable, LONG* result) override {
    enables.push_back(enable);
    *result = enableResult;
    return enableAnswer;
  }
  STDMETHODIMP Start(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Shutdown(LONG*) override { return E_NOTIMPL; }

  std::vector<LONG> enables;
  HRESULT enableAnswer = S_OK;
  LONG enableResult = HVERROR_SUCCESS;
};

// The configuration root: answers GetConfig as the test says: the object and result of
// the category in `categories` when it is there, else `handedOut` with `answerResult`.
class RootDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IHvFW {
 public:
  BEGIN_COM_MAP(RootDouble)
  COM_INTERFACE_ENTRY(IHvConfigCategory)
  COM_INTERFACE_ENTRY(IHvFW)
  END_COM_MAP()

  struct Category {
    ATL::CComVariant object;
    LONG result = HVERROR_SUCCESS;
  };

  STDMETHODIMP GetConfig(LONG categoryId, VARIANT* config, LONG* result) override {
    ObjectLock guard(m_critsec);
    askedCategory = categoryId;
    asked.push_back(categoryId);
    if (const auto found = categories.find(categoryId); found != categories.end()) {
      *result = found->second.result;
      if (!HvApiCallFailed(answer, *result)) ATL::CComVariant(found->second.object).Detach(config);
      return answer;
    }
    *result = answerResult;
    if (!HvApiCallFailed(answer, answerResult)) ATL::CComVariant(handedOut).Detach(config);
    return answer;
  }
  STDMETHODIMP Enable(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Disable(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP UpdateOEM(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP UpdateData(LONG*) override { return E_NOTIMPL; }

  // The categories asked for since `from` (an index of `asked`).
  std::vector<LONG> AskedSince(std::size_t from) {
    ObjectLock guard(m_critsec);
    return std::vector<LONG>(asked.begin() + static_cast<std::ptrdiff_t>(std::min(from, asked.size())), asked.end());
  }

  HRESULT answer = S_OK;
  LONG answerResult = HVERROR_SUCCESS;
  ATL::CComVariant handedOut;
  std::optional<LONG> askedCategory;
  std::vector<LONG> asked;
  std::map<LONG, Category> categories;
};

}  // namespace api_double
