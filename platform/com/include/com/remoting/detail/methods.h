// The proxy entry and the stub invoker of one described method. Part of the
// interface-table templates (see interface_table.h).
//
// A request holds the in-parts of the arguments in parameter order. A reply holds the
// method's HRESULT (u32), a u8 that says whether the out-parts follow (0 when the stub
// could not write them, and then the HRESULT says why), and the out-parts in parameter
// order.
#pragma once

#include <com/remoting/detail/params.h>

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace plat::com::remoting::detail {

template <typename F>
struct MemberTraits {
  static_assert(sizeof(F) == 0, "Method<> takes a pointer to a member function returning HRESULT");
};
template <typename C, typename... A>
struct MemberTraits<HRESULT (C::*)(A...)> {
  using Class = C;
  using Args = std::tuple<A...>;
};

template <typename I, auto M, typename Directions,
          typename Seq = std::make_index_sequence<std::tuple_size_v<typename MemberTraits<std::remove_cv_t<decltype(M)>>::Args>>>
struct MethodImpl;

template <typename I, auto M, typename... Directions, std::size_t... Is>
struct MethodImpl<I, M, std::tuple<Directions...>, std::index_sequence<Is...>> {
  using Traits = MemberTraits<std::remove_cv_t<decltype(M)>>;
  static_assert(sizeof...(Directions) == sizeof...(Is), "Method<> needs one direction per parameter");
  static_assert(std::is_base_of_v<typename Traits::Class, I>, "the method is not one of the interface's");
  template <std::size_t K>
  using ArgT = std::tuple_element_t<K, typename Traits::Args>;
  using ArgsTuple = std::tuple<ArgT<Is>...>;
  template <std::size_t K>
  using H = typename ParamOf<ArgT<K>, std::tuple_element_t<K, std::tuple<Directions...>>, K>::type;
  using Stores = std::tuple<typename H<Is>::Store...>;

  template <std::uint32_t kSlot>
  static HRESULT STDMETHODCALLTYPE Proxy(InterfaceProxy* self, ArgT<Is>... args) {
    [[maybe_unused]] const ArgsTuple a(args...);
    ObjectMarshaller& m = self->context->Marshaller();
    WireWriter request;
    HRESULT hr = S_OK;
    ((SUCCEEDED(hr) ? (hr = H<Is>::WriteRequest(request, a, m)) : hr), ...);
    // Interfaces written into a request that never reaches the peer are given back.
    bool sent = false;
    if (SUCCEEDED(hr)) {
      sent = true;
      std::vector<std::uint8_t> reply;
      hr = self->context->Call(kSlot, request, reply, sent);
      if (SUCCEEDED(hr)) return TakeReply(reply, a, m);
    }
    if (!sent) m.Abandon(request, 0);
    (H<Is>::ZeroOut(a), ...);
    return hr;
  }

  static HRESULT Stub(void* object, WireReader& in, WireWriter& out, ObjectMarshaller& m) {
    [[maybe_unused]] Stores stores{};
    ((in.Ok() ? H<Is>::ReadRequest(in, std::get<Is>(stores), m) : void()), ...);
    bool ready = in.Done();
    ((ready = ready && H<Is>::Prepare(std::get<Is>(stores), stores)), ...);
    if (!ready) {
      (H<Is>::Free(std::get<Is>(stores)), ...);
      return BadStubData();
    }
    auto* target = static_cast<typename Traits::Class*>(static_cast<I*>(object));
    const HRESULT result = (target->*M)(H<Is>::Arg(std::get<Is>(stores))...);
    const std::size_t mark = out.Size();
    out.U32(static_cast<std::uint32_t>(result));
    out.U8(1);
    HRESULT hr = S_OK;
    ((SUCCEEDED(hr) ? (hr = H<Is>::WriteReply(out, std::get<Is>(stores), stores, m)) : hr), ...);
    if (FAILED(hr)) {
      // The interfaces written before the failure never reach the peer.
      m.Abandon(out, mark);
      out.Data().resize(mark);
      out.U32(static_cast<std::uint32_t>(hr));
      out.U8(0);
    }
    (H<Is>::Free(std::get<Is>(stores)), ...);
    return S_OK;
  }

 private:
  static HRESULT TakeReply(const std::vector<std::uint8_t>& bytes, [[maybe_unused]] const ArgsTuple& a,
                           [[maybe_unused]] ObjectMarshaller& m) {
    WireReader in(bytes);
    std::uint32_t result = 0;
    std::uint8_t withOuts = 2;
    in.U32(result);
    in.U8(withOuts);
    [[maybe_unused]] Stores stores{};
    if (withOuts == 1) ((in.Ok() ? H<Is>::ReadReply(in, std::get<Is>(stores), a, m) : void()), ...);
    const auto hr = static_cast<HRESULT>(result);
    if (!in.Done() || (withOuts != 1 && !(withOuts == 0 && FAILED(hr)))) {
      (H<Is>::Free(std::get<Is>(stores)), ...);
      (H<Is>::ZeroOut(a), ...);
      return BadStubData();
    }
    if (withOuts == 0) {
      (H<Is>::ZeroOut(a), ...);
      return hr;
    }
    (H<Is>::Deliver(a, std::get<Is>(stores)), ...);
    return hr;
  }
};

}  // namespace plat::com::remoting::detail
