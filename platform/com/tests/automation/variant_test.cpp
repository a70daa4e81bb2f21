/*
 * Exercises BSTR layout and allocation, VARIANT copy and clear rules, and VariantChangeType. The
 * coercion test is table-driven: each Coercion row builds a source value, converts it to the
 * target type, and converts the result back to text for comparison. Further tests cover coercion
 * flags, exact DECIMAL round trips of 64-bit counters, and date parsing in the order of a locale's
 * short date. Var clears its content when it leaves scope. SetText and TextOf create and read the
 * BSTR content.
 */
#include <oleauto.h>

#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <cstring>
#include <string>

namespace {

// A VARIANT that clears itself, for the tests.
struct Var : VARIANT {
  // VT_EMPTY from VariantInit makes the destructor's clear a no-op for a Var that was never
  // filled.
  Var() { VariantInit(this); }
  ~Var() { VariantClear(this); }
  // Two copies would clear, and free, the same BSTR twice.
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// Allocates a new BSTR owned by `v`. It does not clear earlier content, so it is only used on
// empty variants.
void SetText(VARIANT* v, const char16_t* text) {
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocString(text);
}

// Using SysStringLen keeps embedded NULs that a NUL-terminated read would cut off.
std::u16string TextOf(const VARIANT& v) { return std::u16string(v.bstrVal, SysStringLen(v.bstrVal)); }

TEST(Bstr, HasTheHomeLayoutAndKeepsEmbeddedNuls) {
  BSTR text = SysAllocStringLen(u"a\0b", 3);
  UINT prefix = 0;
  // The four bytes before a BSTR's first character hold its length: 3 characters give 6 bytes.
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(text) - 4, 4);
  EXPECT_EQ(prefix, 6u);  // bytes, not characters
  EXPECT_EQ(SysStringLen(text), 3u);
  // A terminator follows the counted characters.
  EXPECT_EQ(text[3], u'\0');
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);

  BSTR odd = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  // Three bytes give one whole 16-bit character, because the count rounds down.
  EXPECT_EQ(SysStringLen(odd), 1u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);

  // The string is replaced by a new copy, and the old one is freed.
  EXPECT_TRUE(SysReAllocString(&text, u"longer text"));
  EXPECT_EQ(std::u16string(text), u"longer text");
  SysFreeString(text);
  SysFreeString(odd);
  SysFreeString(nullptr);
}

TEST(Variant, CopyDuplicatesTextsAndReferencesObjectsWhileByrefStaysAReference) {
  Var source;
  SetText(&source, u"settings");
  Var copy;
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  // Copying a VT_BSTR allocates a new string.
  EXPECT_NE(copy.bstrVal, source.bstrVal);
  EXPECT_EQ(TextOf(copy), u"settings");

  LONG number = 7;
  Var reference;
  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = &number;
  Var byref;
  ASSERT_EQ(VariantCopy(&byref, &reference), S_OK);
  // VariantCopy copies only the pointer of a by-reference VARIANT; VariantCopyInd below reads
  // through it.
  EXPECT_EQ(byref.plVal, &number);
  Var value;
  ASSERT_EQ(VariantCopyInd(&value, &reference), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 7);

  Var bad;
  bad.vt = 0x7F;
  // An invalid vt makes VariantClear fail.
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  // Resetting vt lets Var's destructor clear without error.
  bad.vt = VT_EMPTY;
}

// One table row: the source is `text` for VT_BSTR and `number` otherwise, and `result` is the
// expected round trip to text. `result` is null when `expected` is a failure.
struct Coercion {
  const char* name;
  VARTYPE from;
  const char16_t* text;  // the source when `from` is VT_BSTR
  long long number;      // the source otherwise (as the type's value)
  VARTYPE to;
  HRESULT expected;
  const char16_t* result;  // the result converted back to text for comparison
};

class VariantCoercion : public ::testing::TestWithParam<Coercion> {};

TEST_P(VariantCoercion, FollowsTheAutomationRules) {
  const Coercion& c = GetParam();
  Var source;
  if (c.from == VT_BSTR) {
    SetText(&source, c.text);
  } else if (c.from == VT_R8 || c.from == VT_DATE) {
    source.vt = c.from;
    // `number` is in thousandths for these types: 44197500 becomes 44197.5, -2500 becomes -2.5
    // (which rounds half to even to -2), and 250 becomes 0.25 of a day, or 6:00 AM.
    source.dblVal = static_cast<double>(c.number) / 1000.0;
  } else {
    source.vt = c.from;
    // Copying all eight bytes fills the low bytes that narrower types read on a little-endian
    // machine: 0xFFFF gives boolVal VARIANT_TRUE, and 256 gives lVal 256.
    std::memcpy(&source.llVal, &c.number, 8);
  }
  Var result;
  ASSERT_EQ(VariantChangeType(&result, &source, 0, c.to), c.expected);
  if (FAILED(c.expected)) {
    EXPECT_EQ(result.vt, VT_EMPTY);  // left as it was
    return;
  }
  EXPECT_EQ(result.vt, c.to);
  Var text;
  // Comparing as text lets one column check every target type.
  ASSERT_EQ(VariantChangeType(&text, &result, 0, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(text), c.result);
}

// The lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantCoercion,
    ::testing::Values(
        Coercion{"MaxUi8FromText", VT_BSTR, u"18446744073709551615", 0, VT_UI8, S_OK, u"18446744073709551615"},
        Coercion{"Ui8OverflowFromText", VT_BSTR, u"18446744073709551616", 0, VT_UI8, DISP_E_OVERFLOW, nullptr},
        Coercion{"NegativeToUnsigned", VT_BSTR, u"-1", 0, VT_UI4, DISP_E_OVERFLOW, nullptr},
        Coercion{"BlanksAndSeparators", VT_BSTR, u"  1,234  ", 0, VT_I4, S_OK, u"1234"},
        Coercion{"HalfRoundsToEven", VT_BSTR, u"2.5", 0, VT_I4, S_OK, u"2"},
        Coercion{"HalfRoundsToEvenUp", VT_BSTR, u"3.5", 0, VT_I4, S_OK, u"4"},
        Coercion{"Exponent", VT_BSTR, u"1.5e3", 0, VT_I2, S_OK, u"1500"},
        Coercion{"Hexadecimal", VT_BSTR, u"&HFF", 0, VT_UI1, S_OK, u"255"},
        Coercion{"ByteOverflow", VT_I4, nullptr, 256, VT_UI1, DISP_E_OVERFLOW, nullptr},
        Coercion{"NotANumber", VT_BSTR, u"12abc", 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        Coercion{"EmptyText", VT_BSTR, u"", 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        Coercion{"TrueTextIsMinusOne", VT_BSTR, u"True", 0, VT_BOOL, S_OK, u"-1"},
        Coercion{"NumberTextIsTrue", VT_BSTR, u"5", 0, VT_BOOL, S_OK, u"-1"},
        Coercion{"ZeroIsFalse", VT_I4, nullptr, 0, VT_BOOL, S_OK, u"0"},
        Coercion{"BoolTrueIsMinusOneAsNumber", VT_BOOL, nullptr, 0xFFFF, VT_I4, S_OK, u"-1"},
        Coercion{"DoubleToText", VT_R8, nullptr, 44197500, VT_BSTR, S_OK, u"44197.5"},
        Coercion{"DoubleRoundsHalfToEven", VT_R8, nullptr, -2500, VT_I4, S_OK, u"-2"},
        Coercion{"DecimalFromText", VT_BSTR, u"79228162514264337593543950335", 0, VT_DECIMAL, S_OK,
                 u"79228162514264337593543950335"},
        Coercion{"DecimalKeepsFraction", VT_BSTR, u"-12.50", 0, VT_DECIMAL, S_OK, u"-12.5"},
        Coercion{"DecimalOverflow", VT_BSTR, u"79228162514264337593543950336", 0, VT_DECIMAL, DISP_E_OVERFLOW,
                 nullptr},
        Coercion{"DateFromText", VT_BSTR, u"12/31/2020 1:02:03 PM", 0, VT_DATE, S_OK, u"12/31/2020 1:02:03 PM"},
        Coercion{"IsoDate", VT_BSTR, u"2021-01-01T06:00:00", 0, VT_DATE, S_OK, u"1/1/2021 6:00:00 AM"},
        Coercion{"DateNumber", VT_R8, nullptr, 44197000, VT_DATE, S_OK, u"1/1/2021"},
        Coercion{"DayZeroIsTimeOnly", VT_R8, nullptr, 250, VT_DATE, S_OK, u"6:00:00 AM"},
        Coercion{"DateOutOfRange", VT_R8, nullptr, 3000000000, VT_DATE, DISP_E_OVERFLOW, nullptr},
        Coercion{"NullConvertsToNothing", VT_NULL, nullptr, 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        Coercion{"EmptyIsZero", VT_EMPTY, nullptr, 0, VT_I4, S_OK, u"0"},
        Coercion{"I8Extremes", VT_BSTR, u"-9223372036854775808", 0, VT_I8, S_OK, u"-9223372036854775808"}),
    [](const ::testing::TestParamInfo<Coercion>& info) { return info.param.name; });

TEST(VariantCoercionFlags, AlphaBoolNamesTheValueAndByrefSourcesAreUnwrapped) {
  Var flag;
  flag.vt = VT_BOOL;
  flag.boolVal = VARIANT_TRUE;
  Var text;
  // Without VARIANT_ALPHABOOL, true converts to "-1".
  ASSERT_EQ(VariantChangeType(&text, &flag, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(text), u"True");

  ULONGLONG counter = 1ull << 40;
  Var reference;
  reference.vt = VT_BYREF | VT_UI8;
  reference.pullVal = &counter;
  Var decimal;
  // The by-reference source is read through its pointer; 1 << 40 fits in Lo64 with scale 0.
  ASSERT_EQ(VariantChangeType(&decimal, &reference, 0, VT_DECIMAL), S_OK);
  EXPECT_EQ(decimal.decVal.Lo64, counter);
  EXPECT_EQ(decimal.decVal.scale, 0);

  // In place: the source is replaced by its converted value.
  Var number;
  SetText(&number, u"42");
  // Destination and source are the same variant: the BSTR is freed and replaced by the LONG.
  ASSERT_EQ(VariantChangeType(&number, &number, 0, VT_I4), S_OK);
  EXPECT_EQ(number.vt, VT_I4);
  EXPECT_EQ(number.lVal, 42);
}

TEST(VariantSingleValues, DecimalsCarrySixtyFourBitCountersExactly) {
  DECIMAL d{};
  ASSERT_EQ(VarDecFromUI8(0xFFFFFFFFFFFFFFFFull, &d), S_OK);
  ULONGLONG back = 0;
  ASSERT_EQ(VarUI8FromDec(&d, &back), S_OK);
  EXPECT_EQ(back, 0xFFFFFFFFFFFFFFFFull);

  // Setting the sign makes the value -(2^64-1), which has no ULONGLONG form.
  d.sign = DECIMAL_NEG;
  EXPECT_EQ(VarUI8FromDec(&d, &back), DISP_E_OVERFLOW);
  LONG value = 0;
  // 2147483648 is one above LONG's maximum, while -2147483648 is in range.
  EXPECT_EQ(VarI4FromStr(u"2147483648", LOCALE_USER_DEFAULT, 0, &value), DISP_E_OVERFLOW);
  EXPECT_EQ(VarI4FromStr(u"-2147483648", LOCALE_USER_DEFAULT, 0, &value), S_OK);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
  EXPECT_EQ(value, -2147483647 - 1);
}

}  // namespace

namespace {

// Dates read in the order of the locale's short date form, with the machine's default
// locales from its record.
class DatesOfLocales : public ptxtest::MachineTest {};

// Both machine default locales are set before parsing, so the LOCALE_SYSTEM_DEFAULT and
// LOCALE_USER_DEFAULT rows read day first, as their expected values show.
TEST_F(DatesOfLocales, ShortDatesAreReadInTheirLocalesOrder) {
  plat::SetMachineSetting("locale.system", "1031");
  plat::SetMachineSetting("locale.user", "2057");
  struct Case {
    LCID locale;
    const char16_t* text;
    WORD year, month, day;
  };
  const Case cases[] = {
      {0x0409, u"7/14/2024", 2024, 7, 14},
      {0x0809, u"14/07/2024", 2024, 7, 14},
      {0x0407, u"14.07.2024", 2024, 7, 14},
      {0x0407, u"03.04.2024", 2024, 4, 3},
      {0x0409, u"03.04.2024", 2024, 3, 4},
      {LOCALE_SYSTEM_DEFAULT, u"03.04.2024", 2024, 4, 3},
      {LOCALE_USER_DEFAULT, u"03/04/24", 2024, 4, 3},
      {0x0407, u"2024-07-14", 2024, 7, 14},  // year first in every locale
      {0x0412, u"7/14/2024", 2024, 7, 14},   // a locale the platform cannot write: US order
  };
  for (const Case& c : cases) {
    // Each failure is labelled with its locale and text.
    SCOPED_TRACE(std::to_string(c.locale) + " " + plat::Utf16ToUtf8(c.text));
    DATE date = 0;
    // LOCALE_NOUSEROVERRIDE keeps the locale's own date order; the DATE is split through
    // SYSTEMTIME to compare year, month and day.
    ASSERT_EQ(VarDateFromStr(c.text, c.locale, LOCALE_NOUSEROVERRIDE, &date), S_OK);
    SYSTEMTIME time{};
    ASSERT_TRUE(VariantTimeToSystemTime(date, &time));
    EXPECT_EQ(time.wYear, c.year);
    EXPECT_EQ(time.wMonth, c.month);
    EXPECT_EQ(time.wDay, c.day);
  }
  DATE date = 0;
  // Month-first order reads 14 as a month and fails; the next line fails the same way in day-first
  // order.
  EXPECT_EQ(VarDateFromStr(u"14/07/2024", 0x0409, 0, &date), DISP_E_TYPEMISMATCH);  // no month 14
  EXPECT_EQ(VarDateFromStr(u"7/14/2024", 0x0809, 0, &date), DISP_E_TYPEMISMATCH);
}

}  // namespace
