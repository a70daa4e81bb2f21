/*
 * Serves ITypeInfo and ITypeLib from static description tables, along with helpers for checking
 * and converting dispatch arguments. TableTypeLib answers from a TypeLibraryDescription and makes
 * a new TableTypeInfo for each requested interface. TableTypeInfo answers from an
 * InterfaceDescription and holds a reference on its library. Both keep descriptions by reference,
 * so those must outlive the objects. Invoke finds a member by id and call kind and runs its
 * invoker, which reports a dispatch failure and the method's own result separately. A failed
 * method result becomes DISP_E_EXCEPTION, with the thread's error object copied into EXCEPINFO.
 */
#include "runtime/com_object.h"

#include <com/type_description.h>
#include <win32/text/casefold.h>

#include <memory>
#include <vector>

namespace plat::com {
namespace detail {

// With retval set, the last parameter becomes the return slot, flagged out and retval; GetFuncDesc
// uses its type as the result type. A member without parameters has no return slot.
MemberDescription MakeMember(DISPID id, std::u16string name, INVOKEKIND kind, std::vector<ParamDescription> params,
                             bool retval, MemberInvoker invoke) {
  MemberDescription member;
  member.name = std::move(name);
  member.id = id;
  member.kind = kind;
  member.params = std::move(params);
  member.hasRetval = retval && !member.params.empty();
  if (member.hasRetval) member.params.back().flags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  member.invoke = invoke;
  return member;
}

HRESULT CheckArgumentCount(const MemberDescription& member, DISPPARAMS* params) {
  // Arguments must match the input count exactly. rgvarg may be null only when there are none.
  if (params == nullptr || (params->cArgs != 0 && params->rgvarg == nullptr)) return E_INVALIDARG;
  return params->cArgs == member.InputCount() ? S_OK : DISP_E_BADPARAMCOUNT;
}

HRESULT CoerceArgument(VARIANT* arg, VARTYPE vt, VARIANT* converted) {
  // Initialising first gives VariantChangeType a valid empty destination to clear. Flags 0 ask for
  // the default conversions.
  VariantInit(converted);
  return VariantChangeType(converted, arg, 0, vt);
}

// Empty, null and null-pointer arguments give a null interface with S_OK. Any other type, or an
// object lacking iid, is a type mismatch.
HRESULT InterfaceArgument(VARIANT* arg, REFIID iid, void** out) {
  *out = nullptr;
  const VARIANT* v = Dereferenced(arg);
  IUnknown* object = nullptr;
  switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
      return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      object = v->punkVal;
      break;
    case VT_UNKNOWN | VT_BYREF:
    case VT_DISPATCH | VT_BYREF:
      object = *v->ppunkVal;
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (object == nullptr) return S_OK;
  return SUCCEEDED(object->QueryInterface(iid, out)) ? S_OK : DISP_E_TYPEMISMATCH;
}

}  // namespace detail

// Entry i sets parameter i's base type and keeps its by-reference bit; 0 skips a parameter, and
// surplus entries are ignored. For a VT_I4 | VT_BYREF parameter, VT_BSTR gives VT_BSTR | VT_BYREF.
MemberDescription&& MemberDescription::Types(std::initializer_list<VARTYPE> types) && {
  std::size_t i = 0;
  for (VARTYPE vt : types) {
    if (i == params.size()) break;
    if (vt != 0) params[i].vt = static_cast<VARTYPE>((params[i].vt & VT_BYREF) | vt);
    ++i;
  }
  return std::move(*this);
}

// Names are assigned in order, and entries beyond the parameters are ignored.
MemberDescription&& MemberDescription::Names(std::initializer_list<const char16_t*> names) && {
  std::size_t i = 0;
  for (const char16_t* name : names) {
    if (i == params.size()) break;
    params[i++].name = name;
  }
  return std::move(*this);
}

namespace {

// Blocks handed to callers (TYPEATTR, FUNCDESC, TLIBATTR) and given back to the
// matching Release call: the structure comes first so that its address is the block's.
struct FuncDescBlock {
  FUNCDESC desc{};
  std::vector<ELEMDESC> params;
  std::vector<TYPEDESC> pointees;
};
struct TypeAttrBlock {
  TYPEATTR attr{};
};
struct LibAttrBlock {
  TLIBATTR attr{};
};

template <class Block>
auto* HandOutBlock(std::unique_ptr<Block> block) {
  return &block.release()->attr;
}

TYPEDESC DescribeType(VARTYPE vt, std::vector<TYPEDESC>& pointees) {
  TYPEDESC d{};
  // A by-reference type becomes VT_PTR to a TYPEDESC stored in pointees, which must not reallocate
  // while the FUNCDESC is in use.
  if (vt & VT_BYREF) {
    d.vt = VT_PTR;
    d.lptdesc = &pointees.emplace_back();
    d.lptdesc->vt = static_cast<VARTYPE>(vt & ~VT_BYREF);
  } else {
    d.vt = vt;
  }
  return d;
}

// Dispatch flags may combine kinds, as in DISPATCH_METHOD | DISPATCH_PROPERTYGET; any bit matching
// the member's kind selects it.
bool KindMatches(INVOKEKIND kind, WORD flags) {
  switch (kind) {
    case INVOKE_FUNC: return (flags & DISPATCH_METHOD) != 0;
    case INVOKE_PROPERTYGET: return (flags & DISPATCH_PROPERTYGET) != 0;
    case INVOKE_PROPERTYPUT: return (flags & DISPATCH_PROPERTYPUT) != 0;
    case INVOKE_PROPERTYPUTREF: return (flags & DISPATCH_PROPERTYPUTREF) != 0;
  }
  return false;
}

HRESULT AnswerText(const std::u16string& text, BSTR* out) {
  // A null destination asks for nothing and is not an error.
  if (out == nullptr) return S_OK;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Fills the exception information from a failed method's HRESULT and the thread's
// error object.
void DescribeFailure(HRESULT hr, EXCEPINFO* exception) {
  IErrorInfo* info = nullptr;
  // GetErrorInfo empties the thread's slot, so the error object is consumed even when exception is
  // null. S_FALSE means there was none.
  const bool haveInfo = GetErrorInfo(0, &info) == S_OK;
  if (exception != nullptr) {
    *exception = EXCEPINFO{};
    exception->scode = hr;
    if (haveInfo) {
      info->GetSource(&exception->bstrSource);
      info->GetDescription(&exception->bstrDescription);
      info->GetHelpFile(&exception->bstrHelpFile);
      info->GetHelpContext(&exception->dwHelpContext);
    }
  }
  if (haveInfo) info->Release();
}

class TableTypeInfo final : public ComObject<ITypeInfo> {
 public:
  TableTypeInfo(const InterfaceDescription& description, ITypeLib* library)
      : description_(description), library_(library) {
    if (library_ != nullptr) library_->AddRef();
  }
  ~TableTypeInfo() override {
    if (library_ != nullptr) library_->Release();
  }

  STDMETHODIMP GetTypeAttr(TYPEATTR** attributes) override {
    if (attributes == nullptr) return E_INVALIDARG;
    auto block = std::make_unique<TypeAttrBlock>();
    TYPEATTR& a = block->attr;
    a.guid = description_.iid;
    a.memidConstructor = a.memidDestructor = DISPID_UNKNOWN;
    a.typekind = description_.kind;
    // cFuncs counts every member, including the separate get and put entries of one property.
    a.cFuncs = static_cast<WORD>(description_.members.size());
    // Dispatch interfaces have the 3 IUnknown and 4 IDispatch slots; other kinds have only the 3
    // of IUnknown.
    a.cbSizeVft = static_cast<WORD>(sizeof(void*) * (description_.kind == TKIND_DISPATCH ? 7 : 3));
    a.cbAlignment = sizeof(void*);
    a.wTypeFlags = description_.flags | (description_.kind == TKIND_DISPATCH ? TYPEFLAG_FDISPATCHABLE : 0);
    // Version numbers come from the library; without one they stay zero.
    if (library_ != nullptr) {
      TLIBATTR* lib = nullptr;
      if (SUCCEEDED(library_->GetLibAttr(&lib))) {
        a.wMajorVerNum = lib->wMajorVerNum;
        a.wMinorVerNum = lib->wMinorVerNum;
        library_->ReleaseTLibAttr(lib);
      }
    }
    *attributes = HandOutBlock(std::move(block));
    return S_OK;
  }
  STDMETHODIMP GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }

  STDMETHODIMP GetFuncDesc(UINT index, FUNCDESC** description) override {
    if (description == nullptr) return E_INVALIDARG;
    if (index >= description_.members.size()) return TYPE_E_ELEMENTNOTFOUND;
    const MemberDescription& member = description_.members[index];
    auto block = std::make_unique<FuncDescBlock>();
    const UINT inputs = member.InputCount();
    // Reserving one TYPEDESC per parameter keeps the lptdesc pointers from DescribeType valid
    // while pointees grows.
    block->pointees.reserve(member.params.size());
    for (UINT i = 0; i < inputs; ++i) {
      ELEMDESC& e = block->params.emplace_back();
      e.tdesc = DescribeType(member.params[i].vt, block->pointees);
      e.paramdesc.wParamFlags = member.params[i].flags;
    }
    FUNCDESC& d = block->desc;
    d.memid = member.id;
    d.lprgelemdescParam = block->params.empty() ? nullptr : block->params.data();
    d.funckind = description_.kind == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    d.invkind = member.kind;
    d.callconv = CC_STDCALL;
    d.cParams = static_cast<SHORT>(inputs);
    // Slot offsets count from zero in pointer-size steps, so the third member gets 2 ×
    // sizeof(void*).
    d.oVft = static_cast<SHORT>(index * sizeof(void*));
    // The return type is the retval parameter's type without its by-reference bit, or VT_VOID.
    d.elemdescFunc.tdesc.vt =
        member.hasRetval ? static_cast<VARTYPE>(member.params.back().vt & ~VT_BYREF) : VARTYPE{VT_VOID};
    *description = &block.release()->desc;
    return S_OK;
  }
  STDMETHODIMP GetVarDesc(UINT, VARDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }

  STDMETHODIMP GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) override {
    if (names == nullptr || count == nullptr) return E_INVALIDARG;
    const MemberDescription* member = FindMember(id);
    if (member == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    *count = 0;
    // The member name comes first, then the input parameters' names. At most maxNames are written,
    // and count says how many.
    std::vector<const std::u16string*> all{&member->name};
    for (UINT i = 0; i < member->InputCount(); ++i) all.push_back(&member->params[i].name);
    for (const std::u16string* name : all) {
      if (*count == maxNames) break;
      AnswerText(*name, &names[(*count)++]);
    }
    return S_OK;
  }

  STDMETHODIMP GetRefTypeOfImplType(UINT, HREFTYPE*) override { return TYPE_E_ELEMENTNOTFOUND; }
  STDMETHODIMP GetImplTypeFlags(UINT, INT*) override { return TYPE_E_ELEMENTNOTFOUND; }

  STDMETHODIMP GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    const MemberDescription* member = nullptr;
    for (const auto& m : description_.members)
      if (names[0] != nullptr && EqualsNoCase(m.name, names[0])) {
        member = &m;
        break;
      }
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (member == nullptr) return DISP_E_UNKNOWNNAME;
    ids[0] = member->id;
    // Later names map to parameter positions: for names {"Add", "count"} with count as the second
    // parameter, ids become {Add's id, 1}. Unmatched names keep DISPID_UNKNOWN and make the result
    // DISP_E_UNKNOWNNAME, while matched ones are still filled.
    for (UINT i = 1; i < count; ++i) {
      for (UINT p = 0; p < member->InputCount(); ++p)
        if (names[i] != nullptr && !member->params[p].name.empty() && EqualsNoCase(member->params[p].name, names[i]))
          ids[i] = static_cast<MEMBERID>(p);
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  STDMETHODIMP Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override {
    if (instance == nullptr || params == nullptr) return E_INVALIDARG;
    const MemberDescription* member = nullptr;
    // Both id and kind must match, so a property get and put sharing an id are found separately.
    for (const auto& m : description_.members)
      if (m.id == id && KindMatches(m.kind, flags)) {
        member = &m;
        break;
      }
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    const bool put = member->kind == INVOKE_PROPERTYPUT || member->kind == INVOKE_PROPERTYPUTREF;
    // The only named argument accepted is the single DISPID_PROPERTYPUT of a property put.
    if (params->cNamedArgs != 0 &&
        !(put && params->cNamedArgs == 1 && params->rgdispidNamedArgs != nullptr &&
          params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT))
      return DISP_E_NONAMEDARGS;
    // Initialising here means the invoker always receives an empty result variant.
    if (result != nullptr) VariantInit(result);
    HRESULT called = S_OK;
    // hr is returned as is. called holds the invoked method's own result, whose failure is
    // reported as DISP_E_EXCEPTION with EXCEPINFO filled.
    const HRESULT hr = member->invoke(instance, *member, params, result, argError, &called);
    if (FAILED(hr)) return hr;
    if (FAILED(called)) {
      DescribeFailure(called, exception);
      return DISP_E_EXCEPTION;
    }
    return S_OK;
  }

  STDMETHODIMP GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString, DWORD* helpContext,
                                BSTR* helpFile) override {
    const std::u16string* text = &description_.name;
    // DISPID_UNKNOWN asks about the interface itself. Only the name is given; the other outputs
    // are cleared.
    if (id != DISPID_UNKNOWN) {
      const MemberDescription* member = FindMember(id);
      if (member == nullptr) return TYPE_E_ELEMENTNOTFOUND;
      text = &member->name;
    }
    if (docString != nullptr) *docString = nullptr;
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    return AnswerText(*text, name);
  }

  STDMETHODIMP GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_ELEMENTNOTFOUND; }
  STDMETHODIMP GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return TYPE_E_ELEMENTNOTFOUND; }
  STDMETHODIMP AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return TYPE_E_ELEMENTNOTFOUND; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID, PVOID*) override { return TYPE_E_ELEMENTNOTFOUND; }
  STDMETHODIMP GetMops(MEMBERID, BSTR* mops) override {
    if (mops != nullptr) *mops = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetContainingTypeLib(ITypeLib** library, UINT* index) override {
    if (library_ == nullptr) return E_NOTIMPL;
    // The index is found by scanning the library for this interface's IID, and it stays 0 when the
    // IID is absent.
    if (index != nullptr) {
      *index = 0;
      for (UINT i = 0; i < library_->GetTypeInfoCount(); ++i) {
        ITypeInfo* info = nullptr;
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(library_->GetTypeInfo(i, &info)) && SUCCEEDED(info->GetTypeAttr(&attr))) {
          if (attr->guid == description_.iid) *index = i;
          info->ReleaseTypeAttr(attr);
        }
        if (info != nullptr) info->Release();
      }
    }
    if (library != nullptr) {
      *library = library_;
      // The caller receives its own reference.
      library_->AddRef();
    }
    return S_OK;
  }
  STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR* attributes) override {
    // The temporary unique_ptr deletes the block at once, so attributes must come from GetTypeAttr
    // of this class.
    std::unique_ptr<TypeAttrBlock>(reinterpret_cast<TypeAttrBlock*>(attributes));
  }
  STDMETHODIMP_(void) ReleaseFuncDesc(FUNCDESC* description) override {
    std::unique_ptr<FuncDescBlock>(reinterpret_cast<FuncDescBlock*>(description));
  }
  // Nothing to free, because GetVarDesc never hands out a VARDESC.
  STDMETHODIMP_(void) ReleaseVarDesc(VARDESC*) override {}

 private:
  void* Answer(REFIID riid) override { return riid == IID_ITypeInfo ? static_cast<ITypeInfo*>(this) : nullptr; }

  const MemberDescription* FindMember(MEMBERID id) const {
    for (const auto& m : description_.members)
      if (m.id == id) return &m;
    return nullptr;
  }

  const InterfaceDescription& description_;
  ITypeLib* library_;
};

class TableTypeLib final : public ComObject<ITypeLib> {
 public:
  explicit TableTypeLib(const TypeLibraryDescription& description) : description_(description) {}

  STDMETHODIMP_(UINT) GetTypeInfoCount() override { return static_cast<UINT>(description_.interfaces.size()); }
  STDMETHODIMP GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    if (index >= description_.interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    // Each call builds a new TableTypeInfo that keeps a reference on this library.
    return CreateTableTypeInfo(*description_.interfaces[index], this, info);
  }
  STDMETHODIMP GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_INVALIDARG;
    if (index >= description_.interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = description_.interfaces[index]->kind;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    for (const InterfaceDescription* d : description_.interfaces)
      if (d->iid == guid) return CreateTableTypeInfo(*d, this, info);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  STDMETHODIMP GetLibAttr(TLIBATTR** attributes) override {
    if (attributes == nullptr) return E_INVALIDARG;
    auto block = std::make_unique<LibAttrBlock>();
    block->attr.guid = description_.libid;
    block->attr.syskind = SYS_WIN64;
    block->attr.wMajorVerNum = description_.major;
    block->attr.wMinorVerNum = description_.minor;
    *attributes = HandOutBlock(std::move(block));
    return S_OK;
  }
  STDMETHODIMP GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                BSTR* helpFile) override {
    // A negative index, conventionally -1, asks about the library itself.
    if (index >= static_cast<INT>(description_.interfaces.size())) return TYPE_E_ELEMENTNOTFOUND;
    if (docString != nullptr) *docString = nullptr;
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    return AnswerText(index < 0 ? description_.name : description_.interfaces[static_cast<std::size_t>(index)]->name,
                   name);
  }
  STDMETHODIMP IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (name == nullptr || found == nullptr) return E_INVALIDARG;
    *found = FALSE;
    // Interface names and member names both count, compared without case.
    for (const InterfaceDescription* d : description_.interfaces) {
      if (EqualsNoCase(d->name, name)) *found = TRUE;
      for (const auto& m : d->members)
        if (EqualsNoCase(m.name, name)) *found = TRUE;
    }
    return S_OK;
  }
  STDMETHODIMP FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }
  STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR* attributes) override {
    std::unique_ptr<LibAttrBlock>(reinterpret_cast<LibAttrBlock*>(attributes));
  }

 private:
  void* Answer(REFIID riid) override { return riid == IID_ITypeLib ? static_cast<ITypeLib*>(this) : nullptr; }

  const TypeLibraryDescription& description_;
};

}  // namespace

HRESULT CreateTableTypeInfo(const InterfaceDescription& description, ITypeLib* library, ITypeInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = NewObject<TableTypeInfo>(description, library);
  return S_OK;
}

HRESULT CreateTableTypeLib(const TypeLibraryDescription& description, ITypeLib** library) {
  if (library == nullptr) return E_INVALIDARG;
  *library = NewObject<TableTypeLib>(description);
  return S_OK;
}

}  // namespace plat::com
