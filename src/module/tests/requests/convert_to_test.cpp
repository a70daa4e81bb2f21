// Id lists as text made the facade's id arrays: digits between commas only.
#include "module/requests/convert_to.h"
#include "shared/tests/logging/log_capture.h"

#include <atlbase.h>
#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Machine fixture with no state of its own.
class IdLists : public ptxtest::MachineTest {};

// Reads a one-dimensional VT_ARRAY | VT_VARIANT of VT_I4 into a vector; any other type yields an
// empty vector, so the comparison at 436 fails.
std::vector<LONG> IdsIn(const VARIANT& out) {
  std::vector<LONG> ids;
  if (out.vt != (VT_ARRAY | VT_VARIANT)) return ids;
  LONG lower = -1;
  LONG upper = -1;
  SafeArrayGetLBound(out.parray, 1, &lower);
  SafeArrayGetUBound(out.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  // The upper bound is inclusive, so a one-element array has lower and upper both 0.
  for (LONG i = lower; i <= upper; ++i) {
    ATL::CComVariant element;
    SafeArrayGetElement(out.parray, &i, &element);
    EXPECT_EQ(element.vt, VT_I4);
    ids.push_back(element.lVal);
  }
  return ids;
}

// Leading zeros are accepted ("007" gives 7), and 2147483647 fits while 2147483648 is refused as
// too large. Spaces, signs, empty pieces and digits of other scripts are refused.
TEST_F(IdLists, OnlyDigitsBetweenCommasMakeAnArray) {
  constexpr char kNotDigits[] = "Input string is not digit string.";
  constexpr char kEmptyOrLarge[] = "Id list holds an empty or too large number.";
  struct Case {
    std::u16string text;
    std::optional<std::vector<LONG>> ids;  // none: refused
    std::string log;
  } cases[] = {
      {u"12,7,12", std::vector<LONG>{12, 7, 12}, ""},
      {u"5", std::vector<LONG>{5}, ""},
      {u"007,10", std::vector<LONG>{7, 10}, ""},
      {u"2147483647", std::vector<LONG>{2147483647}, ""},
      {u"1, 2", std::nullopt, kNotDigits},
      {u"-1", std::nullopt, kNotDigits},
      {u"", std::nullopt, "Empty string received."},
      {u",5", std::nullopt, kEmptyOrLarge},
      {u"5,", std::nullopt, kEmptyOrLarge},
      {u"5,,6", std::nullopt, kEmptyOrLarge},
      {u"2147483648", std::nullopt, kEmptyOrLarge},
      {u"99999999999999999999999", std::nullopt, kEmptyOrLarge},
      {u"1,2\u0663", std::nullopt, kNotDigits},  // a digit of another script
  };
  ptxtest::LogCapture log;
  constexpr char16_t kFunction[] = u"Tavin::CConvertTo::ConvertstrNumToVariantSafeArray";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // The log persists across cases, so each case compares against the line count taken before its
    // call.
    const std::size_t before = log.LinesOf(kFunction).size();
    ATL::CComVariant out;
    // The return value matches whether ids are expected, and a refusal leaves out VT_EMPTY.
    EXPECT_EQ(Tavin::CConvertTo::ConvertstrNumToVariantSafeArray(c.text, &out), c.ids.has_value());
    if (c.ids) {
      EXPECT_EQ(IdsIn(out), *c.ids);
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
    const auto lines = log.LinesOf(kFunction);
    if (c.log.empty()) {
      EXPECT_EQ(lines.size(), before);
    } else {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back().level, 4);
      EXPECT_EQ(lines.back().message, c.log);
    }
  }
}

}  // namespace
