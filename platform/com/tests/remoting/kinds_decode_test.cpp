// Bytes that do not decode never reach the object (stub) or the caller (proxy), and
// whatever was allocated before the bad byte is freed (the sanitize build's leak check
// sees the rest).
#include "kinds_fixture.h"

#include <atlsafe.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

using kinds::KindsObject;
using kinds::SinkObject;
using plat::com::remoting::BadStubData;
using plat::com::remoting::WireReader;
using plat::com::remoting::WireWriter;

constexpr std::uint32_t kTextsSlot = 6;
constexpr std::uint32_t kVariantsSlot = 8;
constexpr std::uint32_t kObjectsSlot = 9;
constexpr std::uint32_t kArraysSlot = 12;

void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

class KindsDecode : public KindsFixture {
 protected:
  // The stub's answer to `request` for `slot`, and how many calls reached the object.
  HRESULT Invoke(std::uint32_t slot, const std::vector<std::uint8_t>& request, int* calls = nullptr) {
    const int before = object_->calls;
    WireReader in(request);
    WireWriter out;
    IKinds* target = object_;
    const HRESULT hr = kinds::KindsTable().invoke(target, slot, in, out, marshaller_);
    if (calls != nullptr) *calls = object_->calls - before;
    return hr;
  }

  // The request bytes the proxy writes for a call of Texts.
  std::vector<std::uint8_t> TextsRequest() {
    ATL::CComBSTR in(u"abc");
    ATL::CComBSTR out;
    ATL::CComBSTR inout(u"de");
    EXPECT_EQ(Proxy()->Texts(in, &out, &inout.m_str), S_OK);
    return Context().lastRequest;
  }

  std::vector<std::uint8_t> ArraysRequest() {
    const LONG values[] = {1, 2};
    KINDS_RECORD records[2] = {};
    LONG doubled[2] = {};
    KINDS_RECORD made[2] = {};
    EXPECT_EQ(Proxy()->Arrays(2, values, records, doubled, made), S_OK);
    for (auto& r : made) CoTaskMemFree(r.name);
    return Context().lastRequest;
  }

  // Variants(value, given, ...) where value and given are arrays of VARIANTs, one nested.
  std::vector<std::uint8_t> VariantsRequest() {
    ATL::CComSafeArray<VARIANT> inner(1);
    inner.SetAt(0, ATL::CComVariant(u"deep"));
    ATL::CComVariant nested;
    nested.vt = VT_ARRAY | VT_VARIANT;
    nested.parray = inner.Detach();
    ATL::CComSafeArray<VARIANT> outer(2);
    outer.SetAt(0, ATL::CComVariant(u"x"));
    outer.SetAt(1, nested);
    ATL::CComVariant value;
    value.vt = VT_ARRAY | VT_VARIANT;
    value.parray = outer.Detach();
    ATL::CComVariant copy;
    ATL::CComVariant inout;
    EXPECT_EQ(Proxy()->Variants(value, &value, &copy, &inout), S_OK);
    return Context().lastRequest;
  }
};

TEST_F(KindsDecode, EveryTruncatedOrOverlongRequestIsRefusedWithoutACall) {
  const std::pair<std::uint32_t, std::vector<std::uint8_t>> requests[] = {
      {kTextsSlot, TextsRequest()}, {kArraysSlot, ArraysRequest()}, {kVariantsSlot, VariantsRequest()}};
  for (const auto& [slot, request] : requests) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    int calls = 0;
    ASSERT_EQ(Invoke(slot, request, &calls), S_OK);
    EXPECT_EQ(calls, 1);
    for (std::size_t size = 0; size < request.size(); ++size) {
      const std::vector<std::uint8_t> cut(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_EQ(Invoke(slot, cut, &calls), BadStubData()) << size;
      EXPECT_EQ(calls, 0) << size;
    }
    std::vector<std::uint8_t> longer = request;
    longer.push_back(0);
    EXPECT_EQ(Invoke(slot, longer, &calls), BadStubData());
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(KindsDecode, LengthsAndCountsBeyondTheMessageOrTheirParameterAreRefused) {
  const std::vector<std::uint8_t> texts = TextsRequest();  // u8 1, u32 bytes, "abc", ...
  const std::vector<std::uint8_t> arrays = ArraysRequest();  // u32 2, u32 2, values, u32 2, records
  const std::vector<std::uint8_t> variants = VariantsRequest();  // u16 vt, u8 1, u16 VT_VARIANT, u16 dims, ...
  struct Case {
    const char* name;
    std::uint32_t slot;
    const std::vector<std::uint8_t>& request;
    std::size_t at;
    std::uint32_t value;
  } cases[] = {
      {"BSTR length past the end", kTextsSlot, texts, 1, 7},
      {"BSTR length of 4 GB", kTextsSlot, texts, 1, 0xFFFFFFFF},
      {"array count of 4 G elements", kArraysSlot, arrays, 4, 0xFFFFFFFF},
      {"array count past the end", kArraysSlot, arrays, 4, 3},
      {"array shorter than its count parameter", kArraysSlot, arrays, 0, 3},
      {"out array longer than a message", kArraysSlot, arrays, 0, 0x7FFFFFFF},
      {"SAFEARRAY of 4 G elements", kVariantsSlot, variants, 7, 0xFFFFFFFF},
      {"SAFEARRAY upper bound past the largest LONG", kVariantsSlot, variants, 11, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> request = c.request;
    PutU32(request, c.at, c.value);
    int calls = 0;
    EXPECT_EQ(Invoke(c.slot, request, &calls), BadStubData());
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(KindsDecode, VariantsOfTheWrongTypeAreRefused) {
  const std::vector<std::uint8_t> good = VariantsRequest();
  const std::uint16_t types[] = {VT_BYREF | VT_I4,  0x7777, VT_VARIANT,          VT_RECORD,
                                 VT_ARRAY | VT_I4,  // the array inside holds VARIANTs
                                 VT_ARRAY | VT_RECORD, VT_VECTOR | VT_I4, VT_LPWSTR};
  for (const std::uint16_t vt : types) {
    SCOPED_TRACE(testing::Message() << "vt " << vt);
    std::vector<std::uint8_t> request = good;
    request[0] = static_cast<std::uint8_t>(vt);
    request[1] = static_cast<std::uint8_t>(vt >> 8);
    int calls = 0;
    EXPECT_EQ(Invoke(kVariantsSlot, request, &calls), BadStubData());
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(KindsDecode, SlotsOutsideTheTableAreRefused) {
  for (const std::uint32_t slot : {0u, 1u, 2u, 14u, 0xFFFFFFFFu}) {
    int calls = 0;
    EXPECT_EQ(Invoke(slot, {}, &calls), HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE)) << slot;
    EXPECT_EQ(calls, 0);
  }
}

// A reply cut anywhere, or saying more than it should, gives RPC_X_BAD_STUB_DATA with the
// outs zeroed and what was read of them freed.
TEST_F(KindsDecode, RepliesThatDoNotDecodeZeroTheOuts) {
  using Tamper = std::function<void(std::vector<std::uint8_t>&)>;
  std::size_t fullSize = 0;
  Context().tamper = [&fullSize](std::vector<std::uint8_t>& reply) { fullSize = reply.size(); };
  ATL::CComBSTR in(u"abc");
  ATL::CComBSTR inout(u"de");
  BSTR out = nullptr;
  ASSERT_EQ(Proxy()->Texts(in, &out, &inout.m_str), S_OK);
  SysFreeString(out);
  ASSERT_EQ(inout, u"ed");
  std::vector<Tamper> tampers;
  for (std::size_t size = 0; size < fullSize; ++size)
    tampers.push_back([size](std::vector<std::uint8_t>& reply) { reply.resize(size); });
  tampers.push_back([](std::vector<std::uint8_t>& reply) { reply.push_back(0); });
  tampers.push_back([](std::vector<std::uint8_t>& reply) { reply[4] = 2; });  // neither with nor without outs
  tampers.push_back([](std::vector<std::uint8_t>& reply) {  // a success that says no outs follow
    reply.resize(5);
    reply[4] = 0;
  });
  for (std::size_t i = 0; i < tampers.size(); ++i) {
    SCOPED_TRACE(i);
    Context().tamper = tampers[i];
    out = reinterpret_cast<BSTR>(8);  // whatever the caller had: an out is written, not read
    EXPECT_EQ(Proxy()->Texts(in, &out, &inout.m_str), BadStubData());
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(inout, u"ed");  // an in-out stays the caller's when no reply is taken
  }
}

TEST_F(KindsDecode, ATransportFailureIsTheCallsResultWithTheOutsZeroed) {
  Context().transport = RPC_E_DISCONNECTED;
  LONGLONG mixed = 5;
  EXPECT_EQ(Proxy()->Numbers(1, 2, 3, 4, 5, 6, 7, 8, TRUE, S_OK, &mixed), RPC_E_DISCONNECTED);
  EXPECT_EQ(mixed, 0);
  Context().transport = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  LONG doubled[2] = {7, 7};
  KINDS_RECORD records[2] = {};
  KINDS_RECORD made[2] = {{1, {}, nullptr, {}}, {2, {}, nullptr, {}}};
  const LONG values[] = {1, 2};
  EXPECT_EQ(Proxy()->Arrays(2, values, records, doubled, made), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(doubled[1], 0);
  EXPECT_EQ(made[1].id, 0u);
  EXPECT_EQ(object_->calls, 0);
}

TEST_F(KindsDecode, NullOutPointersAndNegativeCountsFailBeforeTheCall) {
  EXPECT_EQ(Proxy()->Numbers(0, 0, 0, 0, 0, 0, 0, 0, FALSE, S_OK, nullptr), E_POINTER);
  LONG doubled[1] = {};
  KINDS_RECORD records[1] = {};
  EXPECT_EQ(Proxy()->Arrays(1, nullptr, records, doubled, records), E_POINTER);
  EXPECT_EQ(Proxy()->Structs(nullptr, records, records), E_POINTER);
  EXPECT_EQ(Context().calls, 0);
}

// When the stub cannot write an out (here: the marshaller fails the interface), the
// caller gets why with its outs zeroed, and the references the object handed out are
// released on the object's side, those of the outs written before it included (the
// reply that held them is cut back).
TEST_F(KindsDecode, AnOutTheStubCannotWriteFailsTheCallAndReleasesIt) {
  struct Case {
    const char* what;
    int writesBeforeFailure;  // the proxy's two pass, then the stub's outs
  };
  const Case cases[] = {{"the first out fails", 2}, {"the second out fails after the first was written", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    marshaller_.writesBeforeFailure = c.writesBeforeFailure;
    IKindsSink* out = reinterpret_cast<IKindsSink*>(8);
    IUnknown* kept = reinterpret_cast<IUnknown*>(8);
    sink_->AddRef();
    const ULONG before = sink_->Release();
    EXPECT_EQ(Proxy()->Objects(sink_->GetUnknown(), sink_, 3, &out, &kept), E_ABORT);
    EXPECT_EQ(sink_->last, 3);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kept, nullptr);
    sink_->AddRef();
    // The marshaller holds the two references the proxy wrote; none of the callee's is
    // left.
    EXPECT_EQ(sink_->Release(), before + 2);
  }
}

}  // namespace

// Interfaces the proxy wrote into a request that never reaches the object are given back;
// once the request may have reached it, they are the peer's to release.
TEST_F(KindsDecode, InterfacesOfARequestThatIsNotSentAreGivenBack) {
  struct Case {
    const char* what;
    bool withOuts;              // false: a null out after the interfaces fails the call
    int writesBeforeFailure;    // of the marshaller (-1: none fails)
    HRESULT transport;
    bool transportSent;
    HRESULT expected;
    ULONG held;                 // references to the sink left with the marshaller
  };
  const HRESULT unavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  const Case cases[] = {
      {"a later out pointer is null", false, -1, S_OK, true, E_POINTER, 0},
      {"the second interface cannot be written", true, 1, S_OK, true, E_ABORT, 0},
      {"the channel was gone before sending", true, -1, unavailable, false, unavailable, 0},
      {"the channel went after sending", true, -1, unavailable, true, unavailable, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    marshaller_.writesBeforeFailure = c.writesBeforeFailure;
    Context().transport = c.transport;
    Context().transportSent = c.transportSent;
    sink_->AddRef();
    const ULONG before = sink_->Release();
    IKindsSink* out = nullptr;
    IUnknown* kept = nullptr;
    EXPECT_EQ(Proxy()->Objects(sink_->GetUnknown(), sink_, 3, c.withOuts ? &out : nullptr, &kept), c.expected);
    EXPECT_EQ(object_->calls, 0);
    sink_->AddRef();
    EXPECT_EQ(sink_->Release(), before + c.held);
  }
}
