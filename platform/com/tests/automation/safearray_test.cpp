/*
 * Exercises the OLE Automation SAFEARRAY functions and ATL's CComSafeArray: a VARIANT vector
 * copied through a VARIANT, bounds and memory layout of a two-dimensional array, resizing with the
 * cut-off elements freed, and CComSafeArray's growth, element copies, Detach and Attach with type
 * checks.
 */
#include <atlsafe.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SafeArray, VectorOfVariantsRoundTripsThroughAVariant) {
  // Three VARIANT elements with lower bound 0, each starting as VT_EMPTY, as index 1 shows later.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  ASSERT_NE(array, nullptr);
  VARIANT item;
  VariantInit(&item);
  item.vt = VT_BSTR;
  item.bstrVal = SysAllocString(u"signature");
  LONG index = 0;
  // PutElement stores a copy of the VARIANT and its string, so `item` can be cleared right after.
  ASSERT_EQ(SafeArrayPutElement(array, &index, &item), S_OK);
  VariantClear(&item);
  item.vt = VT_UI8;
  // The largest ULONGLONG shows that a 64-bit value is stored without loss.
  item.ullVal = 18446744073709551615ull;
  index = 2;
  ASSERT_EQ(SafeArrayPutElement(array, &index, &item), S_OK);

  VARIANT holder;
  VariantInit(&holder);
  holder.vt = VT_ARRAY | VT_VARIANT;
  holder.parray = array;
  VARIANT copy;
  VariantInit(&copy);
  // Copying an array VARIANT copies the whole array, so the two variants own separate arrays.
  ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
  ASSERT_NE(copy.parray, array);

  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(copy.parray, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  LONG lower = -1;
  LONG upper = -1;
  // Return values are not checked; the -1 starting values expose an unwritten bound.
  SafeArrayGetLBound(copy.parray, 1, &lower);
  SafeArrayGetUBound(copy.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 2);

  VARIANT out;
  VariantInit(&out);
  index = 0;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &out), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"signature");
  VariantClear(&out);
  index = 1;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &out), S_OK);
  EXPECT_EQ(out.vt, VT_EMPTY);
  index = 2;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &out), S_OK);
  EXPECT_EQ(out.ullVal, 18446744073709551615ull);
  index = 3;
  // One past the upper bound of 2.
  EXPECT_EQ(SafeArrayGetElement(copy.parray, &index, &out), DISP_E_BADINDEX);

  VariantClear(&copy);
  // `copy` was cleared above, so each array is freed exactly once.
  VariantClear(&holder);  // destroys the array and the texts it holds
}

TEST(SafeArray, MultipleDimensionsUseTheirOwnBoundsAndTheFirstIndexVariesFastest) {
  // Each SAFEARRAYBOUND is {element count, lower bound}, so {2, 1} gives 1..2, and {3, -1} gives
  // -1..1 as dimension 2.
  SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, -1}};  // [1..2][-1..1]
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  LONG lower = 0;
  SafeArrayGetLBound(array, 2, &lower);
  EXPECT_EQ(lower, -1);
  LONG upper = 0;
  // The array has only two dimensions.
  EXPECT_EQ(SafeArrayGetUBound(array, 3, &upper), DISP_E_BADINDEX);

  // The first index varies fastest: [1][-1] is element 0, and [2][-1] is element 1.
  LONG indexes[2] = {2, -1};
  LONG value = 42;
  ASSERT_EQ(SafeArrayPutElement(array, indexes, &value), S_OK);
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(data[1], 42);  // [2][-1] is the second element
  // AccessData locks the array, and a locked array cannot be destroyed until UnaccessData.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  SafeArrayUnaccessData(array);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, RedimKeepsElementsAndFreesTheOnesCutOff) {
  // BSTR elements start null.
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG index = 1;
  BSTR second = SysAllocString(u"second");
  ASSERT_EQ(SafeArrayPutElement(array, &index, second), S_OK);  // copied
  // The array holds its own copy, so this string is freed here.
  SysFreeString(second);
  SAFEARRAYBOUND bigger{4, 0};
  // Growing to four elements keeps index 1's string.
  ASSERT_EQ(SafeArrayRedim(array, &bigger), S_OK);
  BSTR text = nullptr;
  // GetElement hands out a new copy, which the caller frees.
  ASSERT_EQ(SafeArrayGetElement(array, &index, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"second");
  SysFreeString(text);
  SAFEARRAYBOUND smaller{1, 0};
  // Shrinking to one element frees the strings at indexes 1 to 3, so index 1 is out of range.
  ASSERT_EQ(SafeArrayRedim(array, &smaller), S_OK);
  EXPECT_EQ(SafeArrayGetElement(array, &index, &text), DISP_E_BADINDEX);
  SafeArrayDestroy(array);
}

TEST(CComSafeArray, GrowsHandsOutElementsAndGivesItsArrayAway) {
  ATL::CComSafeArray<ULONGLONG> counters;
  // 1 << 33 checks values above 32 bits.
  for (ULONGLONG v : {1ull, 1ull << 33, 5ull}) ASSERT_EQ(counters.Add(v), S_OK);
  EXPECT_EQ(counters.GetCount(), 3u);
  EXPECT_EQ(counters[1], 1ull << 33);
  EXPECT_EQ(counters.GetType(), VT_UI8);

  ATL::CComSafeArray<BSTR> names(2);
  ATL::CComBSTR copied(u"copied");
  ASSERT_EQ(names.SetAt(0, copied), S_OK);
  // SetAt stores a copy, not the CComBSTR's own pointer.
  EXPECT_NE(names[0], copied.m_str);
  EXPECT_EQ(std::u16string(names[0]), u"copied");
  // The valid indexes for two elements are 0 and 1.
  EXPECT_EQ(names.SetAt(2, nullptr), DISP_E_BADINDEX);

  // Detach hands over the raw array unlocked and leaves `counters` empty; the caller now owns it.
  SAFEARRAY* raw = counters.Detach();
  EXPECT_EQ(counters.GetCount(), 0u);
  EXPECT_EQ(raw->cLocks, 0u);
  ATL::CComSafeArray<ULONGLONG> again;
  ASSERT_EQ(again.Attach(raw), S_OK);
  EXPECT_EQ(again.GetUpperBound(), 2);
  ATL::CComSafeArray<LONG> wrongType;
  // Attach refuses an array whose element type (VT_UI8) differs from the template's LONG; `again`
  // keeps ownership.
  EXPECT_EQ(wrongType.Attach(again.m_psa), E_INVALIDARG);
}

}  // namespace
