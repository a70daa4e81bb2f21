// Feeds bytes to the stub invokers of an interface with every kind of parameter and of
// IDispatch (as requests), and to the proxies' reply decoding (as replies).
//
// The first byte picks the side (bit 0: 0 request, 1 reply) and the method (the rest,
// modulo the 15 methods: IKinds' slots 3 .. 13, then IDispatch's 3 .. 6); the other
// bytes are the message. A reply that does not decode must leave every out zeroed.
#include "fuzz_support.h"
#include "kinds_interface.h"
#include "loopback.h"

#include <com/no_late_binding.h>
#include <com/remoting/value_wire.h>
#include <com/variant.h>

namespace {

using namespace plat::com::remoting;
using kinds::KindsObject;
using kinds::SinkObject;

// An IDispatch that uses what it is given and hands back a result, an exception and an
// argument error, so that each crosses.
class FuzzDispatch : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                     public plat::com::WithoutTypeInfo<IDispatch, E_NOTIMPL> {
 public:
  BEGIN_COM_MAP(FuzzDispatch)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) ids[i] = names[i] != nullptr ? static_cast<DISPID>(names[i][0]) : -1;
    return S_OK;
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                      UINT* argError) override {
    if (result != nullptr && params->cArgs != 0) VariantCopy(result, &params->rgvarg[0]);
    if (exception != nullptr) {
      exception->bstrSource = SysAllocString(u"fuzz");
      exception->scode = E_FAIL;
    }
    if (argError != nullptr) *argError = params->cArgs;
    return DISP_E_EXCEPTION;
  }
};

// Gives the fuzzer's bytes as the reply of every call.
class ReplyContext final : public ProxyContext {
 public:
  ReplyContext(std::span<const std::uint8_t> reply, ObjectMarshaller& marshaller)
      : reply_(reply), marshaller_(marshaller) {}
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Call(std::uint32_t, const WireWriter&, std::vector<std::uint8_t>& reply, bool&) override {
    reply.assign(reply_.begin(), reply_.end());
    return S_OK;
  }
  ObjectMarshaller& Marshaller() override { return marshaller_; }

 private:
  std::span<const std::uint8_t> reply_;
  ObjectMarshaller& marshaller_;
};

const InterfaceTable& DispatchTable() {
  for (const InterfaceTable* table : BuiltInInterfaceTables())
    if (table->iid == IID_IDispatch) return *table;
  std::abort();
}

// The proxy as the interface pointer a caller holds. Hidden from the optimiser, which
// would otherwise take it for an object of the one implementation of I in this file.
template <typename I>
I* ProxyOf(InterfaceProxy& proxy) {
  void* address = &proxy;
  asm volatile("" : "+r"(address));
  return static_cast<I*>(address);
}

void FreeRecord(KINDS_RECORD& record) {
  CoTaskMemFree(record.name);
  CoTaskMemFree(record.inner.label);
  record = {};
}

bool Cleared(const KINDS_RECORD& record) {
  return record.id == 0 && record.name == nullptr && record.inner.level == 0 && record.inner.label == nullptr;
}

// What a proxy gives only when the reply did not decode: RPC_X_BAD_STUB_DATA, unless the
// reply says the method itself returned that (then nothing tells the two apart).
HRESULT DecodeFailure(std::span<const std::uint8_t> reply) {
  WireReader in(reply);
  std::uint32_t result = 0;
  in.U32(result);
  return static_cast<HRESULT>(result) == BadStubData() ? S_OK - 1000 : BadStubData();
}

// Calls method `slot` of IKinds through a proxy whose reply is `reply`; checks that a
// failed decoding zeroed the outs and frees what came back.
void KindsReply(std::uint32_t slot, std::span<const std::uint8_t> reply, ObjectMarshaller& marshaller) {
  ReplyContext context(reply, marshaller);
  InterfaceProxy proxy{kinds::KindsTable().proxyVtable, &context};
  IKinds* p = ProxyOf<IKinds>(proxy);
  const HRESULT bad = DecodeFailure(reply);
  switch (slot) {
    case 3: {
      LONGLONG mixed = 1;
      if (p->Numbers(1, 2, 3, 4, 5, 6, 7, 8, TRUE, S_OK, &mixed) == bad) ptxfuzz::Check(mixed == 0);
      break;
    }
    case 4: {
      CHAR a = 1;
      BYTE b = 1;
      SHORT c = 1;
      USHORT d = 1;
      ULONG f = 1;
      LONGLONG g = 1;
      ULONGLONG h = 1;
      BOOL flag = 1;
      DOUBLE real = 1;
      if (p->NumbersOut(1, &a, &b, &c, &d, &f, &g, &h, &flag, &real) == bad)
        ptxfuzz::Check(a == 0 && b == 0 && c == 0 && d == 0 && f == 0 && g == 0 && h == 0 && flag == 0 && real == 0);
      break;
    }
    case 5: {
      GUID out{1, 1, 1, {}};
      if (p->Guids(IID_IKinds, GUID{}, &out) == bad) ptxfuzz::Check(out == GUID_NULL);
      break;
    }
    case 6: {
      BSTR in = SysAllocString(u"i");
      BSTR out = nullptr;
      BSTR inout = SysAllocString(u"x");
      if (p->Texts(in, &out, &inout) == bad) ptxfuzz::Check(out == nullptr);
      SysFreeString(in);
      SysFreeString(out);
      SysFreeString(inout);
      break;
    }
    case 7: {
      LPWSTR out = nullptr;
      WCHAR marked[] = u"m";
      if (p->Strings(u"t", marked, &out) == bad) ptxfuzz::Check(out == nullptr);
      CoTaskMemFree(out);
      break;
    }
    case 8: {
      VARIANT value{};
      VARIANT copy{};
      VARIANT inout{};
      if (p->Variants(value, &value, &copy, &inout) == bad) ptxfuzz::Check(copy.vt == VT_EMPTY);
      VariantClear(&copy);
      VariantClear(&inout);
      break;
    }
    case 9: {
      IKindsSink* out = nullptr;
      IUnknown* kept = nullptr;
      if (p->Objects(nullptr, nullptr, 1, &out, &kept) == bad) ptxfuzz::Check(out == nullptr && kept == nullptr);
      if (out != nullptr) out->Release();
      if (kept != nullptr) kept->Release();
      break;
    }
    case 10: {
      void* object = nullptr;
      if (p->Query(IID_IUnknown, &object) == bad) ptxfuzz::Check(object == nullptr);
      if (object != nullptr) static_cast<IUnknown*>(object)->Release();
      break;
    }
    case 11: {
      const KINDS_RECORD in{};
      KINDS_RECORD out{};
      KINDS_RECORD inout{};
      if (p->Structs(&in, &out, &inout) == bad) ptxfuzz::Check(Cleared(out));
      FreeRecord(out);
      FreeRecord(inout);
      break;
    }
    case 12: {
      const LONG values[2] = {1, 2};
      KINDS_RECORD records[2] = {};
      LONG doubled[2] = {1, 1};
      KINDS_RECORD made[2] = {};
      if (p->Arrays(2, values, records, doubled, made) == bad)
        ptxfuzz::Check(doubled[0] == 0 && doubled[1] == 0 && Cleared(made[0]) && Cleared(made[1]));
      for (auto& r : records) FreeRecord(r);
      for (auto& r : made) FreeRecord(r);
      break;
    }
    default: {
      ULONG ids = 1;
      ULONG names = 1;
      if (p->RecordsIn(0, nullptr, &ids, &names) == bad) ptxfuzz::Check(ids == 0 && names == 0);
      break;
    }
  }
}

void DispatchReply(std::uint32_t slot, std::span<const std::uint8_t> reply, ObjectMarshaller& marshaller) {
  ReplyContext context(reply, marshaller);
  InterfaceProxy proxy{DispatchTable().proxyVtable, &context};
  IDispatch* p = ProxyOf<IDispatch>(proxy);
  const HRESULT bad = DecodeFailure(reply);
  switch (slot) {
    case 3: {
      UINT count = 1;
      if (p->GetTypeInfoCount(&count) == bad) ptxfuzz::Check(count == 0);
      break;
    }
    case 4: {
      ITypeInfo* info = nullptr;
      p->GetTypeInfo(0, 0, &info);
      ptxfuzz::Check(info == nullptr);
      break;
    }
    case 5: {
      LPOLESTR names[] = {const_cast<LPOLESTR>(u"a"), const_cast<LPOLESTR>(u"b")};
      DISPID ids[2] = {1, 1};
      if (p->GetIDsOfNames(IID_NULL, names, 2, 0, ids) == bad) ptxfuzz::Check(ids[0] == 0 && ids[1] == 0);
      break;
    }
    default: {
      VARIANT arg{};
      DISPPARAMS params{&arg, nullptr, 1, 0};
      VARIANT result{};
      EXCEPINFO exception{};
      UINT argError = 1;
      if (p->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &params, &result, &exception, &argError) == bad)
        ptxfuzz::Check(result.vt == VT_EMPTY && exception.bstrSource == nullptr && argError == 0);
      VariantClear(&result);
      FreeExcepInfo(exception);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool reply = (data[0] & 1) != 0;
  const std::uint32_t method = (data[0] >> 1) % 15;
  const std::span<const std::uint8_t> message(data + 1, size - 1);

  ATL::CComObject<KindsObject>* kindsObject = nullptr;
  ATL::CComObject<SinkObject>* sink = nullptr;
  ATL::CComObject<FuzzDispatch>* dispatch = nullptr;
  ATL::CComObject<KindsObject>::CreateInstance(&kindsObject);
  ATL::CComObject<SinkObject>::CreateInstance(&sink);
  ATL::CComObject<FuzzDispatch>::CreateInstance(&dispatch);
  ATL::CComPtr<IUnknown> holdKinds(kindsObject->GetUnknown());
  ATL::CComPtr<IUnknown> holdSink(sink->GetUnknown());
  ATL::CComPtr<IUnknown> holdDispatch(dispatch->GetUnknown());
  // Objects the bytes may name: indexes 0 .. 2.
  loopback::ObjectList objects;
  objects.Add(holdKinds);
  objects.Add(holdSink);
  objects.Add(holdDispatch);

  const bool kinds = method < 11;
  const std::uint32_t slot = 3 + (kinds ? method : method - 11);
  if (reply) {
    if (kinds) {
      KindsReply(slot, message, objects);
    } else {
      DispatchReply(slot, message, objects);
    }
    return 0;
  }
  WireReader in(message);
  WireWriter out;
  IKinds* kindsTarget = kindsObject;
  IDispatch* dispatchTarget = dispatch;
  const InterfaceTable& table = kinds ? kinds::KindsTable() : DispatchTable();
  void* target = kinds ? static_cast<void*>(kindsTarget) : static_cast<void*>(dispatchTarget);
  const HRESULT hr = table.invoke(target, slot, in, out, objects);
  ptxfuzz::Check(hr == S_OK || hr == BadStubData());
  return 0;
}
