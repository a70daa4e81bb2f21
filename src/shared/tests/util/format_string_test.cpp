/*
 * Tests FormatString, which prints a printf-style wide format into a u16string of any length and
 * returns empty for an empty, null or failing format, and FormatStringV, which takes a packed
 * argument list.
 */
#include "shared/util/format_string.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatString, PrintsTheWholeWideResult) {
  EXPECT_EQ(Fennrock::FormatString(u"%s\\%s", u"C:\\ProgramData", u"Halvex"), u"C:\\ProgramData\\Halvex");
  EXPECT_EQ(Fennrock::FormatString(u"[%s:%5d] %S", u"file", 12, "narrow"), u"[file:   12] narrow");
  // A result of 5002 characters checks that long output is not cut short.
  const std::u16string longText(5000, u'z');
  EXPECT_EQ(Fennrock::FormatString(u"<%s>", longText), u"<" + longText + u">");
  EXPECT_EQ(Fennrock::FormatString(u"no arguments"), u"no arguments");
}

TEST(FormatString, EmptyForAnEmptyOrInvalidFormat) {
  EXPECT_EQ(Fennrock::FormatString(u""), u"");
  // A conversion with no argument, or with an argument of the wrong type, yields an empty string
  // rather than partial text.
  EXPECT_EQ(Fennrock::FormatString(u"%d"), u"");
  EXPECT_EQ(Fennrock::FormatString(u"%s", 5), u"");
  EXPECT_EQ(Fennrock::FormatString(nullptr), u"");
}

TEST(FormatString, TakesAnArgumentList) {
  const auto values = plat::MakeFormatArgs(u"name", 0x80070005);
  EXPECT_EQ(Fennrock::FormatStringV(u"%s failed: 0x%x", values), u"name failed: 0x80070005");
}

}  // namespace
