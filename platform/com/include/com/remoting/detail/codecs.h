// The codecs of the values that cross as arguments: each writes one C++ type to the
// wire, reads it back into a zeroed value and frees what a read (or a callee) put in
// one. Part of the interface-table templates (see interface_table.h).
#pragma once

#include <com/bstr.h>
#include <com/remoting/value_wire.h>
#include <com/variant.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace plat::com::remoting::detail {

// A codec C has `using Type`, `kMinBytes` (the fewest bytes a value takes on the wire,
// so that a count can be bounded by what is left) and
//   static HRESULT Write(WireWriter&, const Type&, ObjectMarshaller&);
//   static void Read(WireReader&, Type&, ObjectMarshaller&);   // into a zeroed value
//   static void Free(Type&);                                    // leaves it zeroed

template <typename T>
struct NumberCodec {
  static_assert(!std::is_same_v<T, bool>, "bool does not cross: BOOL or VARIANT_BOOL do");
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "a number of 1, 2, 4 or 8 bytes");
  using Type = T;
  using Bits = std::conditional_t<
      sizeof(T) == 1, std::uint8_t,
      std::conditional_t<sizeof(T) == 2, std::uint16_t, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  static constexpr std::size_t kMinBytes = sizeof(T);

  static HRESULT Write(WireWriter& out, const T& value, ObjectMarshaller&) {
    WriteNumber(out, std::bit_cast<Bits>(value), sizeof(T));
    return S_OK;
  }
  static void Read(WireReader& in, T& value, ObjectMarshaller&) {
    value = std::bit_cast<T>(static_cast<Bits>(ReadNumber(in, sizeof(T))));
  }
  static void Free(T& value) { value = T{}; }
};

struct GuidCodec {
  using Type = GUID;
  static constexpr std::size_t kMinBytes = sizeof(GUID);
  static HRESULT Write(WireWriter& out, const GUID& value, ObjectMarshaller&) {
    out.Guid(value);
    return S_OK;
  }
  static void Read(WireReader& in, GUID& value, ObjectMarshaller&) { in.Guid(value); }
  static void Free(GUID& value) { value = GUID{}; }
};

// WCHAR* as a BSTR: what a WCHAR* parameter of an interface method is.
struct BstrCodec {
  using Type = BSTR;
  static constexpr std::size_t kMinBytes = 1;
  static HRESULT Write(WireWriter& out, BSTR value, ObjectMarshaller&) {
    WriteBstr(out, value);
    return S_OK;
  }
  static void Read(WireReader& in, BSTR& value, ObjectMarshaller&) { ReadBstr(in, value); }
  static void Free(BSTR& value) {
    SysFreeString(value);
    value = nullptr;
  }
};

// WCHAR* as a NUL-terminated string from the task allocator: members of structs,
// LPCWSTR parameters and the ones marked InString/OutString/InOutString.
struct StringCodec {
  using Type = WCHAR*;
  static constexpr std::size_t kMinBytes = 1;
  static HRESULT Write(WireWriter& out, const WCHAR* value, ObjectMarshaller&) {
    WriteString(out, value);
    return S_OK;
  }
  static void Read(WireReader& in, WCHAR*& value, ObjectMarshaller&) { ReadString(in, value); }
  static void Free(WCHAR*& value) { FreeString(value); }
};

struct VariantCodec {
  using Type = VARIANT;
  static constexpr std::size_t kMinBytes = sizeof(VARTYPE);
  static HRESULT Write(WireWriter& out, const VARIANT& value, ObjectMarshaller& marshaller) {
    return WriteVariant(out, value, marshaller);
  }
  static void Read(WireReader& in, VARIANT& value, ObjectMarshaller& marshaller) {
    ReadVariant(in, value, marshaller);
  }
  static void Free(VARIANT& value) {
    VariantClear(&value);
    value = VARIANT{};
  }
};

// An interface pointer crosses as the ObjectMarshaller writes it (at least one byte).
template <typename I>
struct InterfaceCodec {
  using Type = I*;
  static constexpr std::size_t kMinBytes = 1;
  static HRESULT Write(WireWriter& out, I* value, ObjectMarshaller& marshaller) {
    return marshaller.WriteInterface(out, value, __uuidof(I));
  }
  static void Read(WireReader& in, I*& value, ObjectMarshaller& marshaller) {
    ReadInterfaceOrFail(in, marshaller, __uuidof(I), reinterpret_cast<void**>(&value));
  }
  static void Free(I*& value) {
    if (value != nullptr) value->Release();
    value = nullptr;
  }
};

// Type information stays in its process: a method that would hand it over fails with
// E_NOTIMPL.
template <>
struct InterfaceCodec<ITypeInfo> {
  using Type = ITypeInfo*;
  static constexpr std::size_t kMinBytes = 1;
  static HRESULT Write(WireWriter&, ITypeInfo*, ObjectMarshaller&) { return E_NOTIMPL; }
  static void Read(WireReader& in, ITypeInfo*& value, ObjectMarshaller&) {
    value = nullptr;
    in.Fail();
  }
  static void Free(ITypeInfo*& value) {
    if (value != nullptr) value->Release();
    value = nullptr;
  }
};

struct DispParamsCodec {
  using Type = DISPPARAMS;
  static constexpr std::size_t kMinBytes = 2 * sizeof(std::uint32_t);
  static HRESULT Write(WireWriter& out, const DISPPARAMS& value, ObjectMarshaller& marshaller) {
    return WriteDispParams(out, value, marshaller);
  }
  static void Read(WireReader& in, DISPPARAMS& value, ObjectMarshaller& marshaller) {
    ReadDispParams(in, value, marshaller);
  }
  static void Free(DISPPARAMS& value) { FreeDispParams(value); }
};

struct ExcepInfoCodec {
  using Type = EXCEPINFO;
  static constexpr std::size_t kMinBytes = 13;
  // Runs a deferred fill-in before the stub writes the value.
  static void Complete(EXCEPINFO& value) { CompleteExcepInfo(value); }
  static HRESULT Write(WireWriter& out, const EXCEPINFO& value, ObjectMarshaller&) {
    WriteExcepInfo(out, value);
    return S_OK;
  }
  static void Read(WireReader& in, EXCEPINFO& value, ObjectMarshaller&) { ReadExcepInfo(in, value); }
  static void Free(EXCEPINFO& value) { FreeExcepInfo(value); }
};

template <typename T>
concept DescribedStruct = requires { typename StructFields<T>::type; };

template <typename T>
concept InterfacePointer =
    std::is_pointer_v<T> && std::is_class_v<std::remove_pointer_t<T>> && std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

template <typename T>
struct StructCodec;

template <typename T>
struct CodecOf;

// The codec of a parameter's value type (WCHAR* is a BSTR here).
template <typename T>
using CodecFor = typename CodecOf<T>::type;

// The codec of a struct member (WCHAR* is a NUL-terminated string here).
template <typename T>
struct FieldCodecOf {
  using type = CodecFor<T>;
};
template <>
struct FieldCodecOf<WCHAR*> {
  using type = StringCodec;
};

template <typename Element, std::size_t N>
struct FixedArrayCodec;
template <typename E, std::size_t N>
struct FieldCodecOf<E[N]> {
  using type = FixedArrayCodec<typename FieldCodecOf<E>::type, N>;
};

template <typename T>
struct CodecOf {
  static constexpr auto Pick() {
    if constexpr (std::is_same_v<T, WCHAR*>) {
      return std::type_identity<BstrCodec>{};
    } else if constexpr (std::is_same_v<T, VARIANT>) {
      return std::type_identity<VariantCodec>{};
    } else if constexpr (std::is_same_v<T, GUID>) {
      return std::type_identity<GuidCodec>{};
    } else if constexpr (std::is_same_v<T, DISPPARAMS>) {
      return std::type_identity<DispParamsCodec>{};
    } else if constexpr (std::is_same_v<T, EXCEPINFO>) {
      return std::type_identity<ExcepInfoCodec>{};
    } else if constexpr (InterfacePointer<T>) {
      return std::type_identity<InterfaceCodec<std::remove_pointer_t<T>>>{};
    } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
      return std::type_identity<NumberCodec<T>>{};
    } else if constexpr (DescribedStruct<T>) {
      return std::type_identity<StructCodec<T>>{};
    } else {
      static_assert(sizeof(T) == 0, "this type does not cross: describe the struct with StructFields<T>");
      return std::type_identity<void>{};
    }
  }
  using type = typename decltype(Pick())::type;
};

template <typename Codec, std::size_t N>
struct FixedArrayCodec {
  using Element = typename Codec::Type;
  using Type = Element[N];
  static constexpr std::size_t kMinBytes = N * Codec::kMinBytes;
  static HRESULT Write(WireWriter& out, const Type& value, ObjectMarshaller& marshaller) {
    for (const Element& element : value) {
      const HRESULT hr = Codec::Write(out, element, marshaller);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  static void Read(WireReader& in, Type& value, ObjectMarshaller& marshaller) {
    for (Element& element : value) Codec::Read(in, element, marshaller);
  }
  static void Free(Type& value) {
    for (Element& element : value) Codec::Free(element);
  }
};

template <typename T, typename FieldList>
struct FieldsCodec;

template <typename T, auto... Members>
struct FieldsCodec<T, Fields<Members...>> {
  template <typename P>
  struct MemberOf;
  template <typename F>
  struct MemberOf<F T::*> {
    using type = typename FieldCodecOf<F>::type;
  };

  static constexpr std::size_t kMinBytes = (std::size_t{0} + ... + MemberOf<decltype(Members)>::type::kMinBytes);

  static HRESULT Write(WireWriter& out, const T& value, ObjectMarshaller& marshaller) {
    HRESULT hr = S_OK;
    ((SUCCEEDED(hr) ? (hr = MemberOf<decltype(Members)>::type::Write(out, value.*Members, marshaller)) : hr), ...);
    return hr;
  }
  static void Read(WireReader& in, T& value, ObjectMarshaller& marshaller) {
    ((in.Ok() ? MemberOf<decltype(Members)>::type::Read(in, value.*Members, marshaller) : void()), ...);
  }
  static void Free(T& value) { (MemberOf<decltype(Members)>::type::Free(value.*Members), ...); }
};

template <typename T>
struct StructCodec {
  using Type = T;
  using Described = FieldsCodec<T, typename StructFields<T>::type>;
  static_assert(Described::kMinBytes > 0, "a struct that crosses has members");
  static constexpr std::size_t kMinBytes = Described::kMinBytes;
  static HRESULT Write(WireWriter& out, const T& value, ObjectMarshaller& marshaller) {
    return Described::Write(out, value, marshaller);
  }
  static void Read(WireReader& in, T& value, ObjectMarshaller& marshaller) { Described::Read(in, value, marshaller); }
  static void Free(T& value) { Described::Free(value); }
};

}  // namespace plat::com::remoting::detail
