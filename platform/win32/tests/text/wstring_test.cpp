/*
 * Tests the runtime's wide and narrow string, number, time and character functions together with
 * the Windows string helpers. Table-driven cases run each call against a fresh Dest, a six-unit
 * buffer of '#', and compare the return code and the buffer's leading units. Embedded '\0' and '#'
 * in the expected text show where the terminator went and which units were left alone. The secure
 * _s functions report errors through errno_t return codes; the parsing functions report them
 * through errno, which each case clears first. The Windows helpers report failure by returning
 * null, zero or a fixed sign.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::literals;

// A destination of 6 units filled with '#', so that writes past the text show.
struct Dest {
  char16_t units[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  // The whole buffer is returned, terminators included, so units after the text can be compared.
  std::u16string Raw() const { return std::u16string(units, 6); }
};

// The secure copies and appends: result code and what the destination holds after.
TEST(SecureStrings, CopyAndAppendFollowTheInvalidParameterRules) {
  struct Case {
    const char* what;
    std::u16string before;  // text put into the destination first ("" leaves it unterminated '#')
    std::function<errno_t(char16_t*)> call;
    errno_t result;
    std::u16string_view after;  // the destination's first units after the call
  };
  const std::vector<Case> cases = {
      {"copy fits", u"", [](char16_t* d) { return wcscpy_s(d, 6, u"abcde"); }, 0, u"abcde\0"sv},
      {"copy too long", u"", [](char16_t* d) { return wcscpy_s(d, 6, u"abcdef"); }, ERANGE, u"\0"sv},
      {"copy null source", u"", [](char16_t* d) { return wcscpy_s(d, 6, nullptr); }, EINVAL, u"\0"sv},
      {"copy size 0", u"", [](char16_t* d) { return wcscpy_s(d, 0, u"a"); }, EINVAL, u"######"sv},
      {"ncopy part", u"", [](char16_t* d) { return wcsncpy_s(d, 6, u"abcdef", 3); }, 0, u"abc\0##"sv},
      {"ncopy too long", u"", [](char16_t* d) { return wcsncpy_s(d, 6, u"abcdefgh", 6); }, ERANGE, u"\0"sv},
      {"ncopy truncate", u"", [](char16_t* d) { return wcsncpy_s(d, 6, u"abcdefgh", _TRUNCATE); }, STRUNCATE,
       u"abcde\0"sv},
      {"ncopy truncate fits", u"", [](char16_t* d) { return wcsncpy_s(d, 6, u"abcde", _TRUNCATE); }, 0, u"abcde\0"sv},
      {"ncopy count 0", u"", [](char16_t* d) { return wcsncpy_s(d, 6, nullptr, 0); }, 0, u"\0#####"sv},
      {"ncopy null source", u"", [](char16_t* d) { return wcsncpy_s(d, 6, nullptr, 2); }, EINVAL, u"\0"sv},
      {"append fits", u"ab", [](char16_t* d) { return wcscat_s(d, 6, u"cde"); }, 0, u"abcde\0"sv},
      {"append too long", u"ab", [](char16_t* d) { return wcscat_s(d, 6, u"cdef"); }, ERANGE, u"\0"sv},
      {"append unterminated", u"", [](char16_t* d) { return wcscat_s(d, 6, u"x"); }, EINVAL, u"\0"sv},
      {"nappend part", u"ab", [](char16_t* d) { return wcsncat_s(d, 6, u"cdefgh", 2); }, 0, u"abcd\0#"sv},
      {"nappend truncate", u"ab", [](char16_t* d) { return wcsncat_s(d, 6, u"cdefgh", _TRUNCATE); }, STRUNCATE,
       u"abcde\0"sv},
      {"nappend too long", u"ab", [](char16_t* d) { return wcsncat_s(d, 6, u"cdefgh", 4); }, ERANGE, u"\0"sv},
      {"lower", u"AbC\u00C9", [](char16_t* d) { return _wcslwr_s(d, 6); }, 0, u"abc\u00E9\0#"sv},
      {"upper", u"\u0161x", [](char16_t* d) { return _wcsupr_s(d, 6); }, 0, u"\u0160X\0###"sv},
      {"upper unterminated", u"", [](char16_t* d) { return _wcsupr_s(d, 6); }, EINVAL, u"\0"sv},
  };
  for (const auto& c : cases) {
    Dest dest;
    // c_str() followed by size()+1 units copies the terminator as well.
    if (!c.before.empty()) std::copy_n(c.before.c_str(), c.before.size() + 1, dest.units);
    EXPECT_EQ(c.call(dest.units), c.result) << c.what;
    EXPECT_EQ(dest.Raw().substr(0, c.after.size()), c.after) << c.what;
  }
  // A null buffer with size 0 and count 0 is accepted as an empty copy.
  EXPECT_EQ(wcsncpy_s(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(wcscpy_s(nullptr, 4, u"a"), EINVAL);
}

TEST(SecureStrings, NarrowFormsAndArrayOverloads) {
  char small[4];
  // The array overloads take the size from the array type, here 4.
  EXPECT_EQ(strcpy_s(small, "abc"), 0);
  // "abc" plus "d" needs 5 bytes, so the append fails and empties the string.
  EXPECT_EQ(strcat_s(small, "d"), ERANGE);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(strncpy_s(small, "abcdef", _TRUNCATE), STRUNCATE);
  EXPECT_STREQ(small, "abc");
  char word[] = "Caf\xC9";
  // In this runtime the byte 0xC9 counts as a letter and lowers to 0xE9.
  EXPECT_EQ(_strlwr_s(word, sizeof word), 0);
  EXPECT_STREQ(word, "caf\xE9");
  EXPECT_EQ(_strupr_s(word, sizeof word), 0);
  EXPECT_STREQ(word, "CAF\xC9");

  char16_t wide[4];
  // "abcd" plus its terminator needs 5 units but the array holds 4.
  EXPECT_EQ(wcscpy_s(wide, u"abcd"), ERANGE);
  EXPECT_EQ(wcsncpy_s(wide, u"abcd", _TRUNCATE), STRUNCATE);
  EXPECT_EQ(std::u16string(wide), u"abc");
}

TEST(Strings, SearchAndCompare) {
  const char16_t* text = u"alpha;beta,gamma";
  // The text is "alpha" at 0-4, ';' at 5, "beta" at 6-9, ',' at 10 and "gamma" at 11-15.
  EXPECT_EQ(wcslen(text), 16u);
  EXPECT_EQ(wcsnlen(text, 4), 4u);
  EXPECT_EQ(wcschr(text, u';'), text + 5);
  // Searching for '\0' finds the terminator itself at index 16.
  EXPECT_EQ(wcschr(text, u'\0'), text + 16);
  EXPECT_EQ(wcsrchr(text, u'a'), text + 15);
  EXPECT_EQ(wcschr(text, u'z'), nullptr);
  EXPECT_EQ(wcsstr(text, u"beta"), text + 6);
  // An empty needle matches at the start.
  EXPECT_EQ(wcsstr(text, u""), text);
  EXPECT_EQ(wcsstr(text, u"delta"), nullptr);
  EXPECT_EQ(wcspbrk(text, u",;"), text + 5);
  // Every letter of "alpha" is in the set, so the span stops at ';', index 5.
  EXPECT_EQ(wcsspn(text, u"ahlp"), 5u);
  EXPECT_EQ(wcscspn(text, u",;"), 5u);

  EXPECT_LT(wcscmp(u"abc", u"abd"), 0);
  // Plain wcscmp compares code units, and U+00E9 (0xE9) is above 'z' (0x7A).
  EXPECT_GT(wcscmp(u"\u00E9", u"z"), 0);
  EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);

  // case-insensitive compares fold every cased letter and order by the lower case
  EXPECT_EQ(_wcsicmp(u"Stra\u00C9e", u"stra\u00E9E"), 0);
  // Folding to lower case puts 'A' at 0x61, above '_' at 0x5F; folding to upper would put it at
  // 0x41 and reverse the result.
  EXPECT_LT(_wcsicmp(u"_", u"A"), 0);
  EXPECT_EQ(_wcsnicmp(u"ABCdef", u"abcXYZ", 3), 0);
  EXPECT_NE(_wcsnicmp(u"ABCdef", u"abcXYZ", 4), 0);
  // A null argument gives _NLSCMPERROR rather than a crash.
  EXPECT_EQ(_wcsicmp(nullptr, u"a"), _NLSCMPERROR);
  EXPECT_EQ(_stricmp("CAF\xC9", "caf\xE9"), 0);
  EXPECT_LT(_strnicmp("abc", "ABD", 3), 0);
}

TEST(Strings, TokensSplitOnAnyDelimiter) {
  char16_t text[] = u",,one, two;;three,";
  char16_t* context = nullptr;
  std::vector<std::u16string> tokens;
  // The first call takes the string and later calls take nullptr; context carries the position
  // between calls.
  for (char16_t* t = wcstok_s(text, u",; ", &context); t != nullptr; t = wcstok_s(nullptr, u",; ", &context)) {
    tokens.emplace_back(t);
  }
  // Leading, repeated and trailing delimiters produce no empty tokens.
  EXPECT_EQ(tokens, (std::vector<std::u16string>{u"one", u"two", u"three"}));
  context = nullptr;
  // With both the string and the saved context null there is nothing to continue, so the call
  // returns null and sets errno.
  EXPECT_EQ(wcstok_s(nullptr, u",", &context), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Strings, DuplicatesAreFreedWithFree) {
  char16_t* copy = _wcsdup(u"copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), u"copy");
  std::free(copy);
  EXPECT_EQ(_wcsdup(nullptr), nullptr);
}

TEST(Numbers, ParsingFollowsBaseSignAndRange) {
  struct Case {
    const char16_t* text;
    int base;
    std::int64_t expected;  // as the function's own type, widened
    std::size_t consumed;
    int error;
    std::function<std::int64_t(const char16_t*, char16_t**, int)> parse;
  };
  // Each parser is wrapped to return int64_t so that one table can hold all four result types.
  const auto l = [](const char16_t* s, char16_t** e, int b) -> std::int64_t { return wcstol(s, e, b); };
  const auto ul = [](const char16_t* s, char16_t** e, int b) -> std::int64_t { return wcstoul(s, e, b); };
  const auto i64 = [](const char16_t* s, char16_t** e, int b) -> std::int64_t { return _wcstoi64(s, e, b); };
  const auto u64 = [](const char16_t* s, char16_t** e, int b) -> std::int64_t {
    return static_cast<std::int64_t>(_wcstoui64(s, e, b));
  };
  const std::vector<Case> cases = {
      {u"  -123xyz", 10, -123, 6, 0, l},
      {u"+42", 10, 42, 3, 0, l},
      {u"0x1F", 16, 31, 4, 0, l},
      {u"0x1F", 0, 31, 4, 0, l},
      {u"017", 0, 15, 3, 0, l},
      {u"0xg", 16, 0, 1, 0, l},
      {u"zz", 36, 1295, 2, 0, l},
      {u"xyz", 10, 0, 0, 0, l},
      {u"2147483647", 10, 2147483647, 10, 0, l},
      {u"2147483648", 10, 2147483647, 10, ERANGE, l},
      {u"-2147483649", 10, -2147483647LL - 1, 11, ERANGE, l},
      {u"4294967295", 10, 4294967295LL, 10, 0, ul},
      {u"-1", 10, 4294967295LL, 2, 0, ul},
      {u"4294967296", 10, 4294967295LL, 10, ERANGE, ul},
      {u"-9223372036854775808", 10, std::numeric_limits<std::int64_t>::min(), 20, 0, i64},
      {u"9223372036854775808", 10, std::numeric_limits<std::int64_t>::max(), 19, ERANGE, i64},
      {u"FFFFFFFFFFFFFFFF", 16, -1, 16, 0, u64},
      {u"10000000000000000", 16, -1, 17, ERANGE, u64},
      {u"12", 1, 0, 0, EINVAL, l},
      {u"12", 37, 0, 0, EINVAL, l},
  };
  for (const auto& c : cases) {
    // errno is set only on error, so it is cleared before each case.
    errno = 0;
    char16_t* end = nullptr;
    EXPECT_EQ(c.parse(c.text, &end, c.base), c.expected) << std::string(c.text, c.text + wcslen(c.text));
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.consumed) << std::string(c.text, c.text + wcslen(c.text));
    EXPECT_EQ(errno, c.error) << std::string(c.text, c.text + wcslen(c.text));
  }
  EXPECT_EQ(_wtoi(u" 77 apples"), 77);
  // _wtoi clamps an overflowing value to INT_MAX.
  EXPECT_EQ(_wtoi(u"99999999999"), 2147483647);
  EXPECT_EQ(_wtol(u"-5"), -5);
  EXPECT_EQ(_wtoi64(u"12345678901"), 12345678901LL);
  EXPECT_EQ(_wtoi(nullptr), 0);
}

TEST(Numbers, FloatingPointParsingUsesAPoint) {
  char16_t* end = nullptr;
  const char16_t* text = u" -1.5e3 rest";
  EXPECT_DOUBLE_EQ(wcstod(text, &end), -1500.0);
  // The space and the six units "-1.5e3" are consumed, so end points at the space before "rest".
  EXPECT_EQ(end, text + 7);
  const char16_t* none = u"abc";
  EXPECT_EQ(wcstod(none, &end), 0.0);
  // With no number the end pointer goes back to the start of the text.
  EXPECT_EQ(end, none);
}

TEST(Numbers, IntegerTextInAnyRadix) {
  struct Case {
    std::function<errno_t(char16_t*, std::size_t)> call;
    std::size_t size;
    errno_t result;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {[](char16_t* b, std::size_t n) { return _itow_s(-255, b, n, 10); }, 16, 0, u"-255"},
      {[](char16_t* b, std::size_t n) { return _itow_s(-1, b, n, 16); }, 16, 0, u"ffffffff"},
      {[](char16_t* b, std::size_t n) { return _itow_s(5, b, n, 2); }, 16, 0, u"101"},
      {[](char16_t* b, std::size_t n) { return _i64tow_s(-1, b, n, 16); }, 20, 0, u"ffffffffffffffff"},
      {[](char16_t* b, std::size_t n) { return _ui64tow_s(~0ULL, b, n, 10); }, 21, 0, u"18446744073709551615"},
      {[](char16_t* b, std::size_t n) { return _ultow_s(35, b, n, 36); }, 16, 0, u"z"},
      {[](char16_t* b, std::size_t n) { return _itow_s(12345, b, n, 10); }, 5, ERANGE, u""},
      {[](char16_t* b, std::size_t n) { return _itow_s(-1, b, n, 10); }, 2, ERANGE, u""},
      {[](char16_t* b, std::size_t n) { return _itow_s(1, b, n, 1); }, 16, EINVAL, u""},
  };
  for (const auto& c : cases) {
    // Only the first unit is '#'; the rest are zero, so after a failure that clears unit 0 the
    // buffer reads as empty.
    char16_t buffer[24] = {u'#'};
    EXPECT_EQ(c.call(buffer, c.size), c.result) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(std::u16string(buffer), c.text);
  }
  EXPECT_EQ(_itow_s(1, nullptr, 4, 10), EINVAL);
  // 66 units hold 64 binary digits, a sign and the terminator, which is the most the unchecked
  // forms can write.
  char16_t unchecked[66];
  EXPECT_EQ(std::u16string(_itow(-42, unchecked, 10)), u"-42");
  EXPECT_EQ(std::u16string(_ui64tow(255, unchecked, 16)), u"ff");
}

TEST(Time, FormatsBrokenDownTimeInTheCLocale) {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 7;
  time.tm_hour = 21;
  time.tm_min = 5;
  // wcsftime does not derive the weekday from the date, so tm_wday is set for %a.
  time.tm_wday = 4;
  char16_t buffer[50];
  // "%Y-%m-%d" gives 10 units, the space 1, "%T" 8 and 'Z' 1, a total of 20.
  EXPECT_EQ(wcsftime(buffer, 50, u"%Y-%m-%d %TZ", &time), 20u);
  EXPECT_EQ(std::u16string(buffer), u"2024-03-07 21:05:00Z");
  // In the C locale %c is "03/07/24 21:05:00" (17 units), and the '#' flag drops leading zeros
  // from %d and %m.
  EXPECT_EQ(wcsftime(buffer, 50, u"%c|%a %B|%#d|%#m", &time), 31u);
  EXPECT_EQ(std::u16string(buffer), u"03/07/24 21:05:00|Thu March|7|3");
  // 20 units of text plus the terminator do not fit in 20, so the call writes nothing and returns
  // 0.
  EXPECT_EQ(wcsftime(buffer, 20, u"%Y-%m-%d %TZ", &time), 0u);
  errno = 0;
  // An unknown conversion is refused with EINVAL.
  EXPECT_EQ(wcsftime(buffer, 50, u"%Q", &time), 0u);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Characters, ClassesAndCaseOfUtf16Units) {
  EXPECT_EQ(towupper(u'\u00E9'), u'\u00C9');
  EXPECT_EQ(towlower(u'\u0401'), u'\u0451');
  EXPECT_TRUE(iswalpha(u'\u00E9') && iswalpha(u'\u4E2D') && !iswalpha(u'1'));
  EXPECT_TRUE(iswupper(u'\u00C9') && !iswupper(u'\u00E9') && iswlower(u'\u00DF'));
  EXPECT_TRUE(iswdigit(u'7') && !iswdigit(u'a') && iswxdigit(u'F') && !iswxdigit(u'g'));
  // No-break space and ideographic space both count as spaces, not only ASCII whitespace.
  EXPECT_TRUE(iswspace(u'\t') && iswspace(u'\u00A0') && iswspace(u'\u3000') && !iswspace(u'x'));
  EXPECT_TRUE(iswpunct(u'!') && !iswpunct(u'a') && !iswpunct(u' '));
  EXPECT_TRUE(iswcntrl(u'\n') && iswcntrl(u'\u0085') && !iswprint(u'\n') && iswprint(u' ') && !iswgraph(u' '));
}

TEST(WindowsStrings, CopyAppendAndLength) {
  char16_t buffer[8];
  EXPECT_EQ(lstrcpyW(buffer, u"ab"), buffer);
  EXPECT_EQ(lstrcatW(buffer, u"cd"), buffer);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  EXPECT_EQ(lstrlenW(buffer), 4);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  // The count includes the terminator, so 4 copies three characters.
  EXPECT_EQ(lstrcpynW(buffer, u"123456", 4), buffer);
  EXPECT_EQ(std::u16string(buffer), u"123");
  buffer[0] = u'#';
  // A count of 0 writes nothing, not even a terminator.
  lstrcpynW(buffer, u"x", 0);
  EXPECT_EQ(buffer[0], u'#');
  // A null destination gives a null result instead of a fault.
  EXPECT_EQ(lstrcpyW(nullptr, u"x"), nullptr);
}

TEST(WindowsStrings, ComparisonsOrderLikeADictionary) {
  EXPECT_LT(lstrcmpW(u"apple", u"Banana"), 0);  // by letter first, unlike code-unit order
  EXPECT_LT(lstrcmpW(u"a", u"A"), 0);            // then lower case first
  EXPECT_EQ(lstrcmpW(u"same", u"same"), 0);
  EXPECT_EQ(lstrcmpiW(u"\u00C9T\u00C9", u"\u00E9t\u00E9"), 0);
  // lstrcmpiW returns exactly 1, 0 or -1, and null sorts before any string.
  EXPECT_EQ(lstrcmpiW(u"b", u"A"), 1);
  EXPECT_EQ(lstrcmpiW(nullptr, u"A"), -1);
  EXPECT_EQ(lstrcmpiW(nullptr, nullptr), 0);

  // -1 means the string is null-terminated; the last argument turns on case folding.
  EXPECT_EQ(CompareStringOrdinal(u"abc", -1, u"ABC", -1, TRUE), CSTR_EQUAL);
  // Ordinal order compares code units: 'a' (0x61) is above 'A' (0x41).
  EXPECT_EQ(CompareStringOrdinal(u"abc", -1, u"ABC", -1, FALSE), CSTR_GREATER_THAN);
  // Only the first 3 units of "abcdef" are compared, so it equals "abc".
  EXPECT_EQ(CompareStringOrdinal(u"abcdef", 3, u"abc", -1, FALSE), CSTR_EQUAL);
  EXPECT_EQ(CompareStringOrdinal(u"ab", 2, u"abc", 3, FALSE), CSTR_LESS_THAN);
  SetLastError(0);
  // 0 is not one of the CSTR_ values and signals failure, with the reason in the last error.
  EXPECT_EQ(CompareStringOrdinal(nullptr, -1, u"a", -1, FALSE), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WindowsStrings, CaseConversionInPlaceOrOfOneCharacter) {
  char16_t text[] = u"Stra\u00DFe \u00E9t\u00E9";
  EXPECT_EQ(CharUpperW(text), text);
  // U+00DF has no single upper-case unit, so it stays unchanged.
  EXPECT_EQ(std::u16string(text), u"STRA\u00DFE \u00C9T\u00C9");
  // Only the first four units are lowered; the count returned is the number processed.
  EXPECT_EQ(CharLowerBuffW(text, 4), 4u);
  EXPECT_EQ(std::u16string(text), u"stra\u00DFE \u00C9T\u00C9");
  // a pointer value below 0x10000 carries one character
  const auto one = reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(u'\u00E9'));
  // The result comes back the same way, as the upper-cased character in the pointer value.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CharUpperW(one)), static_cast<std::uintptr_t>(u'\u00C9'));
}

}  // namespace
