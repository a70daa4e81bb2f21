// Hand-made tables of the test interfaces (proxy functions and stub invokers).
#include "remoting_test_interfaces.h"

#include <com/remoting/marshal.h>

#include <cstring>
#include <typeinfo>
#include <vector>

namespace remotingtest {
namespace {

using plat::com::remoting::InterfaceProxy;
using plat::com::remoting::InterfaceTable;
using plat::com::remoting::ObjectMarshaller;
using plat::com::remoting::WireReader;
using plat::com::remoting::WireWriter;

const HRESULT kBadData = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);

HRESULT STDMETHODCALLTYPE ProxyQueryInterface(InterfaceProxy* self, REFIID iid, void** object) {
  return self->context->QueryInterface(iid, object);
}
ULONG STDMETHODCALLTYPE ProxyAddRef(InterfaceProxy* self) { return self->context->AddRef(); }
ULONG STDMETHODCALLTYPE ProxyRelease(InterfaceProxy* self) { return self->context->Release(); }

void WriteText(WireWriter& out, BSTR text) {
  out.U8(text != nullptr);
  if (text != nullptr) out.Text(std::u16string_view(text, SysStringLen(text)));
}
BSTR ReadText(WireReader& in) {
  std::uint8_t present = 0;
  in.U8(present);
  if (present == 0) return nullptr;
  std::u16string text;
  in.Text(text);
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Sends the call and reads the method's HRESULT; `in` then holds the out-arguments.
HRESULT Send(InterfaceProxy* self, std::uint32_t slot, const WireWriter& request, std::vector<std::uint8_t>& reply,
             WireReader& in) {
  const HRESULT hr = self->context->Call(slot, request, reply);
  if (FAILED(hr)) return hr;
  in = WireReader(reply);
  std::uint32_t result = 0;
  return in.U32(result) ? static_cast<HRESULT>(result) : kBadData;
}

HRESULT STDMETHODCALLTYPE SinkNotify(InterfaceProxy* self, LONG value) {
  WireWriter out;
  out.U32(static_cast<std::uint32_t>(value));
  std::vector<std::uint8_t> reply;
  WireReader in({});
  return Send(self, 3, out, reply, in);
}

HRESULT STDMETHODCALLTYPE CalcAdd(InterfaceProxy* self, LONG a, LONG b, LONG* sum) {
  WireWriter out;
  out.U32(static_cast<std::uint32_t>(a));
  out.U32(static_cast<std::uint32_t>(b));
  std::vector<std::uint8_t> reply;
  WireReader in({});
  const HRESULT hr = Send(self, 3, out, reply, in);
  std::uint32_t value = 0;
  if (SUCCEEDED(hr) && !in.U32(value)) return kBadData;
  *sum = static_cast<LONG>(value);
  return hr;
}

HRESULT STDMETHODCALLTYPE CalcEcho(InterfaceProxy* self, BSTR text, BSTR* echoed) {
  WireWriter out;
  WriteText(out, text);
  std::vector<std::uint8_t> reply;
  WireReader in({});
  *echoed = nullptr;
  const HRESULT hr = Send(self, 4, out, reply, in);
  if (SUCCEEDED(hr)) *echoed = ReadText(in);
  return hr;
}

HRESULT STDMETHODCALLTYPE CalcAdvise(InterfaceProxy* self, ITestSink* sink) {
  WireWriter out;
  HRESULT hr = self->context->Marshaller().WriteInterface(out, sink, IID_ITestSink);
  if (FAILED(hr)) return hr;
  std::vector<std::uint8_t> reply;
  WireReader in({});
  return Send(self, 5, out, reply, in);
}

HRESULT STDMETHODCALLTYPE CalcFire(InterfaceProxy* self, LONG value) {
  WireWriter out;
  out.U32(static_cast<std::uint32_t>(value));
  std::vector<std::uint8_t> reply;
  WireReader in({});
  return Send(self, 6, out, reply, in);
}

HRESULT STDMETHODCALLTYPE CalcNoArguments(InterfaceProxy* self, std::uint32_t slot) {
  std::vector<std::uint8_t> reply;
  WireReader in({});
  return Send(self, slot, WireWriter(), reply, in);
}
HRESULT STDMETHODCALLTYPE CalcBlock(InterfaceProxy* self) { return CalcNoArguments(self, 7); }
HRESULT STDMETHODCALLTYPE CalcDisconnect(InterfaceProxy* self) { return CalcNoArguments(self, 9); }

HRESULT STDMETHODCALLTYPE CalcSelf(InterfaceProxy* self, ITestCalc** result) {
  std::vector<std::uint8_t> reply;
  WireReader in({});
  *result = nullptr;
  const HRESULT hr = Send(self, 8, WireWriter(), reply, in);
  if (FAILED(hr)) return hr;
  const HRESULT read = self->context->Marshaller().ReadInterface(in, IID_ITestCalc, reinterpret_cast<void**>(result));
  return FAILED(read) ? read : hr;
}

HRESULT STDMETHODCALLTYPE CounterCount(InterfaceProxy* self, LONG* calls) {
  std::vector<std::uint8_t> reply;
  WireReader in({});
  const HRESULT hr = Send(self, 3, WireWriter(), reply, in);
  std::uint32_t value = 0;
  if (SUCCEEDED(hr) && !in.U32(value)) return kBadData;
  *calls = static_cast<LONG>(value);
  return hr;
}

template <typename F>
const void* Entry(F function) {
  return reinterpret_cast<const void*>(function);
}

// A vtable as the compiler lays it out: offset to top and type information before the
// slots (the sanitizer's check of virtual calls reads them).
template <typename I, typename... F>
const void* const* Vtable(F... functions) {
  static const void* const entries[] = {nullptr, &typeid(I), Entry(&ProxyQueryInterface), Entry(&ProxyAddRef),
                                        Entry(&ProxyRelease), Entry(functions)...};
  return entries + 2;
}

std::uint32_t ReadLong(WireReader& in) {
  std::uint32_t value = 0;
  in.U32(value);
  return value;
}

HRESULT InvokeSink(void* object, std::uint32_t slot, WireReader& in, WireWriter& out, ObjectMarshaller&) {
  if (slot != 3) return HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE);
  const auto value = static_cast<LONG>(ReadLong(in));
  if (!in.Done()) return kBadData;
  out.U32(static_cast<std::uint32_t>(static_cast<ITestSink*>(object)->Notify(value)));
  return S_OK;
}

HRESULT InvokeCalc(void* object, std::uint32_t slot, WireReader& in, WireWriter& out, ObjectMarshaller& marshaller) {
  auto* calc = static_cast<ITestCalc*>(object);
  HRESULT result = S_OK;
  switch (slot) {
    case 3: {
      const auto a = static_cast<LONG>(ReadLong(in));
      const auto b = static_cast<LONG>(ReadLong(in));
      if (!in.Done()) return kBadData;
      LONG sum = 0;
      result = calc->Add(a, b, &sum);
      out.U32(static_cast<std::uint32_t>(result));
      out.U32(static_cast<std::uint32_t>(sum));
      return S_OK;
    }
    case 4: {
      BSTR text = ReadText(in);
      if (!in.Done()) {
        SysFreeString(text);
        return kBadData;
      }
      BSTR echoed = nullptr;
      result = calc->Echo(text, &echoed);
      out.U32(static_cast<std::uint32_t>(result));
      WriteText(out, echoed);
      SysFreeString(text);
      SysFreeString(echoed);
      return S_OK;
    }
    case 5: {
      ITestSink* sink = nullptr;
      const HRESULT read = marshaller.ReadInterface(in, IID_ITestSink, reinterpret_cast<void**>(&sink));
      if (!in.Done()) {
        if (sink != nullptr) sink->Release();
        return kBadData;
      }
      result = FAILED(read) ? read : calc->Advise(sink);
      if (sink != nullptr) sink->Release();
      break;
    }
    case 6: {
      const auto value = static_cast<LONG>(ReadLong(in));
      if (!in.Done()) return kBadData;
      result = calc->Fire(value);
      break;
    }
    case 7:
      result = calc->Block();
      break;
    case 8: {
      ITestCalc* self = nullptr;
      result = calc->Self(&self);
      out.U32(static_cast<std::uint32_t>(result));
      const HRESULT written = marshaller.WriteInterface(out, self, IID_ITestCalc);
      if (self != nullptr) self->Release();
      return written;
    }
    case 9:
      result = calc->Disconnect();
      break;
    default:
      return HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE);
  }
  out.U32(static_cast<std::uint32_t>(result));
  return S_OK;
}

HRESULT InvokeCounter(void* object, std::uint32_t slot, WireReader& in, WireWriter& out, ObjectMarshaller&) {
  if (slot != 3) return HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE);
  if (!in.Done()) return kBadData;
  LONG calls = 0;
  const HRESULT result = static_cast<ITestCounter*>(object)->Count(&calls);
  out.U32(static_cast<std::uint32_t>(result));
  out.U32(static_cast<std::uint32_t>(calls));
  return S_OK;
}

const InterfaceTable kSinkTable{IID_ITestSink, "ITestSink", 4, Vtable<ITestSink>(&SinkNotify), &InvokeSink};
const InterfaceTable kCalcTable{IID_ITestCalc,
                                "ITestCalc",
                                10,
                                Vtable<ITestCalc>(&CalcAdd, &CalcEcho, &CalcAdvise, &CalcFire, &CalcBlock, &CalcSelf,
                                                  &CalcDisconnect),
                                &InvokeCalc};
const InterfaceTable kCounterTable{IID_ITestCounter, "ITestCounter", 4, Vtable<ITestCounter>(&CounterCount),
                                   &InvokeCounter};

}  // namespace

void RegisterTestTables() {
  static const InterfaceTable* const tables[] = {&kSinkTable, &kCalcTable, &kCounterTable};
  plat::com::remoting::RegisterInterfaceTables(tables);
}

}  // namespace remotingtest
