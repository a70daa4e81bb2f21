/*
 * Builds one-dimensional SAFEARRAYs of VARIANTs that hold 1, 2, 3 and so on at chosen lower
 * bounds, then checks that VariantArrayElements returns them in order. The bounds include zero, a
 * negative value, and an upper index equal to LONG's maximum, where an index one past the upper
 * bound would not fit in a LONG. A zero-length array is also covered.
 */
#include "shared/base/variant_array.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

ATL::CComVariant ArrayOfLongs(LONG lower, ULONG count) {
  ATL::CComVariant value;
  value.vt = VT_ARRAY | VT_VARIANT;
  // From here the CComVariant owns the array, and clearing the variant destroys it.
  value.parray = SafeArrayCreateVector(VT_VARIANT, lower, count);
  for (ULONG i = 0; i < count; ++i) {
    LONG index = lower + static_cast<LONG>(i);
    // Element i holds i + 1; for example, lower bound -2 puts 1 at index -2 and 2 at index -1.
    ATL::CComVariant element(static_cast<LONG>(i + 1));
    EXPECT_EQ(SafeArrayPutElement(value.parray, &index, &element), S_OK);
  }
  return value;
}

// Every element comes back once, whatever the bounds, up to the last index a LONG holds.
TEST(VariantArrayElements, GivesEachElementOnceUpToTheLargestIndex) {
  const struct {
    const char* what;
    LONG lower;
    ULONG count;
  } cases[] = {
      {"from zero", 0, 3},
      {"from a negative bound", -2, 2},
      {"ending at the largest LONG", std::numeric_limits<LONG>::max() - 1, 2},
      {"empty", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ATL::CComVariant> elements = VariantArrayElements(ArrayOfLongs(c.lower, c.count));
    // The size is checked first, so the element loop never reads past the end.
    ASSERT_EQ(elements.size(), c.count);
    for (ULONG i = 0; i < c.count; ++i) EXPECT_EQ(elements[i].lVal, static_cast<LONG>(i + 1));
  }
}

}  // namespace
