// The templates that turn interface descriptions into proxy vtables and stub invokers.
//
// A described table is built once, at its first use. Its method slots come from the
// member pointers, and a table whose methods are not the slots right after the base's,
// in order, stops the process at that first use with a message naming the table.
#pragma once

#include <com/dispatch.h>
#include <com/remoting/detail/methods.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace plat::com::remoting::detail {

// The vtable slot that a pointer to a virtual member function names (the Itanium C++
// ABI's member pointers, in their x86-64 and ARM forms). Stops the process, naming the
// table and the method's place in it, for a pointer to a function that is not virtual
// or not in the interface's single-inheritance chain.
std::uint32_t VirtualSlot(const void* memberPointer, std::size_t size, const char* table, std::size_t method);
// Empty when `slots` are `base`, `base` + 1, ... in order; else what is wrong.
std::string SlotOrderProblem(const char* table, std::span<const std::uint32_t> slots, std::uint32_t base);
[[noreturn]] void FailTable(const std::string& message);
// Entries 0 .. base - 1 of a proxy vtable: IUnknown's forwarded to the ProxyContext
// and, for a base of 7, IDispatch's four.
void FillBaseVtable(const void** entries, std::uint32_t base);
HRESULT SlotOutOfRange();

const InterfaceTable& DispatchInterfaceTable();

template <typename B>
struct BaseSlots {
  static_assert(sizeof(B) == 0, "the base of a described interface is IUnknown or IDispatch");
};
template <>
struct BaseSlots<IUnknown> {
  static constexpr std::uint32_t kCount = 3;
};
template <>
struct BaseSlots<IDispatch> {
  static constexpr std::uint32_t kCount = 7;
};

template <typename M>
struct MethodParts {
  static_assert(sizeof(M) == 0, "a described method is Method<&I::Name, Directions...>");
};
template <auto P, typename... D>
struct MethodParts<Method<P, D...>> {
  static constexpr auto kPointer = P;
  using Directions = std::tuple<D...>;
};

template <typename I, typename B, typename... Methods>
struct TableBuilder {
  static_assert(std::is_base_of_v<B, I>, "the interface derives from its base");
  static constexpr std::uint32_t kBase = BaseSlots<B>::kCount;
  static constexpr std::uint32_t kSlots = kBase + sizeof...(Methods);
  template <std::size_t K>
  using MethodAt = std::tuple_element_t<K, std::tuple<Methods...>>;
  template <std::size_t K>
  using Impl = MethodImpl<I, MethodParts<MethodAt<K>>::kPointer, typename MethodParts<MethodAt<K>>::Directions>;
  using StubFunction = HRESULT (*)(void*, WireReader&, WireWriter&, ObjectMarshaller&);

  static InterfaceTable Build(const char* name) { return Build(name, std::index_sequence_for<Methods...>{}); }

  static HRESULT Invoke(void* object, std::uint32_t slot, WireReader& in, WireWriter& out, ObjectMarshaller& m) {
    return Invoke(object, slot, in, out, m, std::index_sequence_for<Methods...>{});
  }

 private:
  template <std::size_t... Ks>
  static InterfaceTable Build(const char* name, std::index_sequence<Ks...>) {
    [[maybe_unused]] auto slotOf = [name](auto pointer, std::size_t index) {
      return VirtualSlot(&pointer, sizeof pointer, name, index);
    };
    const std::array<std::uint32_t, sizeof...(Methods)> slots{slotOf(MethodParts<Methods>::kPointer, Ks)...};
    if (std::string problem = SlotOrderProblem(name, slots, kBase); !problem.empty()) FailTable(problem);
    return InterfaceTable{__uuidof(I), name, kSlots, Vtable(std::index_sequence<Ks...>{}), &Invoke};
  }

  // The two entries before the address point (offset to top, type information) make the
  // proxy a well-formed object of I for the C++ runtime.
  template <std::size_t... Ks>
  static const void* const* Vtable(std::index_sequence<Ks...>) {
    static const std::array<const void*, 2 + kSlots> entries = [] {
      std::array<const void*, 2 + kSlots> e{};
      e[1] = &typeid(I);
      FillBaseVtable(e.data() + 2, kBase);
      ((e[2 + kBase + Ks] = reinterpret_cast<const void*>(&Impl<Ks>::template Proxy<kBase + Ks>)), ...);
      return e;
    }();
    return entries.data() + 2;
  }

  template <std::size_t... Ks>
  static HRESULT Invoke(void* object, std::uint32_t slot, WireReader& in, WireWriter& out, ObjectMarshaller& m,
                        std::index_sequence<Ks...>) {
    static constexpr std::array<StubFunction, sizeof...(Methods)> kStubs{&Impl<Ks>::Stub...};
    if (slot >= kBase && slot < kSlots) return kStubs[slot - kBase](object, in, out, m);
    if constexpr (std::is_same_v<B, IDispatch>) {
      if (slot >= BaseSlots<IUnknown>::kCount && slot < kBase)
        return DispatchInterfaceTable().invoke(static_cast<IDispatch*>(static_cast<I*>(object)), slot, in, out, m);
    }
    return SlotOutOfRange();
  }
};

}  // namespace plat::com::remoting::detail

namespace plat::com::remoting {

template <typename I, typename B, typename... Methods>
const InterfaceTable& Describe(const char* name) {
  static const InterfaceTable table = detail::TableBuilder<I, B, Methods...>::Build(name);
  return table;
}

}  // namespace plat::com::remoting
