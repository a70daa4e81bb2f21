// Type information written as C++ tables: what a type library holds at home.
//
// A dual or dispatch-only interface is described by its members, each built from the
// member function it calls, so that Invoke reaches exactly the method a direct call
// does:
//
//   const plat::com::InterfaceDescription& DescribeIHvConfig() {
//     static const plat::com::InterfaceDescription d{
//         IID_IHvConfig, u"IHvConfig", TKIND_DISPATCH, TYPEFLAG_FDUAL,
//         {plat::com::Method<&IHvConfig::GetValue>(1, u"GetValue", plat::com::kRetval),
//          plat::com::PropGet<&IHvConfig::get_Count>(5, u"Count")}};
//     return d;
//   }
//
// Parameter types follow from the C++ types (LONG is VT_I4, BSTR VT_BSTR, IDispatch*
// VT_DISPATCH, a T* an out-parameter of T, VARIANT* in and out...). Types that C++
// cannot tell apart (VARIANT_BOOL from SHORT, DATE from DOUBLE, an array's element
// type) are given with .Types({...}), 0 keeping the deduced type. With kRetval (and
// always for property gets) the last parameter is the result that Invoke returns.
//
// A type library lists such interfaces under its LIBID; PTX_TYPE_LIBRARY makes one known
// to LoadTypeLib for the module that defines it (RegisterTypeLib then records it in the
// registry and LoadRegTypeLib finds it there).
#pragma once

#include <com/bstr.h>
#include <com/dispatch.h>
#include <com/variant.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace plat::com {

struct ParamDescription {
  VARTYPE vt;  // VT_BYREF | type for out-parameters
  USHORT flags;
  std::u16string name;
};

struct MemberDescription;
// Prepares the arguments and calls the member: S_OK with the method's own HRESULT in
// *called, or the argument failure (DISP_E_TYPEMISMATCH, ...) without a call.
using MemberInvoker = HRESULT (*)(void* instance, const MemberDescription& member, DISPPARAMS* params,
                                  VARIANT* result, UINT* argError, HRESULT* called);

struct MemberDescription {
  std::u16string name;
  DISPID id = DISPID_UNKNOWN;
  INVOKEKIND kind = INVOKE_FUNC;
  std::vector<ParamDescription> params;  // in declaration order, the result last
  bool hasRetval = false;
  MemberInvoker invoke = nullptr;

  // Overrides the deduced types in parameter order (0 keeps one); VT_BYREF is implied
  // for out-parameters.
  MemberDescription&& Types(std::initializer_list<VARTYPE> types) &&;
  MemberDescription&& Names(std::initializer_list<const char16_t*> names) &&;
  // Arguments Invoke takes (without the result).
  UINT InputCount() const { return static_cast<UINT>(params.size()) - (hasRetval ? 1 : 0); }
};

struct InterfaceDescription {
  IID iid;
  std::u16string name;
  TYPEKIND kind;  // TKIND_DISPATCH for dual and dispatch interfaces, else TKIND_INTERFACE
  WORD flags;     // TYPEFLAG_FDUAL, ...
  std::vector<MemberDescription> members;
};

struct TypeLibraryDescription {
  GUID libid;
  WORD major;
  WORD minor;
  std::u16string name;
  std::vector<const InterfaceDescription*> interfaces;
};

enum RetvalTag { kNoRetval, kRetval };

// ---- Invoke of one member -----------------------------------------------------------
namespace detail {

template <class T>
constexpr bool kIsInterfacePointer =
    std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_cv_t<std::remove_pointer_t<T>>>;

template <class T>
constexpr VARTYPE DefaultType() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, VARIANT>) return VT_VARIANT;
  else if constexpr (std::is_same_v<U, BSTR> || std::is_same_v<U, const OLECHAR*>) return VT_BSTR;
  else if constexpr (std::is_same_v<U, SAFEARRAY*>) return VT_ARRAY | VT_VARIANT;
  else if constexpr (std::is_same_v<U, DECIMAL>) return VT_DECIMAL;
  else if constexpr (std::is_same_v<U, CY>) return VT_CY;
  else if constexpr (kIsInterfacePointer<U>)
    return std::is_base_of_v<IDispatch, std::remove_pointer_t<U>> ? VT_DISPATCH : VT_UNKNOWN;
  else if constexpr (std::is_same_v<U, float>) return VT_R4;
  else if constexpr (std::is_same_v<U, double>) return VT_R8;
  else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>)
    return sizeof(U) == 1 ? VT_I1 : sizeof(U) == 2 ? VT_I2 : sizeof(U) == 4 ? VT_I4 : VT_I8;
  else if constexpr (std::is_integral_v<U>)
    return sizeof(U) == 1 ? VT_UI1 : sizeof(U) == 2 ? VT_UI2 : sizeof(U) == 4 ? VT_UI4 : VT_UI8;
  else
    static_assert(sizeof(U) == 0, "no automation type for this parameter");
}

// An out-parameter: a pointer to something a VARIANT can hold (a BSTR or an interface
// pointer are themselves values, a VARIANT* is in and out).
template <class T>
constexpr bool kIsOut = std::is_pointer_v<T> && !std::is_same_v<T, BSTR> && !std::is_same_v<T, const OLECHAR*> &&
                        !kIsInterfacePointer<T> && !std::is_same_v<T, SAFEARRAY*> &&
                        !std::is_same_v<T, VARIANT*>;

template <class T>
ParamDescription DescribeParam() {
  if constexpr (std::is_same_v<T, VARIANT*>)
    return {VT_BYREF | VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOUT, {}};
  else if constexpr (kIsOut<T>)
    return {static_cast<VARTYPE>(VT_BYREF | DefaultType<std::remove_pointer_t<T>>()), PARAMFLAG_FOUT, {}};
  else
    return {DefaultType<T>(), PARAMFLAG_FIN, {}};
}

// The argument `params` holds for parameter `index` (arguments stand in reverse order).
inline VARIANT* ArgumentAt(DISPPARAMS* params, UINT index) { return &params->rgvarg[params->cArgs - 1 - index]; }
// The VARIANT a VT_BYREF|VT_VARIANT argument refers to, else the argument itself.
inline VARIANT* Dereferenced(VARIANT* arg) { return arg->vt == (VT_BYREF | VT_VARIANT) ? arg->pvarVal : arg; }

template <class T>
void ReadValue(const VARIANT& v, T* out) {
  if constexpr (std::is_same_v<T, VARIANT>) *out = v;
  else if constexpr (std::is_same_v<T, DECIMAL>) *out = v.decVal;
  else std::memcpy(out, &v.llVal, sizeof(T));
}

// Stores a value of type `vt` into a VARIANT that owns nothing yet.
template <class T>
void WriteValue(VARIANT* v, VARTYPE vt, const T& value) {
  if constexpr (std::is_same_v<T, VARIANT>) {
    *v = value;
  } else if constexpr (std::is_same_v<T, DECIMAL>) {
    v->decVal = value;
    v->vt = vt;
  } else {
    VariantInit(v);
    v->vt = vt;
    std::memcpy(&v->llVal, &value, sizeof(T));
  }
}

// Frees what a value of type `vt` owns.
template <class T>
void ReleaseValue(VARTYPE vt, const T& value) {
  VARIANT v;
  WriteValue(&v, vt, value);
  VariantClear(&v);
}

HRESULT CoerceArgument(VARIANT* arg, VARTYPE vt, VARIANT* converted);
// The argument's object as the interface `iid` (a reference the caller releases), or
// null for an empty or null object argument.
HRESULT InterfaceArgument(VARIANT* arg, REFIID iid, void** out);

// One parameter on its way into the call and back.
template <class A>
class Slot {
 public:
  using Value = std::conditional_t<kIsOut<A>, std::remove_pointer_t<A>, A>;

  HRESULT Prepare(VARIANT* arg, const ParamDescription& param) {
    const VARTYPE vt = static_cast<VARTYPE>(param.vt & ~VT_BYREF);
    if constexpr (std::is_same_v<A, VARIANT*>) {
      pass_ = Dereferenced(arg);
    } else if constexpr (kIsOut<A>) {
      if (arg->vt == (VT_BYREF | vt)) {
        pass_ = static_cast<A>(arg->byref);
      } else if (arg->vt == (VT_BYREF | VT_VARIANT)) {
        // In and out through a VARIANT: the method sees its value and may replace it.
        writeBack_ = arg->pvarVal;
        type_ = vt;
        pass_ = &local_;
        if (writeBack_->vt != VT_EMPTY) {
          VARIANT current;
          const HRESULT hr = CoerceArgument(writeBack_, vt, &current);
          if (FAILED(hr)) return hr;
          ReadValue(current, &local_);  // local_ now owns what `current` held
        }
      } else {
        return DISP_E_TYPEMISMATCH;
      }
    } else if constexpr (std::is_same_v<A, VARIANT>) {
      pass_ = *Dereferenced(arg);
    } else if constexpr (std::is_same_v<A, SAFEARRAY*>) {
      const VARIANT* v = Dereferenced(arg);
      if ((v->vt & VT_ARRAY) == 0) return DISP_E_TYPEMISMATCH;
      pass_ = (v->vt & VT_BYREF) ? *v->pparray : v->parray;
    } else if constexpr (kIsInterfacePointer<A>) {
      using Interface = std::remove_cv_t<std::remove_pointer_t<A>>;
      void* object = nullptr;
      const HRESULT hr = InterfaceArgument(arg, __uuidof(Interface), &object);
      if (FAILED(hr)) return hr;
      pass_ = static_cast<Interface*>(object);
      if (object != nullptr) {
        held_.vt = VT_UNKNOWN;
        held_.punkVal = static_cast<Interface*>(object);
      }
    } else {
      const VARIANT* v = Dereferenced(arg);
      if (v->vt == vt) {
        ReadValue(*v, &pass_);
      } else {
        const HRESULT hr = CoerceArgument(arg, vt, &held_);
        if (FAILED(hr)) return hr;
        ReadValue(held_, &pass_);
      }
    }
    return S_OK;
  }

  // The result parameter: a zeroed value the method fills.
  void PrepareResult() {
    if constexpr (kIsOut<A> || std::is_same_v<A, VARIANT*>) pass_ = &local_;
  }

  A Get() const { return pass_; }

  void Finish() {
    if constexpr (kIsOut<A>) {
      if (writeBack_ != nullptr) {
        VariantClear(writeBack_);
        WriteValue(writeBack_, type_, local_);
      }
    }
    VariantClear(&held_);
  }

  void StoreResult(VARIANT* result, VARTYPE vt) {
    if constexpr (kIsOut<A> || std::is_same_v<A, VARIANT*>) {
      const VARTYPE type = static_cast<VARTYPE>(vt & ~VT_BYREF);
      if (result != nullptr) WriteValue(result, type, local_);
      else ReleaseValue(type, local_);
    }
  }

 private:
  A pass_{};
  std::remove_pointer_t<std::conditional_t<kIsOut<A> || std::is_same_v<A, VARIANT*>, A, A*>> local_{};
  VARIANT* writeBack_ = nullptr;
  VARTYPE type_ = VT_EMPTY;
  VARIANT held_{};
};

HRESULT CheckArgumentCount(const MemberDescription& member, DISPPARAMS* params);

template <auto M>
struct Thunk;

template <class I, class... A, HRESULT (STDMETHODCALLTYPE I::*M)(A...)>
struct Thunk<M> {
  static HRESULT Invoke(void* instance, const MemberDescription& member, DISPPARAMS* params, VARIANT* result,
                        UINT* argError, HRESULT* called) {
    return Run(instance, member, params, result, argError, called, std::index_sequence_for<A...>{});
  }

 private:
  template <std::size_t... K>
  static HRESULT Run(void* instance, const MemberDescription& member, DISPPARAMS* params, VARIANT* result,
                     UINT* argError, HRESULT* called, std::index_sequence<K...>) {
    HRESULT hr = CheckArgumentCount(member, params);
    if (FAILED(hr)) return hr;
    std::tuple<Slot<A>...> slots;
    const UINT inputs = member.InputCount();
    [[maybe_unused]] auto prepare = [&](auto& slot, UINT index) {
      if (FAILED(hr)) return;
      if (index >= inputs) {
        slot.PrepareResult();
        return;
      }
      hr = slot.Prepare(ArgumentAt(params, index), member.params[index]);
      if (FAILED(hr) && argError != nullptr) *argError = params->cArgs - 1 - index;
    };
    (prepare(std::get<K>(slots), static_cast<UINT>(K)), ...);
    if (SUCCEEDED(hr)) {
      *called = (static_cast<I*>(instance)->*M)(std::get<K>(slots).Get()...);
      if constexpr (sizeof...(A) > 0) {
        if (member.hasRetval)
          std::get<sizeof...(A) - 1>(slots).StoreResult(SUCCEEDED(*called) ? result : nullptr,
                                                        member.params.back().vt);
      }
    }
    (std::get<K>(slots).Finish(), ...);
    return hr;
  }
};

template <auto M>
struct Signature;
template <class I, class... A, HRESULT (STDMETHODCALLTYPE I::*M)(A...)>
struct Signature<M> {
  static std::vector<ParamDescription> Params() { return {DescribeParam<A>()...}; }
};

MemberDescription MakeMember(DISPID id, std::u16string name, INVOKEKIND kind, std::vector<ParamDescription> params,
                             bool retval, MemberInvoker invoke);

}  // namespace detail

template <auto M>
MemberDescription Method(DISPID id, std::u16string name, RetvalTag retval = kNoRetval) {
  return detail::MakeMember(id, std::move(name), INVOKE_FUNC, detail::Signature<M>::Params(), retval == kRetval,
                            &detail::Thunk<M>::Invoke);
}
template <auto M>
MemberDescription PropGet(DISPID id, std::u16string name) {
  return detail::MakeMember(id, std::move(name), INVOKE_PROPERTYGET, detail::Signature<M>::Params(), true,
                            &detail::Thunk<M>::Invoke);
}
template <auto M>
MemberDescription PropPut(DISPID id, std::u16string name) {
  return detail::MakeMember(id, std::move(name), INVOKE_PROPERTYPUT, detail::Signature<M>::Params(), false,
                            &detail::Thunk<M>::Invoke);
}
template <auto M>
MemberDescription PropPutRef(DISPID id, std::u16string name) {
  return detail::MakeMember(id, std::move(name), INVOKE_PROPERTYPUTREF, detail::Signature<M>::Params(), false,
                            &detail::Thunk<M>::Invoke);
}

// Type information over a description (kept alive by the caller for the process's
// life); `library` (may be null) is what GetContainingTypeLib answers.
HRESULT CreateTableTypeInfo(const InterfaceDescription& description, ITypeLib* library, ITypeInfo** info);
HRESULT CreateTableTypeLib(const TypeLibraryDescription& description, ITypeLib** library);

// Makes a type library known as the one of the module that holds `anchor` (any
// address inside that module), and forgets it again. Called by PTX_TYPE_LIBRARY.
void AddModuleTypeLibrary(const TypeLibraryDescription& (*describe)(), const void* anchor);
void RemoveModuleTypeLibrary(const TypeLibraryDescription& (*describe)());

// A module's type library, known while the module is loaded: the description and the
// function that gives it are the module's own, gone once it is freed.
class ModuleTypeLibraryDeclaration {
 public:
  using Describe = const TypeLibraryDescription& (*)();
  explicit ModuleTypeLibraryDeclaration(Describe describe) : describe_(describe) {
    AddModuleTypeLibrary(describe, reinterpret_cast<const void*>(describe));
  }
  ~ModuleTypeLibraryDeclaration() { RemoveModuleTypeLibrary(describe_); }
  ModuleTypeLibraryDeclaration(const ModuleTypeLibraryDeclaration&) = delete;
  ModuleTypeLibraryDeclaration& operator=(const ModuleTypeLibraryDeclaration&) = delete;

 private:
  Describe describe_;
};

}  // namespace plat::com

// Declares `describe` (a function returning the library's description) as the type
// library of the module this line is compiled into, until the module is unloaded. Put
// it in a file the module always links (beside its module object).
#define PTX_TYPE_LIBRARY(describe)                                                              \
  namespace {                                                                                   \
  const ::plat::com::ModuleTypeLibraryDeclaration ptx_type_library_declared_##describe{&describe}; \
  }
