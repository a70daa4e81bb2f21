// Proxies and stubs in one process: a ProxyContext that hands a call's request to the
// table's stub invoker on a real object and gives back the reply bytes, and an
// ObjectMarshaller that keeps the objects it writes and writes their place in its list.
#pragma once

#include <atlbase.h>
#include <com/remoting/interface_table.h>
#include <com/remoting/value_wire.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace loopback {

using namespace plat::com::remoting;

// An interface crosses as u8 1 and a u32 index into the objects written so far (u8 0
// for null); reading one gives the object itself with a reference.
class ObjectList final : public ObjectMarshaller {
 public:
  HRESULT WriteInterface(WireWriter& out, IUnknown* object, REFIID iid) override {
    if (writesBeforeFailure == 0) return E_ABORT;
    if (writesBeforeFailure > 0) --writesBeforeFailure;
    if (object == nullptr) {
      out.U8(0);
      return S_OK;
    }
    ATL::CComPtr<IUnknown> typed;
    const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&typed));
    if (FAILED(hr)) return hr;
    out.NoteReference(out.Size());
    out.U8(1);
    out.U32(static_cast<std::uint32_t>(objects_.size()));
    objects_.push_back(typed);
    return S_OK;
  }

  void Abandon(const WireWriter& out, std::size_t fromOffset) override {
    for (const std::size_t offset : out.References()) {
      if (offset < fromOffset || offset >= out.Size()) continue;
      WireReader in(std::span(out.Data()).subspan(offset));
      std::uint8_t present = 0;
      std::uint32_t index = 0;
      if (in.U8(present) && in.U32(index) && index < objects_.size()) objects_[index].Release();
    }
  }

  HRESULT ReadInterface(WireReader& in, REFIID iid, void** object) override {
    *object = nullptr;
    std::uint8_t present = 0;
    if (!in.U8(present) || present > 1) return BadStubData();
    if (present == 0) return S_OK;
    std::uint32_t index = 0;
    if (!in.U32(index) || index >= objects_.size() || objects_[index] == nullptr) return BadStubData();
    return objects_[index]->QueryInterface(iid, object);
  }

  // An object a reader may name without a writer having written it.
  void Add(IUnknown* object) { objects_.emplace_back(object); }

  // When not negative: how many more interfaces may be written before writes fail with
  // E_ABORT.
  int writesBeforeFailure = -1;

 private:
  std::vector<ATL::CComPtr<IUnknown>> objects_;
};

// The runtime side of proxies of one object: calls go to `table`'s invoker on `object`
// (a pointer of the table's interface). `tamper` may change a reply before the proxy
// reads it; `transport` fails calls as a dead channel would (before sending the request
// when `transportSent` is false).
class Context final : public ProxyContext {
 public:
  Context(const InterfaceTable& table, IUnknown* object, ObjectList& marshaller)
      : table_(table), marshaller_(marshaller) {
    object->QueryInterface(table.iid, &object_);
  }
  ~Context() {
    if (object_ != nullptr) static_cast<IUnknown*>(object_)->Release();
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return static_cast<IUnknown*>(object_)->QueryInterface(iid, object);
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override { return --references_; }
  HRESULT Call(std::uint32_t slot, const WireWriter& request, std::vector<std::uint8_t>& reply, bool& sent) override {
    ++calls;
    lastSlot = slot;
    if (FAILED(transport)) {
      sent = transportSent;
      return transport;
    }
    lastRequest = request.Data();
    WireReader in(request.Data());
    WireWriter out;
    lastInvoke = table_.invoke(object_, slot, in, out, marshaller_);
    if (FAILED(lastInvoke)) return lastInvoke;
    reply = out.Data();
    if (tamper) tamper(reply);
    return S_OK;
  }
  ObjectMarshaller& Marshaller() override { return marshaller_; }

  HRESULT transport = S_OK;
  bool transportSent = true;  // whether a transport failure happens after sending
  std::function<void(std::vector<std::uint8_t>&)> tamper;
  int calls = 0;
  std::uint32_t lastSlot = 0;
  HRESULT lastInvoke = S_OK;
  std::vector<std::uint8_t> lastRequest;
  ULONG references_ = 1;

 private:
  const InterfaceTable& table_;
  ObjectList& marshaller_;
  void* object_ = nullptr;
};

// A proxy of `I` over a Context: what an interface pointer from another process is.
template <typename I>
class Proxy {
 public:
  Proxy(const InterfaceTable& table, IUnknown* object, ObjectList& marshaller)
      : context(table, object, marshaller), proxy_{table.proxyVtable, &context} {}
  I* operator->() { return Get(); }
  // Hidden from the optimiser, which would otherwise take the proxy for an object of the
  // test's own implementation of I.
  I* Get() {
    void* address = &proxy_;
    asm volatile("" : "+r"(address));
    return static_cast<I*>(address);
  }

  Context context;

 private:
  InterfaceProxy proxy_;
};

}  // namespace loopback
