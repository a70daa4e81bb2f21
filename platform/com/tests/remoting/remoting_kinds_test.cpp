// Each kind of parameter an interface table marshals, between two processes: values
// both ways, and interface pointers that become proxies there and come back as the
// very objects they were here.
#include "kinds_interface.h"
#include "remoting_fixture.h"

#include <atlsafe.h>
#include <com/variant.h>

namespace remotingtest {
namespace {

using kinds::SinkObject;

// Every test gets a fresh server of the kinds object in the multithreaded apartment and a proxy
// unmarshalled from its packet.
class RemotingKinds : public RemotingTest {
 protected:
  void SetUp() override {
    server_ = StartServer("mta", "kinds");
    kinds_ = Unmarshal<IKinds>();
    ASSERT_NE(kinds_, nullptr);
  }

  // Declared before kinds_, so it is destroyed after it: the proxy is released while the server
  // still runs.
  std::unique_ptr<PeerProcess> server_;
  Ptr<IKinds> kinds_;
};

TEST_F(RemotingKinds, ValuesOfEachKindCrossBothWays) {
  IKinds* p = kinds_.get();
  LONGLONG mixed = 0;
  EXPECT_EQ(p->Numbers(-5, 250, -300, 60000, -70000, 4000000000u, -(1LL << 40), 1ULL << 41, TRUE, S_FALSE, &mixed),
            S_FALSE);
  // Values past 32 bits, and 4000000000 beyond the signed 32-bit range, must arrive whole for the
  // total to match.
  EXPECT_EQ(mixed, -5 + 250 - 300 + 60000 - 70000 + 4000000000LL - (1LL << 40) + (1LL << 41) + 1);

  GUID guid{};
  const GUID value = plat::com::GuidFromText("76543210-89AB-CDEF-0123-456789ABCDEF");
  ASSERT_EQ(p->Guids(IID_ITestCalc, value, &guid), S_OK);
  // Checks the first part of the first GUID and the last byte of the second, so each argument's
  // own bytes come back in place.
  EXPECT_EQ(guid.Data1, IID_ITestCalc.Data1);
  EXPECT_EQ(guid.Data4[7], value.Data4[7]);

  ATL::CComBSTR text(3, u"a\0b");
  ATL::CComBSTR out;
  ATL::CComBSTR inout(u"abc");
  ASSERT_EQ(p->Texts(text, &out, &inout.m_str), S_OK);
  // Compared by SysStringLen, so the embedded null and the length of 4 must survive the crossing.
  EXPECT_EQ(std::u16string(out, SysStringLen(out)), std::u16string(u"a\0b!", 4));
  EXPECT_EQ(std::u16string(inout), u"cba");

  std::u16string marked = u"ef";
  LPWSTR joined = nullptr;
  // The joined string is freed with CoTaskMemFree, so it must come back on the task allocator.
  ASSERT_EQ(p->Strings(u"cd", marked.data(), &joined), S_OK);
  EXPECT_EQ(std::u16string(joined), u"cdef");
  CoTaskMemFree(joined);

  ATL::CComSafeArray<BSTR> texts(2);
  texts.SetAt(0, ATL::CComBSTR(u"one"));
  ATL::CComVariant array;
  array.vt = VT_ARRAY | VT_BSTR;
  // Detach hands the array over to the variant; only element 0 holds text.
  array.parray = texts.Detach();
  ATL::CComVariant given(3.5);
  ATL::CComVariant copy;
  ATL::CComVariant changed(u"old");
  ASSERT_EQ(p->Variants(array, &given, &copy, &changed), S_OK);
  ASSERT_EQ(copy.vt, VT_ARRAY | VT_BSTR);
  BSTR first = nullptr;
  LONG index = 0;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &first), S_OK);
  EXPECT_EQ(std::u16string(first), u"one");
  SysFreeString(first);
  EXPECT_EQ(changed.vt, VT_R8);
  EXPECT_EQ(changed.dblVal, 3.5);

  std::u16string name = u"name";
  std::u16string label = u"label";
  const KINDS_RECORD record{41, {1, 2, 3, 4}, name.data(), {-7, label.data()}};
  KINDS_RECORD upper{};
  KINDS_RECORD doubled{5, {}, nullptr, {}};
  // Expected after the call: upper gets id 41 + 1 with its label in upper case, and doubled goes
  // from 5 to 10.
  ASSERT_EQ(p->Structs(&record, &upper, &doubled), S_OK);
  EXPECT_EQ(upper.id, 42u);
  EXPECT_EQ(std::u16string(upper.inner.label), u"LABEL");
  EXPECT_EQ(doubled.id, 10u);
  CoTaskMemFree(upper.name);
  CoTaskMemFree(upper.inner.label);

  const LONG values[] = {1, -2, 3};
  KINDS_RECORD records[3] = {{10, {}, nullptr, {}}, {20, {}, nullptr, {}}, {30, {}, nullptr, {}}};
  LONG twice[3] = {};
  KINDS_RECORD made[3] = {};
  // Expected: twice[1] = -2 * 2, the third record's id goes from 30 to 33, and made[1] is named
  // "r1".
  ASSERT_EQ(p->Arrays(3, values, records, twice, made), S_OK);
  EXPECT_EQ(twice[1], -4);
  EXPECT_EQ(records[2].id, 33u);
  EXPECT_EQ(std::u16string(made[1].name), u"r1");
  for (auto& r : made) CoTaskMemFree(r.name);
}

TEST_F(RemotingKinds, InterfacePointersBecomeProxiesThereAndComeBackAsTheObjects) {
  ATL::CComObject<SinkObject>* sink = nullptr;
  ASSERT_EQ(ATL::CComObject<SinkObject>::CreateInstance(&sink), S_OK);
  // Holds the one reference that the check at the end expects to remain.
  const ATL::CComPtr<IKindsSink> held(sink);
  ATL::CComPtr<IKindsSink> out;
  ATL::CComPtr<IUnknown> kept;
  ASSERT_EQ(kinds_->Objects(sink->GetUnknown(), sink, 77, &out, &kept), S_OK);
  EXPECT_EQ(sink->last, 77) << "called back from the other process";
  EXPECT_EQ(out.p, held.p) << "this process's own object, not a proxy of a proxy";
  EXPECT_EQ(kept.p, sink->GetUnknown());

  // An interface whose IID is another parameter: the remote object again, as a proxy of
  // the same identity.
  ATL::CComPtr<IUnknown> again;
  ASSERT_EQ(kinds_->Query(IID_IKinds, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again.p, static_cast<IUnknown*>(kinds_.get()));
  // Starts non-null, so the check below shows a failed Query writes null.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(kinds_->Query(IID_IKindsSink, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // Only held's reference should remain once the proxies the server held are given back.
  out.Release();
  kept.Release();
  // What the other process held of the sink during the call is given back.
  EXPECT_TRUE(ptxtest::Eventually([&] { return References(held) == 1; }));
}

}  // namespace
}  // namespace remotingtest
