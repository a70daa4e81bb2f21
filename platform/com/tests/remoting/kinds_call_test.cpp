// Calls through a proxy made from an interface table reach a real object through the
// table's stub, with every kind of parameter, and the results come back.
#include "kinds_fixture.h"

#include <atlsafe.h>
#include <com/safearray.h>
#include <com/variant.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kinds::KindsObject;
using kinds::SinkObject;

// Reads by SysStringLen, so embedded NULs are kept. Null and empty give the same text, which is
// why the comparisons below also test for null.
std::u16string BstrText(BSTR text) { return std::u16string(text, SysStringLen(text)); }

// Same type and value; arrays by their element type, bounds and elements.
bool SameDeep(const VARIANT& a, const VARIANT& b);

// Null arrays match only each other. Otherwise element type, dimension count, element size and
// every dimension's count and lower bound must agree before the elements are compared in memory
// order.
bool SameArrays(SAFEARRAY* a, SAFEARRAY* b) {
  if (a == nullptr || b == nullptr) return a == b;
  VARTYPE ta = 0, tb = 0;
  if (SafeArrayGetVartype(a, &ta) != S_OK || SafeArrayGetVartype(b, &tb) != S_OK || ta != tb) return false;
  if (a->cDims != b->cDims || a->cbElements != b->cbElements) return false;
  std::size_t count = 1;
  for (USHORT d = 0; d < a->cDims; ++d) {
    if (a->rgsabound[d].cElements != b->rgsabound[d].cElements || a->rgsabound[d].lLbound != b->rgsabound[d].lLbound)
      return false;
    // The element total is the product of the dimension counts, 2 × 3 = 6 for Array2D.
    count *= a->rgsabound[d].cElements;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto* ea = static_cast<const BYTE*>(a->pvData) + i * a->cbElements;
    const auto* eb = static_cast<const BYTE*>(b->pvData) + i * b->cbElements;
    // VARIANT elements recurse, so arrays nested inside arrays compare deeply. BSTRs compare by
    // text, since each copy has its own pointer, and anything else compares byte for byte.
    if (ta == VT_VARIANT) {
      if (!SameDeep(*reinterpret_cast<const VARIANT*>(ea), *reinterpret_cast<const VARIANT*>(eb))) return false;
    } else if (ta == VT_BSTR) {
      const BSTR sa = *reinterpret_cast<const BSTR*>(ea);
      const BSTR sb = *reinterpret_cast<const BSTR*>(eb);
      if ((sa == nullptr) != (sb == nullptr) || BstrText(sa) != BstrText(sb)) return false;
    } else if (std::memcmp(ea, eb, a->cbElements) != 0) {
      return false;
    }
  }
  return true;
}

bool SameDeep(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  // Arrays compare deeply here. A BSTR's null is told apart from empty before the rest of the
  // comparison is left to SameVariant.
  if (a.vt & VT_ARRAY) return SameArrays(a.parray, b.parray);
  if (a.vt == VT_BSTR && (a.bstrVal == nullptr) != (b.bstrVal == nullptr)) return false;
  return plat::com::SameVariant(a, b);
}

ATL::CComVariant Array2D() {
  // SAFEARRAYBOUND is {count, lower bound}: two elements from -1 and three from 5, so a negative
  // lower bound has to cross unchanged.
  SAFEARRAYBOUND bounds[] = {{2, -1}, {3, 5}};
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  for (LONG i = -1; i <= 0; ++i) {
    for (LONG j = 5; j <= 7; ++j) {
      LONG index[] = {i, j};
      // Each element records its indices, for example -95 at (-1, 5) and 7 at (0, 7).
      LONG value = i * 100 + j;
      SafeArrayPutElement(array, index, &value);
    }
  }
  ATL::CComVariant v;
  v.vt = VT_ARRAY | VT_I4;
  v.parray = array;
  return v;
}

ATL::CComVariant TextArray() {
  ATL::CComSafeArray<BSTR> texts(3);
  texts.SetAt(0, ATL::CComBSTR(u"one"));
  // Element 1 is never set and stays a null BSTR beside an empty one at 2, so the array carries
  // both.
  texts.SetAt(2, ATL::CComBSTR(u""));
  ATL::CComVariant v;
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = texts.Detach();
  return v;
}

ATL::CComVariant VariantsOf(std::initializer_list<ATL::CComVariant> values) {
  ATL::CComSafeArray<VARIANT> items(static_cast<ULONG>(values.size()));
  LONG i = 0;
  for (const auto& value : values) items.SetAt(i++, value);
  ATL::CComVariant v;
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = items.Detach();
  return v;
}

// A number inside `levels` arrays of VARIANTs, each holding the next.
ATL::CComVariant Nested(int levels) {
  // Nested(0) is the VT_I4 1; Nested(2) is an array holding an array holding that 1.
  return levels == 0 ? ATL::CComVariant(1L) : VariantsOf({Nested(levels - 1)});
}

class KindsCall : public KindsFixture {};

struct KindCase {
  const char* name;
  // Takes the proxy, the sink to pass as an interface, and the real object, so a case can check
  // what arrived.
  std::function<void(IKinds* p, SinkObject* sink, KindsObject* object)> check;
};

TEST_F(KindsCall, EachKindReachesTheObjectAndComesBack) {
  const KindCase cases[] = {
      {"integers of every width, BOOL and HRESULT",
       [](IKinds* p, SinkObject*, KindsObject*) {
         LONGLONG mixed = 0;
         EXPECT_EQ(p->Numbers(-5, 250, -300, 60000, -70000, 4000000000u, -(1LL << 40), 1ULL << 40, TRUE, S_FALSE,
                              &mixed),
                   S_FALSE);
         // The last input, S_FALSE, comes back as the call's result. TRUE adds 1, and the two 2^40
         // terms cancel.
         EXPECT_EQ(mixed, -5 + 250 - 300 + 60000 - 70000 + 4000000000LL - (1LL << 40) + (1LL << 40) + 1);
         // A failing method still hands back its outs.
         EXPECT_EQ(p->Numbers(0, 0, 0, 0, 0, 0, 0, 0, FALSE, E_ACCESSDENIED, &mixed), E_ACCESSDENIED);
         // mixed still held the earlier sum, so 0 shows the out was written again despite the
         // failure.
         EXPECT_EQ(mixed, 0);
       }},
      {"integer outs",
       [](IKinds* p, SinkObject*, KindsObject*) {
         CHAR a = 0;
         BYTE b = 0;
         SHORT c = 0;
         USHORT d = 0;
         ULONG f = 0;
         LONGLONG g = 0;
         ULONGLONG h = 0;
         BOOL flag = FALSE;
         DOUBLE real = 0;
         ASSERT_EQ(p->NumbersOut(-3, &a, &b, &c, &d, &f, &g, &h, &flag, &real), S_OK);
         EXPECT_EQ(a, -3);
         // CHAR through ULONG hold -3 in their own type, and the unsigned ones wrap: 256 - 3 = 253
         // and 65536 - 3 = 65533.
         EXPECT_EQ(b, 253);
         EXPECT_EQ(c, -3);
         EXPECT_EQ(d, 65533);
         EXPECT_EQ(f, 0xFFFFFFFDu);
         EXPECT_EQ(g, -3LL << 20);
         EXPECT_EQ(h, 0xFFFFFFFDull << 32);
         EXPECT_EQ(flag, TRUE);
         EXPECT_EQ(real, -0.75);
       }},
      {"GUID and REFIID",
       [](IKinds* p, SinkObject*, KindsObject*) {
         const GUID value = plat::com::GuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF");
         GUID out{};
         ASSERT_EQ(p->Guids(IID_IKinds, value, &out), S_OK);
         GUID expected = value;
         // The object returns the value with Data1 taken from the REFIID argument.
         expected.Data1 = IID_IKinds.Data1;
         EXPECT_EQ(out, expected);
       }},
      {"BSTR: null, empty and embedded NULs stay what they are",
       [](IKinds* p, SinkObject*, KindsObject*) {
         // The length is given explicitly, so the BSTR holds three characters with a NUL in the
         // middle. The out gets "!" appended and the in-out comes back reversed.
         ATL::CComBSTR in(3, u"a\0b");
         ATL::CComBSTR out;
         ATL::CComBSTR inout(u"xyz");
         ASSERT_EQ(p->Texts(in, &out, &inout.m_str), S_OK);
         EXPECT_EQ(BstrText(out), std::u16string(u"a\0b!", 4));
         EXPECT_EQ(BstrText(inout), u"zyx");
         out.Empty();
         ATL::CComBSTR empty(u"");
         ATL::CComBSTR nullInOut;
         ASSERT_EQ(p->Texts(empty, &out, &nullInOut.m_str), S_OK);
         EXPECT_EQ(BstrText(out), u"!");
         // A null in-out stays null rather than becoming empty.
         EXPECT_EQ(nullInOut.m_str, nullptr);
         out.Empty();
         ATL::CComBSTR emptyInOut(u"");
         ASSERT_EQ(p->Texts(nullptr, &out, &emptyInOut.m_str), S_OK);
         EXPECT_EQ(out.m_str, nullptr);
         // An empty in-out stays allocated with length 0, while a null in gives a null out.
         ASSERT_NE(emptyInOut.m_str, nullptr);
         EXPECT_EQ(SysStringLen(emptyInOut), 0u);
       }},
      {"NUL-terminated strings from the task allocator",
       [](IKinds* p, SinkObject*, KindsObject*) {
         std::u16string marked = u"cd";
         LPWSTR out = nullptr;
         ASSERT_EQ(p->Strings(u"ab", marked.data(), &out), S_OK);
         ASSERT_NE(out, nullptr);
         EXPECT_EQ(std::u16string(out), u"abcd");
         CoTaskMemFree(out);
         // Preset so the check shows the proxy writes null when both inputs are null and the call
         // answers S_FALSE.
         out = reinterpret_cast<LPWSTR>(1);
         EXPECT_EQ(p->Strings(nullptr, nullptr, &out), S_FALSE);
         EXPECT_EQ(out, nullptr);
       }},
      {"objects in and out",
       [](IKinds* p, SinkObject* sink, KindsObject*) {
         ATL::CComPtr<IKindsSink> out;
         ATL::CComPtr<IUnknown> kept;
         ASSERT_EQ(p->Objects(sink->GetUnknown(), sink, 77, &out, &kept), S_OK);
         EXPECT_EQ(sink->last, 77);
         // The outs are the very pointers passed in, so identity survives the round trip through
         // the loopback.
         EXPECT_EQ(out.p, static_cast<IKindsSink*>(sink));
         EXPECT_EQ(kept.p, sink->GetUnknown());
         // Released before reuse, since CComPtr's address-of operator expects an empty pointer.
         out.Release();
         kept.Release();
         ASSERT_EQ(p->Objects(nullptr, nullptr, 1, &out, &kept), S_OK);
         EXPECT_EQ(out.p, nullptr);
         EXPECT_EQ(kept.p, nullptr);
       }},
      {"an interface whose IID is another parameter",
       [](IKinds* p, SinkObject*, KindsObject* target) {
         ATL::CComPtr<IUnknown> object;
         ASSERT_EQ(p->Query(IID_IKinds, reinterpret_cast<void**>(&object)), S_OK);
         // The interface comes back as the object's own IUnknown, typed by the IID passed beside
         // it.
         EXPECT_EQ(object.p, target->GetUnknown());
         void* none = reinterpret_cast<void*>(1);
         EXPECT_EQ(p->Query(IID_IKindsSink, &none), E_NOINTERFACE);
         EXPECT_EQ(none, nullptr);
       }},
      {"described structs with arrays, strings and a nested struct",
       [](IKinds* p, SinkObject*, KindsObject*) {
         std::u16string name = u"name";
         std::u16string label = u"label";
         // The fields are an id, four hash entries, a name, and an inner struct with a level and a
         // label. The strings here belong to the caller.
         const KINDS_RECORD in{41, {1, 2, 3, 4}, name.data(), {-7, label.data()}};
         KINDS_RECORD out{};
         KINDS_RECORD inout{5, {}, nullptr, {}};
         ASSERT_EQ(p->Structs(&in, &out, &inout), S_OK);
         // Id 41 comes back as 42, and the name and label come back upper-cased in task memory,
         // freed below.
         EXPECT_EQ(out.id, 42u);
         EXPECT_EQ(out.hash[3], 4);
         EXPECT_EQ(std::u16string(out.name), u"NAME");
         EXPECT_EQ(out.inner.level, -7);
         EXPECT_EQ(std::u16string(out.inner.label), u"LABEL");
         // The in-out id goes from 5 to 10, and its null name stays null.
         EXPECT_EQ(inout.id, 10u);
         EXPECT_EQ(inout.name, nullptr);
         CoTaskMemFree(out.name);
         CoTaskMemFree(out.inner.label);
       }},
      {"arrays of values and structs whose length is a parameter",
       [](IKinds* p, SinkObject*, KindsObject*) {
         const LONG values[] = {1, -2, 3};
         // Record 1 carries a task-allocated name, so the in-out array holds strings that the loop
         // below frees.
         KINDS_RECORD records[3] = {{10, {}, nullptr, {}}, {20, {}, kinds::TaskCopy(u"x"), {}}, {30, {}, nullptr, {}}};
         LONG doubled[3] = {};
         KINDS_RECORD made[3] = {};
         ASSERT_EQ(p->Arrays(3, values, records, doubled, made), S_OK);
         EXPECT_EQ(doubled[0], 2);
         EXPECT_EQ(doubled[1], -4);
         EXPECT_EQ(doubled[2], 6);
         EXPECT_EQ(records[0].id, 11u);
         EXPECT_EQ(records[1].id, 18u);
         EXPECT_EQ(std::u16string(records[1].name), u"x");
         EXPECT_EQ(made[2].id, 2u);
         EXPECT_EQ(std::u16string(made[2].name), u"r2");
         for (auto& r : records) CoTaskMemFree(r.name);
         for (auto& r : made) CoTaskMemFree(r.name);
         ULONG ids = 0;
         ULONG names = 0;
         const KINDS_RECORD some[] = {{1, {}, nullptr, {}}, {2, {}, const_cast<LPWSTR>(u"n"), {}}};
         ASSERT_EQ(p->RecordsIn(2, some, &ids, &names), S_OK);
         // ids sums 1 + 2 = 3, and names counts the one record that has a name.
         EXPECT_EQ(ids, 3u);
         EXPECT_EQ(names, 1u);
         // A zero count with a null array is accepted and gives 0.
         ASSERT_EQ(p->RecordsIn(0, nullptr, &ids, &names), S_OK);
         EXPECT_EQ(ids, 0u);
       }},
  };
  for (const KindCase& kind : cases) {
    SCOPED_TRACE(kind.name);
    // All cases share one fixture, so each builds its own inputs and frees what it receives.
    kind.check(Proxy(), sink_, object_);
  }
}

// VARIANTs by value, by pointer, out and in-out: each type a VARIANT may carry.
TEST_F(KindsCall, EveryVariantTypeCrossesByValueAndByPointer) {
  DECIMAL decimal{};
  // -12.5 as a DECIMAL, so both sign and scale have to cross.
  VarDecFromR8(-12.5, &decimal);
  ATL::CComVariant dec;
  dec.vt = VT_DECIMAL;
  dec.decVal = decimal;
  dec.vt = VT_DECIMAL;
  ATL::CComVariant nullVariant;
  nullVariant.vt = VT_NULL;
  ATL::CComVariant error;
  error.vt = VT_ERROR;
  error.scode = DISP_E_PARAMNOTFOUND;
  ATL::CComVariant date;
  date.vt = VT_DATE;
  date.date = 45000.25;
  ATL::CComVariant money;
  money.vt = VT_CY;
  money.cyVal.int64 = -123456789;
  ATL::CComVariant nullText;
  nullText.vt = VT_BSTR;
  nullText.bstrVal = nullptr;
  ATL::CComVariant object(sink_->GetUnknown());
  ATL::CComVariant emptyArray;
  emptyArray.vt = VT_ARRAY | VT_UI1;
  // A zero-length byte array, to show that an empty SAFEARRAY crosses as an array and not as
  // nothing.
  emptyArray.parray = SafeArrayCreateVector(VT_UI1, 0, 0);
  const ATL::CComVariant values[] = {
      ATL::CComVariant(),
      nullVariant,
      ATL::CComVariant(static_cast<CHAR>(-8)),
      ATL::CComVariant(static_cast<BYTE>(200)),
      ATL::CComVariant(static_cast<SHORT>(-30000)),
      ATL::CComVariant(static_cast<USHORT>(60000)),
      ATL::CComVariant(static_cast<LONG>(-7), VT_I4),
      ATL::CComVariant(static_cast<ULONG>(4000000000u)),
      ATL::CComVariant(static_cast<LONG>(5), VT_INT),
      ATL::CComVariant(static_cast<LONGLONG>(-(1LL << 50))),
      ATL::CComVariant(static_cast<ULONGLONG>(1ULL << 63)),
      ATL::CComVariant(1.5f),
      ATL::CComVariant(-2.25),
      ATL::CComVariant(true),
      date,
      money,
      error,
      dec,
      ATL::CComVariant(u"text"),
      nullText,
      object,
      Array2D(),
      TextArray(),
      emptyArray,
      VariantsOf({ATL::CComVariant(1L), ATL::CComVariant(u"two"), VariantsOf({Array2D(), object})}),
      Nested(plat::com::remoting::kMaxVariantNesting),
  };
  for (const ATL::CComVariant& value : values) {
    SCOPED_TRACE(testing::Message() << "vt " << value.vt);
    ATL::CComVariant copy;
    // inout starts as a BSTR, so each value must replace one of another type.
    ATL::CComVariant inout(u"old");
    // given is passed by pointer with the same contents, so each value is sent both ways in one
    // call.
    ATL::CComVariant given(value);
    ASSERT_EQ(Proxy()->Variants(value, &given, &copy, &inout), S_OK);
    // received, kept by the object, must match what was sent, and copy and inout must match what
    // it sent back.
    EXPECT_TRUE(SameDeep(object_->received, value)) << "as sent";
    EXPECT_TRUE(SameDeep(copy, value));
    EXPECT_TRUE(SameDeep(inout, value));
  }
}

TEST_F(KindsCall, ByReferenceVariantsAreRefusedBeforeTheCall) {
  LONG target = 5;
  VARIANT byRef{};
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &target;
  ATL::CComVariant plain(static_cast<LONG>(1));
  ATL::CComVariant copy(static_cast<LONG>(9));
  ATL::CComVariant inout(static_cast<LONG>(2));
  // Refused whether the by-reference VARIANT is passed by value or through a pointer.
  EXPECT_EQ(Proxy()->Variants(byRef, &plain, &copy, &inout), DISP_E_BADVARTYPE);
  EXPECT_EQ(Proxy()->Variants(plain, &byRef, &copy, &inout), DISP_E_BADVARTYPE);
  EXPECT_EQ(Context().calls, 0);
  EXPECT_EQ(copy.vt, VT_EMPTY);  // outs zeroed
  EXPECT_EQ(inout.vt, VT_I4);    // in-outs stay the caller's
  // An array inside a VARIANT must hold what the VARIANT says it holds.
  ATL::CComVariant mislabelled = TextArray();
  // Labels an array of BSTRs as VT_I4; the array's own element type disagrees, so the proxy
  // refuses it.
  mislabelled.vt = VT_ARRAY | VT_I4;
  EXPECT_EQ(Proxy()->Variants(mislabelled, &plain, &copy, &inout), DISP_E_BADVARTYPE);
  EXPECT_EQ(Context().calls, 0);
  // Nor does a VARIANT nested deeper than the peer reads.
  EXPECT_EQ(Proxy()->Variants(Nested(plat::com::remoting::kMaxVariantNesting + 1), &plain, &copy, &inout),
            E_INVALIDARG);
  EXPECT_EQ(Context().calls, 0);
}

}  // namespace
