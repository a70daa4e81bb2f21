// "HNetCfg.FwProduct" and "HNetCfg.FwProducts": a firewall product registers itself with
// the Windows Firewall, which stays off while the registration object lives. Both are
// reached late-bound, by name through IDispatch.
#include "stand_in.h"

#include <win32/text/casefold.h>
#include <win32/text/format.h>

#include <span>
#include <string>
#include <vector>

namespace plat::netfw {
namespace {

// One entry of a class's name table: a member name and the DISPID that the class's Invoke tests
// for.
struct DispatchName {
  const char16_t* name;
  DISPID id;
};

// The DISPIDs of the names asked for; DISP_E_UNKNOWNNAME when one is not in the table.
HRESULT IdsOfNames(std::span<const DispatchName> table, LPOLESTR* names, UINT count, DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_POINTER;
  // Every slot is filled even after a miss, with DISPID_UNKNOWN for unknown names, and the result
  // stays DISP_E_UNKNOWNNAME once any name misses. Example: {"displayname", "Foo"} against Product
  // gives ids {1, DISPID_UNKNOWN} and DISP_E_UNKNOWNNAME.
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (const DispatchName& entry : table) {
      // Matching ignores case, and a null name never matches.
      if (names[i] != nullptr && CompareNoCase(names[i], entry.name) == 0) ids[i] = entry.id;
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// The one argument of a call; a by-reference VARIANT is followed.
const VARIANT* SingleArgument(const DISPPARAMS* params) {
  // Anything other than exactly one positional slot yields null, which callers answer with
  // DISP_E_BADPARAMCOUNT.
  if (params == nullptr || params->cArgs != 1 || params->rgvarg == nullptr) return nullptr;
  const VARIANT* value = &params->rgvarg[0];
  // Only one level of VT_VARIANT | VT_BYREF is followed. Other by-reference types come back as
  // they are and then fail the callers' type checks.
  if (value->vt == (VT_VARIANT | VT_BYREF)) value = value->pvarVal;
  return value;
}

// IDispatch without type information: the names come from the class's table, each class
// answers Invoke.
template <class Derived>
class ATL_NO_VTABLE LateBound : public VtableOnly<IDispatch> {
 public:
  // The interface id and locale are ignored. Lookup uses Derived::kNames, so each class using this
  // must define that static table.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return IdsOfNames(Derived::kNames, names, count, ids);
  }
};

// A text as the result of a property get.
HRESULT ReturnText(std::u16string_view text, VARIANT* result) {
  // On allocation failure the result is left as VT_BSTR with a null bstrVal, and E_OUTOFMEMORY is
  // returned.
  VariantInit(result);
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return result->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The values repeat on purpose: 1 and 2 mean DisplayName and RuleCategories to Product, and
// Register and Count to Products. Each class matches them only against its own table.
enum : DISPID { kDisplayName = 1, kRuleCategories = 2, kRegister = 1, kCount = 2 };

// A product description that the caller fills in through property puts. Products::Register later
// reads it back through property gets.
class ATL_NO_VTABLE Product : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                              public ATL::CComCoClass<Product, &CLSID_NetFwProduct>,
                              public LateBound<Product> {
 public:
  static constexpr DispatchName kNames[] = {{u"DisplayName", kDisplayName}, {u"RuleCategories", kRuleCategories}};

  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(Product)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT FinalConstruct() { return Injected(u"IClassFactory::CreateInstance", u"HNetCfg.FwProduct"); }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    // Any put flag goes to the setters before the get flag is looked at.
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
      const VARIANT* value = SingleArgument(params);
      if (value == nullptr) return DISP_E_BADPARAMCOUNT;
      if (id == kDisplayName) return PutDisplayName(*value);
      if (id == kRuleCategories) return PutRuleCategories(*value);
      return DISP_E_MEMBERNOTFOUND;
    }
    // A get without a result slot is answered with DISP_E_MEMBERNOTFOUND, not E_POINTER.
    if ((flags & DISPATCH_PROPERTYGET) == 0 || result == nullptr) return DISP_E_MEMBERNOTFOUND;
    if (id == kDisplayName) return ReturnText(m_displayName, result);
    if (id != kRuleCategories) return DISP_E_MEMBERNOTFOUND;
    // The categories as their text "0,2": all the products object needs to record them.
    std::u16string text;
    // Example: categories {0, 2} give "0,2", and no categories give the empty text.
    for (LONG category : m_categories) text += (text.empty() ? u"" : u",") + FormatW(u"%d", category);
    return ReturnText(text, result);
  }

 private:
  HRESULT PutDisplayName(const VARIANT& value) {
    if (const HRESULT hr = Injected(u"INetFwProduct::put_DisplayName"); FAILED(hr)) return hr;
    if (value.vt != VT_BSTR) return E_INVALIDARG;
    // A null BSTR is stored as empty text, since SysStringLen of null is 0. A value that is not a
    // BSTR leaves the old name unchanged.
    m_displayName.assign(value.bstrVal != nullptr ? value.bstrVal : u"", SysStringLen(value.bstrVal));
    return S_OK;
  }
  // An array of VARIANTs, each a number.
  HRESULT PutRuleCategories(const VARIANT& value) {
    if (const HRESULT hr = Injected(u"INetFwProduct::put_RuleCategories"); FAILED(hr)) return hr;
    SAFEARRAY* array = nullptr;
    if (value.vt == (VT_ARRAY | VT_VARIANT)) array = value.parray;
    // Both a direct and a by-reference array of VARIANTs are accepted. Any other type leaves array
    // null, which gives E_INVALIDARG.
    if (value.vt == (VT_ARRAY | VT_VARIANT | VT_BYREF) && value.pparray != nullptr) array = *value.pparray;
    LONG lower = 0;
    LONG upper = -1;
    if (array == nullptr || SafeArrayGetLBound(array, 1, &lower) != S_OK || SafeArrayGetUBound(array, 1, &upper) != S_OK)
      return E_INVALIDARG;
    // Numbers collect in a local vector, so a bad element leaves m_categories untouched. For an
    // empty array the upper bound is one below the lower, the loop does not run, and the list
    // becomes empty.
    std::vector<LONG> categories;
    for (LONG i = lower; i <= upper; ++i) {
      VARIANT item;
      VariantInit(&item);
      if (SafeArrayGetElement(array, &i, &item) != S_OK) return E_INVALIDARG;
      const bool number = item.vt == VT_I4;
      if (number) categories.push_back(item.lVal);
      // The copied element is cleared before the type check can return, so it is freed on both
      // paths.
      VariantClear(&item);
      if (!number) return E_INVALIDARG;
    }
    m_categories = std::move(categories);
    return S_OK;
  }

  std::u16string m_displayName;
  std::vector<LONG> m_categories;
};

// What Register hands back: the product stays registered until it is released.
class ATL_NO_VTABLE Registration : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IUnknown {
 public:
  // Has no class id or object-map entry; it is made only by Products::Register.
  BEGIN_COM_MAP(Registration)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()

  void Init(std::u16string id) { m_id = std::move(id); }
  // Runs when the last reference goes, so releasing the object that Register returned removes that
  // product's record.
  void FinalRelease() { RemoveRegisteredProduct(m_id); }

 private:
  std::u16string m_id;
};

// A text property of a late-bound object; empty when it cannot be read.
std::u16string TextProperty(IDispatch* object, const char16_t* name) {
  // Any failed lookup or call, or a value that is not a BSTR, gives empty text. For DisplayName
  // that makes Register refuse the product.
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (object->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK) return {};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  // Works on any IDispatch, not only Product objects, by calling a property get with no arguments.
  if (object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr) != S_OK) return {};
  std::u16string text = value.vt == VT_BSTR && value.bstrVal != nullptr
                            ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal))
                            : std::u16string();
  VariantClear(&value);
  return text;
}

class ATL_NO_VTABLE Products : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                               public ATL::CComCoClass<Products, &CLSID_NetFwProducts>,
                               public LateBound<Products> {
 public:
  static constexpr DispatchName kNames[] = {{u"Register", kRegister}, {u"Count", kCount}};

  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(Products)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT FinalConstruct() { return Injected(u"IClassFactory::CreateInstance", u"HNetCfg.FwProducts"); }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    // Counts every record in RegisteredProducts() at the time of the call, not only those
    // registered through this object.
    if (id == kCount && (flags & DISPATCH_PROPERTYGET) != 0) {
      if (result == nullptr) return E_POINTER;
      VariantInit(result);
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(RegisteredProducts().size());
      return S_OK;
    }
    // Register must be called as a method; a property get of "Register" ends here with
    // DISP_E_MEMBERNOTFOUND.
    if (id != kRegister || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    const VARIANT* argument = SingleArgument(params);
    if (argument == nullptr) return DISP_E_BADPARAMCOUNT;
    if (const HRESULT hr = Injected(u"INetFwProducts::Register"); FAILED(hr)) return hr;
    ATL::CComQIPtr<IDispatch> product;
    // Assigning to the CComQIPtr queries for IDispatch from either kind of pointer. Any other
    // argument type leaves it null.
    if (argument->vt == VT_DISPATCH || argument->vt == VT_UNKNOWN) product = argument->punkVal;
    if (product == nullptr) return E_INVALIDARG;
    // Windows refuses a product without a name.
    RegisteredProduct record{{}, TextProperty(product, u"DisplayName"), TextProperty(product, u"RuleCategories")};
    if (record.displayName.empty()) return E_INVALIDARG;
    if (const LSTATUS status = AddRegisteredProduct(record); status != ERROR_SUCCESS) {
      // RemoveRegisteredProduct is still called with record.id before the Win32 status is returned
      // as an HRESULT.
      RemoveRegisteredProduct(record.id);
      return HRESULT_FROM_WIN32(status);
    }
    IUnknown* registration = nullptr;
    const HRESULT hr = NewObject<Registration>(&registration, record.id);
    if (FAILED(hr)) {
      // Without a Registration object nothing would ever end the registration, so the record is
      // removed here.
      RemoveRegisteredProduct(record.id);
      return hr;
    }
    if (result == nullptr) {
      registration->Release();  // nobody keeps it: the registration ends at once
      return S_OK;
    }
    VariantInit(result);
    result->vt = VT_UNKNOWN;
    // The caller gets the single reference from NewObject. Releasing it runs FinalRelease, which
    // removes the record.
    result->punkVal = registration;
    return S_OK;
  }
};

}  // namespace

// Both late-bound classes go into ATL's object map; Registration does not.
OBJECT_ENTRY_AUTO(CLSID_NetFwProduct, Product)
OBJECT_ENTRY_AUTO(CLSID_NetFwProducts, Products)

}  // namespace plat::netfw
