// How one parameter crosses, by its type and direction: what the proxy writes into the
// request and takes from the reply, and what the stub reads, passes to the object,
// writes back and frees. Part of the interface-table templates (see interface_table.h).
//
// A handler H for parameter I has a `Store` (the stub's local for the value, the proxy's
// place for a value read from the reply, value-initialised) and
//   proxy:  WriteRequest(out, args, m) -> HRESULT   the in-part of the argument
//           ReadReply(in, store, args, m)           the out-part of the reply
//           Deliver(args, store)                    hands the out-part to the caller
//           ZeroOut(args)                           when no reply could be used
//   stub:   ReadRequest(in, store, m)
//           Prepare(store, stores) -> bool          once every in-part is read
//           Arg(store) -> the parameter             what the object gets
//           WriteReply(out, store, stores, m) -> HRESULT
//   both:   Free(store)
#pragma once

#include <com/remoting/detail/codecs.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>
#include <vector>

namespace plat::com::remoting::detail {

// IDispatch::Invoke's result, EXCEPINFO and argument error: pointers the caller may
// leave null; the request says which are there.
struct OptionalOut {};
// An aggregation outer, which does not cross.
struct NoAggregation {};
// A run of values of an explicit codec whose length is parameter N.
template <std::size_t N, typename Codec>
struct InArrayOf {};

struct ParamDefaults {
  template <typename Args>
  static HRESULT WriteRequest(WireWriter&, const Args&, ObjectMarshaller&) {
    return S_OK;
  }
  template <typename Store, typename Args>
  static void ReadReply(WireReader&, Store&, const Args&, ObjectMarshaller&) {}
  template <typename Args, typename Store>
  static void Deliver(const Args&, Store&) {}
  template <typename Args>
  static void ZeroOut(const Args&) {}
  template <typename Store>
  static void ReadRequest(WireReader&, Store&, ObjectMarshaller&) {}
  template <typename Store, typename Stores>
  static bool Prepare(Store&, const Stores&) {
    return true;
  }
  template <typename Store, typename Stores>
  static HRESULT WriteReply(WireWriter&, Store&, const Stores&, ObjectMarshaller&) {
    return S_OK;
  }
};

// The length an array parameter takes from its count parameter; false for a negative
// one or one beyond 32 bits.
template <typename T>
bool CountValue(const T& value, std::uint32_t& count) {
  static_assert(std::is_integral_v<std::remove_cvref_t<T>>, "an array's length is an integer parameter passed In");
  if constexpr (std::is_signed_v<std::remove_cvref_t<T>>) {
    if (value < 0) return false;
  }
  if (static_cast<std::uint64_t>(value) > std::numeric_limits<std::uint32_t>::max()) return false;
  count = static_cast<std::uint32_t>(value);
  return true;
}

// A value passed in: by value (or const reference), or through a pointer.
template <typename P, std::size_t I, typename Codec, bool kByPointer>
struct InParam : ParamDefaults {
  using Store = typename Codec::Type;
  template <typename Args>
  static HRESULT WriteRequest(WireWriter& out, const Args& args, ObjectMarshaller& m) {
    if constexpr (kByPointer) {
      if (std::get<I>(args) == nullptr) return E_POINTER;
      return Codec::Write(out, *std::get<I>(args), m);
    } else {
      return Codec::Write(out, std::get<I>(args), m);
    }
  }
  static void ReadRequest(WireReader& in, Store& store, ObjectMarshaller& m) { Codec::Read(in, store, m); }
  static P Arg(Store& store) {
    if constexpr (kByPointer) {
      return &store;
    } else {
      return store;
    }
  }
  static void Free(Store& store) { Codec::Free(store); }
};

// A pointer the callee fills (kIn: that also carries a value in; the caller's old value
// is freed when the new one arrives, and kept when none does).
template <typename P, std::size_t I, typename Codec, bool kIn>
struct OutParam : ParamDefaults {
  using Store = typename Codec::Type;
  template <typename Args>
  static HRESULT WriteRequest(WireWriter& out, const Args& args, ObjectMarshaller& m) {
    if (std::get<I>(args) == nullptr) return E_POINTER;
    if constexpr (kIn) return Codec::Write(out, *std::get<I>(args), m);
    return S_OK;
  }
  template <typename Args>
  static void ReadReply(WireReader& in, Store& store, const Args&, ObjectMarshaller& m) {
    Codec::Read(in, store, m);
  }
  template <typename Args>
  static void Deliver(const Args& args, Store& store) {
    if constexpr (kIn) Codec::Free(*std::get<I>(args));
    *std::get<I>(args) = store;
    store = Store{};
  }
  template <typename Args>
  static void ZeroOut(const Args& args) {
    if constexpr (!kIn) {
      if (std::get<I>(args) != nullptr) *std::get<I>(args) = Store{};
    }
  }
  static void ReadRequest(WireReader& in, Store& store, ObjectMarshaller& m) {
    if constexpr (kIn) Codec::Read(in, store, m);
  }
  static P Arg(Store& store) { return &store; }
  template <typename Stores>
  static HRESULT WriteReply(WireWriter& out, Store& store, const Stores&, ObjectMarshaller& m) {
    return Codec::Write(out, store, m);
  }
  static void Free(Store& store) { Codec::Free(store); }
};

template <typename P, std::size_t I, typename Codec>
struct OptionalOutParam : ParamDefaults {
  struct Store {
    typename Codec::Type value;
    bool present;
  };
  template <typename Args>
  static HRESULT WriteRequest(WireWriter& out, const Args& args, ObjectMarshaller&) {
    out.U8(std::get<I>(args) != nullptr ? 1 : 0);
    return S_OK;
  }
  template <typename Args>
  static void ReadReply(WireReader& in, Store& store, const Args& args, ObjectMarshaller& m) {
    if (std::get<I>(args) != nullptr) Codec::Read(in, store.value, m);
  }
  template <typename Args>
  static void Deliver(const Args& args, Store& store) {
    if (std::get<I>(args) != nullptr) *std::get<I>(args) = store.value;
    store.value = {};
  }
  template <typename Args>
  static void ZeroOut(const Args& args) {
    if (std::get<I>(args) != nullptr) *std::get<I>(args) = {};
  }
  static void ReadRequest(WireReader& in, Store& store, ObjectMarshaller&) { ReadPresence(in, store.present); }
  static P Arg(Store& store) { return store.present ? &store.value : nullptr; }
  template <typename Stores>
  static HRESULT WriteReply(WireWriter& out, Store& store, const Stores&, ObjectMarshaller& m) {
    if (!store.present) return S_OK;
    if constexpr (requires { Codec::Complete(store.value); }) Codec::Complete(store.value);
    return Codec::Write(out, store.value, m);
  }
  static void Free(Store& store) { Codec::Free(store.value); }
};

// A run of values whose length is parameter N. In: the request carries the count and
// the values; out: the reply does, and its count must be the one the caller passed.
template <typename P, std::size_t I, typename Codec, std::size_t N, bool kIn, bool kOut>
struct ArrayParam : ParamDefaults {
  using Element = typename Codec::Type;
  static_assert(std::is_pointer_v<P> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<P>>, Element>,
                "an array parameter is a pointer to its first element");
  static_assert(!kOut || !std::is_const_v<std::remove_pointer_t<P>>, "an out array is not const");
  static_assert(N != I, "an array's length is another parameter");
  struct Store {
    std::vector<Element> items;
  };

  template <typename Args>
  static HRESULT WriteRequest(WireWriter& out, const Args& args, ObjectMarshaller& m) {
    std::uint32_t count = 0;
    if (!CountValue(std::get<N>(args), count)) return E_INVALIDARG;
    const auto* items = std::get<I>(args);
    if (count != 0 && items == nullptr) return E_POINTER;
    if constexpr (kIn) {
      out.U32(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        const HRESULT hr = Codec::Write(out, items[i], m);
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  }
  template <typename Args>
  static void ReadReply(WireReader& in, Store& store, const Args& args, ObjectMarshaller& m) {
    if constexpr (kOut) {
      std::uint32_t expected = 0;
      CountValue(std::get<N>(args), expected);
      ReadItems(in, store, m, &expected);
    }
  }
  template <typename Args>
  static void Deliver(const Args& args, Store& store) {
    if constexpr (kOut) {
      auto* items = std::get<I>(args);
      for (std::size_t i = 0; i < store.items.size(); ++i) {
        if constexpr (kIn) Codec::Free(items[i]);
        items[i] = store.items[i];
        store.items[i] = Element{};
      }
    }
  }
  template <typename Args>
  static void ZeroOut(const Args& args) {
    if constexpr (kOut && !kIn) {
      std::uint32_t count = 0;
      auto* items = std::get<I>(args);
      if (items == nullptr || !CountValue(std::get<N>(args), count)) return;
      for (std::uint32_t i = 0; i < count; ++i) items[i] = Element{};
    }
  }
  static void ReadRequest(WireReader& in, Store& store, ObjectMarshaller& m) {
    if constexpr (kIn) ReadItems(in, store, m);
  }
  template <typename Stores>
  static bool Prepare(Store& store, const Stores& stores) {
    std::uint32_t count = 0;
    if (!CountValue(std::get<N>(stores), count)) return false;
    if constexpr (kIn) {
      return store.items.size() == count;
    } else {
      // The callee fills what the caller asked for; the reply must be able to carry it.
      constexpr std::size_t kItemBytes = Codec::kMinBytes > sizeof(Element) ? Codec::kMinBytes : sizeof(Element);
      if (count > kMaxMessageBytes / kItemBytes) return false;
      store.items.resize(count);
      return true;
    }
  }
  static P Arg(Store& store) { return store.items.data(); }
  template <typename Stores>
  static HRESULT WriteReply(WireWriter& out, Store& store, const Stores&, ObjectMarshaller& m) {
    if constexpr (kOut) {
      out.U32(static_cast<std::uint32_t>(store.items.size()));
      for (const Element& item : store.items) {
        const HRESULT hr = Codec::Write(out, item, m);
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  }
  static void Free(Store& store) {
    for (Element& item : store.items) Codec::Free(item);
    store.items.clear();
  }

 private:
  // The count and the items; a count other than `expected` (when given) fails before
  // anything is allocated.
  static void ReadItems(WireReader& in, Store& store, ObjectMarshaller& m, const std::uint32_t* expected = nullptr) {
    std::uint32_t count = 0;
    if (!in.Count(count, Codec::kMinBytes)) return;
    if (count > kMaxMessageBytes / sizeof(Element) ||  // no more memory than a message
        (expected != nullptr && count != *expected)) {
      in.Fail();
      return;
    }
    store.items.resize(count);
    for (Element& item : store.items) {
      if (!in.Ok()) break;
      Codec::Read(in, item, m);
    }
  }
};

// IClassFactory::CreateInstance's outer unknown: objects are not aggregated across
// processes, so the proxy refuses an outer without a call and nothing crosses.
template <typename P, std::size_t I>
struct NoAggregationParam : ParamDefaults {
  static_assert(std::is_same_v<P, IUnknown*>, "NoAggregation is for the outer IUnknown*");
  struct Store {};
  template <typename Args>
  static HRESULT WriteRequest(WireWriter&, const Args& args, ObjectMarshaller&) {
    return std::get<I>(args) != nullptr ? CLASS_E_NOAGGREGATION : S_OK;
  }
  static P Arg(Store&) { return nullptr; }
  static void Free(Store&) {}
};

// A void** filled with an interface whose IID is parameter N.
template <typename P, std::size_t I, std::size_t N>
struct IidOutParam : ParamDefaults {
  static_assert(std::is_same_v<P, void**>, "OutIid<N> is for a void** parameter");
  using Store = void*;
  template <typename Args>
  static HRESULT WriteRequest(WireWriter&, const Args& args, ObjectMarshaller&) {
    return std::get<I>(args) != nullptr ? S_OK : E_POINTER;
  }
  template <typename Args>
  static void ReadReply(WireReader& in, Store& store, const Args& args, ObjectMarshaller& m) {
    ReadInterfaceOrFail(in, m, Iid(std::get<N>(args)), &store);
  }
  template <typename Args>
  static void Deliver(const Args& args, Store& store) {
    *std::get<I>(args) = store;
    store = nullptr;
  }
  template <typename Args>
  static void ZeroOut(const Args& args) {
    if (std::get<I>(args) != nullptr) *std::get<I>(args) = nullptr;
  }
  static P Arg(Store& store) { return &store; }
  template <typename Stores>
  static HRESULT WriteReply(WireWriter& out, Store& store, const Stores& stores, ObjectMarshaller& m) {
    return m.WriteInterface(out, static_cast<IUnknown*>(store), Iid(std::get<N>(stores)));
  }
  static void Free(Store& store) {
    if (store != nullptr) static_cast<IUnknown*>(store)->Release();
    store = nullptr;
  }

 private:
  static const GUID& Iid(const GUID& iid) { return iid; }
};

// ---- Choosing the handler of a parameter -------------------------------------------

template <typename P>
inline constexpr bool kIsConstText = std::is_same_v<P, const WCHAR*>;

template <typename P, typename Direction, std::size_t I>
struct ParamOf {
  static_assert(sizeof(Direction) == 0, "unknown direction");
};

template <typename P, std::size_t I>
struct ParamOf<P, In, I> {
  static constexpr auto Pick() {
    if constexpr (kIsConstText<P>) {
      return std::type_identity<InParam<P, I, StringCodec, false>>{};
    } else if constexpr (std::is_reference_v<P>) {
      static_assert(std::is_const_v<std::remove_reference_t<P>>, "a reference passed In is const");
      return std::type_identity<InParam<P, I, CodecFor<std::remove_cvref_t<P>>, false>>{};
    } else if constexpr (std::is_pointer_v<P> && !std::is_same_v<P, WCHAR*> && !InterfacePointer<P>) {
      using Pointee = std::remove_cv_t<std::remove_pointer_t<P>>;
      static_assert(!std::is_void_v<Pointee>, "a void* does not cross");
      return std::type_identity<InParam<P, I, CodecFor<Pointee>, true>>{};
    } else {
      return std::type_identity<InParam<P, I, CodecFor<P>, false>>{};
    }
  }
  using type = typename decltype(Pick())::type;
};

template <typename P, std::size_t I, bool kIn>
struct PointerOutOf {
  static_assert(std::is_pointer_v<P> && !std::is_const_v<std::remove_pointer_t<P>>,
                "an Out or InOut parameter is a pointer the callee fills");
  static_assert(!std::is_same_v<P, void**>, "a void** out is OutIid<N>");
  using type = OutParam<P, I, CodecFor<std::remove_pointer_t<P>>, kIn>;
};

template <typename P, std::size_t I>
struct ParamOf<P, Out, I> : PointerOutOf<P, I, false> {};
template <typename P, std::size_t I>
struct ParamOf<P, InOut, I> : PointerOutOf<P, I, true> {};

template <typename P, std::size_t I>
struct ParamOf<P, InString, I> {
  static_assert(std::is_same_v<P, WCHAR*> || std::is_same_v<P, const WCHAR*>, "InString is for a WCHAR*");
  using type = InParam<P, I, StringCodec, false>;
};
template <typename P, std::size_t I>
struct ParamOf<P, OutString, I> {
  static_assert(std::is_same_v<P, WCHAR**>, "OutString is for a WCHAR**");
  using type = OutParam<P, I, StringCodec, false>;
};
template <typename P, std::size_t I>
struct ParamOf<P, InOutString, I> {
  static_assert(std::is_same_v<P, WCHAR**>, "InOutString is for a WCHAR**");
  using type = OutParam<P, I, StringCodec, true>;
};

template <typename P, std::size_t I>
struct ParamOf<P, OptionalOut, I> {
  static_assert(std::is_pointer_v<P>, "an optional out is a pointer");
  using type = OptionalOutParam<P, I, CodecFor<std::remove_pointer_t<P>>>;
};

template <typename P>
using ArrayElementCodec = CodecFor<std::remove_cv_t<std::remove_pointer_t<P>>>;

template <typename P, std::size_t I, std::size_t N>
struct ParamOf<P, InArray<N>, I> {
  using type = ArrayParam<P, I, ArrayElementCodec<P>, N, true, false>;
};
template <typename P, std::size_t I, std::size_t N>
struct ParamOf<P, OutArray<N>, I> {
  using type = ArrayParam<P, I, ArrayElementCodec<P>, N, false, true>;
};
template <typename P, std::size_t I, std::size_t N>
struct ParamOf<P, InOutArray<N>, I> {
  using type = ArrayParam<P, I, ArrayElementCodec<P>, N, true, true>;
};
template <typename P, std::size_t I, std::size_t N, typename Codec>
struct ParamOf<P, InArrayOf<N, Codec>, I> {
  using type = ArrayParam<P, I, Codec, N, true, false>;
};
template <typename P, std::size_t I>
struct ParamOf<P, NoAggregation, I> {
  using type = NoAggregationParam<P, I>;
};
template <typename P, std::size_t I, std::size_t N>
struct ParamOf<P, OutIid<N>, I> {
  using type = IidOutParam<P, I, N>;
};

}  // namespace plat::com::remoting::detail
