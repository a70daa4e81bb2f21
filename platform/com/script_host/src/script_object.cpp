/*
 * Gives scripts a property bag behind IDispatch: GetIDsOfNames gives every name a DISPID, adding
 * an empty property the first time it sees that name, and Invoke reads or writes the property with
 * that DISPID. One mutex guards the property vector in both calls and in the snapshot.
 * NewScriptObject makes such an object. ScriptObjectProperties copies the properties out through a
 * private interface, and any other IDispatch yields an empty list.
 */
#include "script_object.h"

#include <com/stand_in_objects.h>

#include <mutex>

namespace scripthost {
namespace {

// The interface by which ScriptObjectProperties recognises its objects.
struct IScriptObjectProperties : IUnknown {
  // Replaces everything in `out` with copies of the current name/value pairs, taken while the lock
  // is held.
  virtual void CopyProperties(std::vector<std::pair<std::u16string, ATL::CComVariant>>& out) = 0;
};
DECLARE_INTERFACE_IID(IScriptObjectProperties, "6E5E5C0A-7A53-4C1B-9C2E-3B8F1D4A2C77")

class ATL_NO_VTABLE ScriptObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                   public plat::com::WithoutTypeInfo<IDispatch, E_NOTIMPL>,
                                   public IScriptObjectProperties {
 public:
  BEGIN_COM_MAP(ScriptObject)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IScriptObjectProperties)
  END_COM_MAP()

  void Init() {}

  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr || names[0] == nullptr) return E_INVALIDARG;
    if (count != 1) return DISP_E_UNKNOWNNAME;  // no member here takes named arguments
    std::lock_guard guard(lock_);
    const std::u16string name = names[0];
    // Names are compared exactly, so the match is case-sensitive. A property's DISPID is its index
    // plus one, so the third name seen gets 3. Properties are never removed, so an ID stays valid
    // for the object's life.
    for (std::size_t i = 0; i < properties_.size(); ++i) {
      if (properties_[i].first == name) {
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    }
    // An unseen name is stored with an empty value, and its DISPID is the new size. The first name
    // ever seen therefore gets 1.
    properties_.emplace_back(name, ATL::CComVariant());
    ids[0] = static_cast<DISPID>(properties_.size());
    return S_OK;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (params == nullptr) return E_INVALIDARG;
    std::lock_guard guard(lock_);
    // DISPIDs start at 1, so 0 and negative IDs fall outside the range and are refused before any
    // indexing.
    if (id < 1 || static_cast<std::size_t>(id) > properties_.size()) return DISP_E_MEMBERNOTFOUND;
    ATL::CComVariant& value = properties_[static_cast<std::size_t>(id - 1)].second;
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
      if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      ATL::CComVariant copy;
      // VariantCopyInd copies through VT_BYREF, so the stored value never points into the caller's
      // memory. Copying into a temporary first leaves the old value intact if the copy fails.
      // Attach then clears the old value and moves the copy in.
      if (const HRESULT hr = VariantCopyInd(&copy, &params->rgvarg[0]); FAILED(hr)) return hr;
      value.Attach(&copy);
      return S_OK;
    }
    // Every call without a put flag, whether a get or a method call, is read as a plain read and
    // must pass no arguments.
    if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    return result != nullptr ? VariantCopy(result, &value) : S_OK;
  }

  void CopyProperties(std::vector<std::pair<std::u16string, ATL::CComVariant>>& out) override {
    std::lock_guard guard(lock_);
    out.assign(properties_.begin(), properties_.end());
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::u16string, ATL::CComVariant>> properties_;
};

}  // namespace

IDispatch* NewScriptObject() {
  IDispatch* object = nullptr;
  plat::com::NewObject<ScriptObject>(&object);
  return object;
}

std::vector<std::pair<std::u16string, ATL::CComVariant>> ScriptObjectProperties(IDispatch* object) {
  std::vector<std::pair<std::u16string, ATL::CComVariant>> properties;
  IScriptObjectProperties* own = nullptr;
  // A null object, or one that does not answer this IID, gives an empty vector. The reference
  // added by QueryInterface is released once the copy is made.
  if (object != nullptr && SUCCEEDED(object->QueryInterface(IID_IScriptObjectProperties, reinterpret_cast<void**>(&own)))) {
    own->CopyProperties(properties);
    own->Release();
  }
  return properties;
}

}  // namespace scripthost
