/*
 * Provides COM IDispatch objects that test scripts drive. ScriptResult holds fixed names that are
 * written and read back as properties, ScriptArray exposes "length" and numbered elements, and
 * CallbackRecorder logs every method call with its arguments. All three share DispatchBase, which
 * counts references and maps one name to an id through the subclass's IdOf, under the mutex that
 * Invoke and the readers also take. Each wrapper creates its object holding the initial reference
 * and releases it on destruction, so a script holding its own references keeps the object alive
 * after that.
 */
#include <ptxtest/script_objects.h>

#include <com/no_late_binding.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace ptxtest {
namespace {

// IDispatch with a counted reference, its names resolved by the subclass.
class DispatchBase : public plat::com::WithoutTypeInfo<IDispatch, E_NOTIMPL> {
 public:
  // Virtual so that the delete in Release runs the subclass's destructor.
  virtual ~DispatchBase() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IDispatch) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IDispatch*>(this);
    // The returned pointer carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;  // COM reference counting
    return left;
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // Only one name per call is resolved, so a request that also asks for named-argument ids gets
    // E_INVALIDARG.
    if (names == nullptr || ids == nullptr || count != 1) return E_INVALIDARG;
    std::lock_guard guard(lock_);
    const DISPID id = IdOf(names[0]);
    ids[0] = id;
    return id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }

 protected:
  // The id of a name (DISPID_UNKNOWN: not known); called under the lock.
  virtual DISPID IdOf(const std::u16string& name) = 0;

  mutable std::mutex lock_;

 private:
  // Starts at one because that reference belongs to the wrapper that creates the object and
  // releases it in its destructor.
  std::atomic<ULONG> references_{1};
};

// A copy of an argument's value (references followed).
ATL::CComVariant ValueOf(const VARIANT& argument) {
  ATL::CComVariant value;
  // VariantCopyInd follows a by-reference argument, so the copy holds the value itself, not the
  // caller's reference.
  VariantCopyInd(&value, &argument);
  return value;
}

}  // namespace

class ScriptResult::Object final : public DispatchBase {
 public:
  // Ids are positions plus one: the names {"a","b"} give "a" id 1 and "b" id 2, and every value
  // starts unset.
  explicit Object(std::vector<std::u16string> names) : names_(std::move(names)) { values_.resize(names_.size()); }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    std::lock_guard guard(lock_);
    if (id < 1 || static_cast<std::size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
    auto& slot = values_[static_cast<std::size_t>(id - 1)];
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
      // A put must carry exactly one argument, named DISPID_PROPERTYPUT; anything else is refused
      // without storing.
      if (params == nullptr || params->cArgs != 1 || params->cNamedArgs != 1 ||
          params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return DISP_E_PARAMNOTOPTIONAL;
      slot = ValueOf(params->rgvarg[0]);
      // Every put is logged by name in order, repeats included, and Puts returns that log.
      puts_.push_back(names_[static_cast<std::size_t>(id - 1)]);
      return S_OK;
    }
    if ((flags & DISPATCH_PROPERTYGET) != 0 && result != nullptr) {
      // A name that has never been put reads as not found rather than as an empty value.
      if (!slot) return DISP_E_MEMBERNOTFOUND;
      return VariantCopy(result, &*slot);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  std::optional<ATL::CComVariant> Value(std::u16string_view name) const {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return values_[i];
    return std::nullopt;
  }
  std::vector<std::u16string> Puts() const {
    std::lock_guard guard(lock_);
    return puts_;
  }
  std::vector<std::u16string> Refused() const {
    std::lock_guard guard(lock_);
    return refused_;
  }

 protected:
  DISPID IdOf(const std::u16string& name) override {
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return static_cast<DISPID>(i + 1);
    // Each lookup of an unknown name is logged, repeats included, and Refused returns that log.
    refused_.push_back(name);
    return DISPID_UNKNOWN;
  }

 private:
  const std::vector<std::u16string> names_;
  // Runs parallel to names_; an empty optional marks a value that was never put.
  std::vector<std::optional<ATL::CComVariant>> values_;
  std::vector<std::u16string> puts_;
  std::vector<std::u16string> refused_;
};

ScriptResult::ScriptResult(std::vector<std::u16string> names) : object_(new Object(std::move(names))) {}
ScriptResult::~ScriptResult() { object_->Release(); }
IDispatch* ScriptResult::Dispatch() const { return object_; }
ATL::CComVariant ScriptResult::AsVariant() const { return ATL::CComVariant(static_cast<IDispatch*>(object_)); }
std::optional<ATL::CComVariant> ScriptResult::Value(std::u16string_view name) const { return object_->Value(name); }
std::vector<std::u16string> ScriptResult::Puts() const { return object_->Puts(); }
std::vector<std::u16string> ScriptResult::Refused() const { return object_->Refused(); }

// Ids: "length" 1, element k as k + 2.
class ScriptArray::Object final : public DispatchBase {
 public:
  explicit Object(std::vector<ATL::CComVariant> elements)
      : elements_(std::move(elements)), length_(static_cast<LONG>(elements_.size())) {}

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    std::lock_guard guard(lock_);
    if ((flags & DISPATCH_PROPERTYGET) == 0 || result == nullptr) return DISP_E_MEMBERNOTFOUND;
    // length_ starts as the element count, but SetLength can replace it with any value, which
    // affects only this read and not the range check below.
    if (id == 1) return VariantCopy(result, &length_);
    // Element k has id k + 2, so id 5 reads element 3; ids below 2 give a negative index and are
    // refused.
    const LONG index = id - 2;
    if (index < 0 || static_cast<std::size_t>(index) >= elements_.size()) return DISP_E_MEMBERNOTFOUND;
    // The one index set by SetUnreadable fails its read; the default of -1 matches no element.
    if (index == unreadable_) return DISP_E_EXCEPTION;
    return VariantCopy(result, &elements_[static_cast<std::size_t>(index)]);
  }

  void SetLength(ATL::CComVariant length) {
    std::lock_guard guard(lock_);
    length_ = std::move(length);
  }
  void SetUnreadable(LONG index) {
    std::lock_guard guard(lock_);
    unreadable_ = index;
  }

 protected:
  DISPID IdOf(const std::u16string& name) override {
    if (name == u"length") return 1;
    // At most nine digits, so the value fits a LONG before the range check. Leading zeros are
    // accepted: "03" parses as 3 and, with at least four elements, yields id 5.
    if (name.empty() || name.size() > 9) return DISPID_UNKNOWN;
    LONG index = 0;
    for (const char16_t c : name) {
      if (c < u'0' || c > u'9') return DISPID_UNKNOWN;
      index = index * 10 + (c - u'0');
    }
    if (static_cast<std::size_t>(index) >= elements_.size()) return DISPID_UNKNOWN;
    return index + 2;
  }

 private:
  const std::vector<ATL::CComVariant> elements_;
  ATL::CComVariant length_;
  LONG unreadable_ = -1;
};

ScriptArray::ScriptArray(std::vector<ATL::CComVariant> elements) : object_(new Object(std::move(elements))) {}
ScriptArray::~ScriptArray() { object_->Release(); }
void ScriptArray::SetLength(ATL::CComVariant length) { object_->SetLength(std::move(length)); }
void ScriptArray::SetUnreadable(LONG index) { object_->SetUnreadable(index); }
ATL::CComVariant ScriptArray::AsVariant() const { return ATL::CComVariant(static_cast<IDispatch*>(object_)); }

class CallbackRecorder::Object final : public DispatchBase {
 public:
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    std::lock_guard guard(lock_);
    if ((flags & DISPATCH_METHOD) == 0 || id < 1 || static_cast<std::size_t>(id) > names_.size())
      return DISP_E_MEMBERNOTFOUND;
    Call call{names_[static_cast<std::size_t>(id - 1)], {}};
    if (params != nullptr) {
      // rgvarg holds the arguments last first, so walking down from cArgs records them in the
      // order the script wrote them.
      for (UINT k = params->cArgs; k > 0; --k) call.arguments.push_back(ValueOf(params->rgvarg[k - 1]));
    }
    calls_.push_back(std::move(call));
    // Wakes WaitFor, which rechecks the call count under the lock.
    recorded_.notify_all();
    return S_OK;
  }

  std::vector<Call> Calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    // Returns true once at least count calls are recorded, and false if the timeout passes first.
    return recorded_.wait_for(guard, timeout, [&] { return calls_.size() >= count; });
  }

 protected:
  // Every name is accepted. A new name gets the next id, so the first two distinct names get 1 and
  // 2, and a repeated name gets its earlier id.
  DISPID IdOf(const std::u16string& name) override {
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return static_cast<DISPID>(i + 1);
    names_.push_back(name);
    return static_cast<DISPID>(names_.size());
  }

 private:
  std::vector<std::u16string> names_;
  std::vector<Call> calls_;
  mutable std::condition_variable recorded_;
};

CallbackRecorder::CallbackRecorder() : object_(new Object) {}
CallbackRecorder::~CallbackRecorder() { object_->Release(); }
IDispatch* CallbackRecorder::Dispatch() const { return object_; }
std::vector<CallbackRecorder::Call> CallbackRecorder::Calls() const { return object_->Calls(); }
bool CallbackRecorder::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
  return object_->WaitFor(count, timeout);
}

}  // namespace ptxtest
