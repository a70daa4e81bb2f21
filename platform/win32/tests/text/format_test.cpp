/*
 * Checks the plat printf-style formatter and the CRT, strsafe and wsprintf formatting calls.
 * Arguments are passed as a vector of plat::FormatArg, so each conversion can see the argument's
 * own type. The wide and narrow tables compare FormatWV and FormatAV output with fixed text across
 * flags, widths, size prefixes, characters, strings, floats and '*' arguments. The failure table
 * requires a bad format or argument to fail the whole call. The truncation fixture shows how each
 * formatting family treats a result longer than its buffer.
 */
#include <windows.h>
#include <strsafe.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Args = std::vector<plat::FormatArg>;

// One row of a table; in the failure table expected is null and not compared.
template <typename C>
struct Case {
  const C* format;
  Args args;
  const C* expected;
};

// Builds doubles from exact bit patterns, which gives the quiet, negative and signaling NaNs
// below.
double FromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// Each expected text is what the home C runtime prints for the same format and values.
TEST(Format, WideConversionsPrintAsTheHomeRuntime) {
  // A fixed address makes %p predictable: 16 hex digits, 0000000000001234.
  const void* address = reinterpret_cast<const void*>(std::uintptr_t{0x1234});
  const double inf = std::numeric_limits<double>::infinity();
  // "%05d" of -42 puts the sign before the zeros, giving "-0042". "%.0d" of 0 prints nothing.
  // "%hd" keeps 16 bits, so 70000 becomes 70000 - 65536 = 4464, and "%hhd" of 200 becomes 200 -
  // 256 = -56. "%d" of 0x1FFFFFFFF reads the low 32 bits, all ones, which is -1. 2.675 prints as
  // 2.67 because the stored double lies just below it. A negative '*' width left-justifies ("3
  // "), and a negative '*' precision acts as if none were given.
  const std::vector<Case<char16_t>> cases = {
      // integers: flags, width, precision
      {u"%d|%i|%5d|%-5d|%05d", {42, 42, 42, 42, -42}, u"42|42|   42|42   |-0042"},
      {u"%+d|% d|%+d|% 5d", {42, 42, -42, 7}, u"+42| 42|-42|    7"},
      {u"%u|%x|%X|%o", {-1, -1, 0xABCu, 8}, u"4294967295|ffffffff|ABC|10"},
      {u"%#x|%#X|%#x|%#o|%#o", {255, 255, 0, 8, 0}, u"0xff|0XFF|0|010|0"},
      {u"%08X|%0.3lu|%5lu|%.0d|%8.3d|%-08d|", {0xBEEFu, 7u, 9u, 0, -5, 5}, u"0000BEEF|007|    9||    -005|5       |"},
      {u"%020I64d|%.5x|%08.3d|%-+6d|", {std::int64_t{-42}, 0xFF, 7, 3}, u"-0000000000000000042|000ff|     007|+3    |"},
      // sizes: a 32-bit conversion reads the low half of a 64-bit value
      {u"%I64d|%I64u|%I64x", {std::numeric_limits<std::int64_t>::min(), ~std::uint64_t{0}, 0x123456789ABCDEFLL},
       u"-9223372036854775808|18446744073709551615|123456789abcdef"},
      {u"%lld|%llu|%llx|%jd|%td", {-5LL, 5ULL, -1LL, std::intmax_t{-1}, std::ptrdiff_t{-2}},
       u"-5|5|ffffffffffffffff|-1|-2"},
      {u"%d|%x|%I32d|%u", {0x1FFFFFFFFLL, 0x1234567890LL, 0x100000002LL, -1LL}, u"-1|34567890|2|4294967295"},
      {u"%hd|%hu|%hhd|%hhu", {70000, -1, 200, 300}, u"4464|65535|-56|44"},
      {u"%zu|%Iu|%Id|%ld", {~std::size_t{0}, std::size_t{3}, std::ptrdiff_t{-3}, LONG{-7}},
       u"18446744073709551615|3|-3|-7"},
      {u"%d|%d|%d|%u", {'A', true, u'\u20ac', WORD{65535}}, u"65|1|8364|65535"},
      {u"0x%08X", {address}, u"0x00001234"},
      // pointers
      {u"%p|%p|%20p|%-18p|", {address, nullptr, address, address},
       u"0000000000001234|0000000000000000|    0000000000001234|0000000000001234  |"},
      // characters
      {u"%c%c%c|%C%hc|%lc|%C", {u'A', 'b', 0x43, 'x', 'y', u'\u20ac', static_cast<char>(0x80)}, u"AbC|xy|\u20ac|\u20ac"},
      {u"%3c|%-3c|%03c", {u'a', u'b', u'c'}, u"  a|b  |00c"},
      // text: wide and narrow by the format, but the argument's own type wins
      {u"%s|%ls|%ws|%S|%hs", {u"a", u"b", u"c", "d", "e"}, u"a|b|c|d|e"},
      {u"%s|%S|%hs", {"narrow", u"wide", "\x80\xe9"}, u"narrow|wide|\u20ac\u00e9"},
      {u"%.3s|%10s|%-6s|%05s", {u"abcdef", u"right", u"left", u"ab"}, u"abc|     right|left  |000ab"},
      {u"%s|%.2s|%S", {static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr), nullptr},
       u"(null)|(n|(null)"},
      {u"%s|%s", {std::u16string_view(u"view-xyz", 4), std::string_view("abcdef", 2)}, u"view|ab"},
      // floating point
      {u"%f|%.2f|%#.0f|%.0e", {3.14159, 2.675, 3.0, 12345.0}, u"3.141590|2.67|3.|1e+04"},
      {u"%e|%E|%e|%e", {31415.9, 0.00012, 1e300, 0.0}, u"3.141590e+04|1.200000E-04|1.000000e+300|0.000000e+00"},
      {u"%g|%g|%g|%G|%#g|%g", {0.0001, 0.00001, 123456789.0, 1e-10, 1.0, 100.0},
       u"0.0001|1e-05|1.23457e+08|1E-10|1.00000|100"},
      {u"%10.3f|%-10.1e|%+.1f|% .1f|%010.2f|%lf|%Lf", {-1.5, 12345.678, 1.0, 1.0, -3.14159, 0.5, 0.25},
       u"    -1.500|1.2e+04   |+1.0| 1.0|-000003.14|0.500000|0.250000"},
      {u"%f|%f", {-0.0, 1e-7f}, u"-0.000000|0.000000"},
      {u"%a|%A|%.2a|%a|%a|%.0a", {1.0, -0.5, 3.0, 0.0, 0.1, 1.5},
       u"0x1.0000000000000p+0|-0X1.0000000000000P-1|0x1.80p+1|0x0.0000000000000p+0|0x1.999999999999ap-4|0x2p+0"},
      {u"%024a", {1.0}, u"0x00001.0000000000000p+0"},
      {u"%f|%F|%e|%g|%5f|%-5f|", {inf, inf, -inf, inf, inf, inf}, u"inf|INF|-inf|inf|  inf|inf  |"},
      {u"%f|%f|%E|%f", {FromBits(0xFFF8000000000000), FromBits(0x7FF8000000000000), FromBits(0x7FF0000000000001),
                        FromBits(0xFFF8000000000001)},
       u"-nan(ind)|nan|NAN(SNAN)|-nan"},
      // '*' width and precision
      {u"%*d|%-*d|%*d|%.*f|%.*d", {5, 1, 5, 2, -4, 3, 2, 3.14159, -1, 5}, u"    1|2    |3   |3.14|5"},
      // literal text and log lines the product writes
      {u"100%% sure", {}, u"100% sure"},
      {u"%s failed: 0x%x [%s]", {u"CoCreateInstance", E_NOINTERFACE, u"No such interface supported"},
       u"CoCreateInstance failed: 0x80004002 [No such interface supported]"},
      {u"%02hu/%02hu/%hu %02hu:%02hu:%02hu %s",
       {WORD{3}, WORD{7}, WORD{2024}, WORD{9}, WORD{5}, WORD{0}, u"PM"}, u"03/07/2024 09:05:00 PM"},
      {u"[%20.20s:%5d]", {u"engine.cpp", 42}, u"[          engine.cpp:   42]"},
  };
  for (const auto& c : cases) {
    // The format is converted to UTF-8 only to label a failing row.
    EXPECT_EQ(plat::FormatWV(c.format, c.args), std::u16string(c.expected)) << plat::Utf16ToUtf8(c.format);
  }
}

TEST(Format, NarrowConversionsPrintAsTheHomeRuntime) {
  const std::vector<Case<char>> cases = {
      {"%s|%S|%ls|%ws|%hs", {"n", u"w1", u"w2", u"w3", "n2"}, "n|w1|w2|w3|n2"},
      // wide text goes through the ANSI code page with best fit, '?' when nothing fits
      {"%s", {u"\u20ac\u0100\uFF21\u4E00"}, "\x80" "AA?"},
      {"%c|%C|%lc|%hc|%c", {'x', u'\u00e9', u'y', 'z', 0x141}, "x|\xe9|y|z|A"},
      {"%5.2f|%-4d|%p|%I64u", {2.5, 7, nullptr, 12ULL}, " 2.50|7   |0000000000000000|12"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::FormatAV(c.format, c.args), std::string(c.expected)) << c.format;
}

// Formats and argument lists the home runtime rejects (or would read as garbage) fail as
// a whole instead.
TEST(Format, InvalidFormatsAndArgumentsFail) {
  int target = 0;
  const void* address = &target;
  // Refused here: %n, unknown or trailing conversions, too few arguments, and an argument of the
  // wrong kind such as an int for %s or a double for %d. Also refused: size prefixes that do not
  // fit the conversion, a non-integer '*', a width beyond int, and a width on %%.
  const std::vector<Case<char16_t>> cases = {
      {u"%n", {&target}, nullptr},
      {u"%y", {1}, nullptr},
      {u"abc%", {}, nullptr},
      {u"%-", {1}, nullptr},
      {u"%d", {}, nullptr},
      {u"%d %d", {1}, nullptr},
      {u"%s", {42}, nullptr},
      {u"%s", {address}, nullptr},
      {u"%d", {1.5}, nullptr},
      {u"%f", {1}, nullptr},
      {u"%c", {u"text"}, nullptr},
      {u"%Lx", {1}, nullptr},
      {u"%wd", {1}, nullptr},
      {u"%hf", {1.0}, nullptr},
      {u"%lls", {u"x"}, nullptr},
      {u"%I3d", {1}, nullptr},
      {u"%*d", {u"x", 1}, nullptr},
      {u"%99999999999d", {1}, nullptr},
      {u"%5%", {}, nullptr},
  };
  for (const auto& c : cases) {
    // The measuring call with no buffer must already report -1, so a caller learns of the failure
    // before allocating.
    EXPECT_EQ(plat::FormatTo(static_cast<char16_t*>(nullptr), 0, c.format, c.args), -1) << plat::Utf16ToUtf8(c.format);
    EXPECT_EQ(plat::FormatWV(c.format, c.args), u"");
  }
  EXPECT_EQ(plat::FormatTo(static_cast<char16_t*>(nullptr), 0, nullptr, {}), -1);
}

TEST(Format, LongResultsAreWhole) {
  // 3000 units is longer than the 1024 units where wsprintfW stops below.
  const std::u16string text(3000, u'x');
  EXPECT_EQ(plat::FormatW(u"<%s>", text), u"<" + text + u">");
  EXPECT_EQ(plat::FormatW(u"%5000d", 1).size(), 5000u);
  // The _sc counters leave out the terminator: "abc=12345" is 9 and "ab" padded to 10 plus "|" is
  // 11.
  EXPECT_EQ(_scwprintf(u"%s=%d", u"abc", 12345), 9);
  EXPECT_EQ(_scprintf("%-10s|", "ab"), 11);
}

// A buffer of 8 units around the same 9-character result, per function.
class FormatTruncation : public ::testing::Test {
 protected:
  // The functions are told 8 units while the array has 9, so the ninth '#' shows whether anything
  // was written past the limit.
  void SetUp() override { std::fill(std::begin(buffer), std::end(buffer), u'#'); }
  std::u16string Text() const { return std::u16string(buffer, 8); }
  char16_t buffer[9];
};

TEST_F(FormatTruncation, SecureFormsEmptyTheBufferWhenTheResultDoesNotFit) {
  // 7 characters plus the terminator fill 8 exactly.
  EXPECT_EQ(swprintf_s(buffer, 8, u"%s", u"1234567"), 7);
  EXPECT_EQ(std::u16string(buffer), u"1234567");
  errno = 0;
  // 8 characters need 9 units, so the call returns -1, empties the buffer and sets ERANGE.
  EXPECT_EQ(swprintf_s(buffer, 8, u"%s", u"12345678"), -1);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(errno, ERANGE);
  // An invalid format also empties the buffer.
  EXPECT_EQ(swprintf_s(buffer, 8, u"%q", 1), -1);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(swprintf_s(nullptr, 8, u"x"), -1);
  EXPECT_EQ(swprintf_s(buffer, std::size_t{0}, u"x"), -1);

  char narrow[4];
  // The array form takes its size, 4, from the array, so "1234" with its terminator needs one byte
  // too many.
  EXPECT_EQ(sprintf_s(narrow, "%d", 123), 3);
  EXPECT_STREQ(narrow, "123");
  EXPECT_EQ(sprintf_s(narrow, "%d", 1234), -1);
  EXPECT_STREQ(narrow, "");
}

TEST_F(FormatTruncation, CountedSecureFormsTruncateOnlyWhenAsked) {
  // count smaller than the buffer: at most count units, then -1
  EXPECT_EQ(_snwprintf_s(buffer, 8, 3, u"%s", u"123456789"), -1);
  EXPECT_EQ(std::u16string(buffer), u"123");
  EXPECT_EQ(_snwprintf_s(buffer, 8, 5, u"%d", 42), 2);
  EXPECT_EQ(std::u16string(buffer), u"42");
  // _TRUNCATE: what fits, terminated, -1
  EXPECT_EQ(_snwprintf_s(buffer, 8, _TRUNCATE, u"%s", u"123456789"), -1);
  EXPECT_EQ(std::u16string(buffer), u"1234567");
  EXPECT_EQ(_snwprintf_s(buffer, 8, _TRUNCATE, u"%s", u"1234567"), 7);
  // a count the buffer cannot hold is an error when the result does not fit
  EXPECT_EQ(_snwprintf_s(buffer, 8, 20, u"%s", u"123456789"), -1);
  EXPECT_EQ(buffer[0], u'\0');
  // A null buffer with size and count both 0 returns 0 instead of failing.
  EXPECT_EQ(_snwprintf_s(nullptr, 0, 0, u"%d", 1), 0);
  EXPECT_EQ(_snwprintf_s(buffer, 8, _TRUNCATE, u"%n", &buffer), -1);
  EXPECT_EQ(buffer[0], u'\0');

  char narrow[6];
  // The array size is 6, leaving room for "abcde" and its terminator.
  EXPECT_EQ(_snprintf_s(narrow, _TRUNCATE, "%s", "abcdefgh"), -1);
  EXPECT_STREQ(narrow, "abcde");
}

TEST_F(FormatTruncation, LegacyFormLeavesNoTerminatorOnExactFit) {
  EXPECT_EQ(_snwprintf(buffer, 8, u"%d", 1234), 4);
  EXPECT_EQ(std::u16string(buffer), u"1234");
  SetUp();
  // Exactly 8 characters fill the buffer, and the guard '#' is left where a terminator would have
  // gone.
  EXPECT_EQ(_snwprintf(buffer, 8, u"%s", u"12345678"), 8);
  EXPECT_EQ(std::u16string(buffer, 9), u"12345678#");
  SetUp();
  // Too long: 8 characters are written with no terminator, and the call returns -1.
  EXPECT_EQ(_snwprintf(buffer, 8, u"%s", u"123456789"), -1);
  EXPECT_EQ(std::u16string(buffer, 9), u"12345678#");
  EXPECT_EQ(_snwprintf(nullptr, 0, u"%s", u"measure"), 7);

  char narrow[3] = {'#', '#', '#'};
  // With room for 2, "7" fits with its terminator, and the third byte is never touched.
  EXPECT_EQ(_snprintf(narrow, 2, "%d", 7), 1);
  EXPECT_STREQ(narrow, "7");
}

TEST_F(FormatTruncation, StrsafeFormsTruncateAndTerminate) {
  EXPECT_EQ(StringCchPrintfW(buffer, 8, u"%s-%d", u"ab", 12), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"ab-12");
  EXPECT_EQ(StringCchPrintfW(buffer, 8, u"%s", u"1234567"), S_OK);
  // The result is cut to 7 characters plus the terminator, and the call reports insufficient
  // buffer.
  EXPECT_EQ(StringCchPrintfW(buffer, 8, u"%s", u"123456789"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"1234567");
  // The Cb form counts bytes: 8 bytes is 4 char16_t units, leaving room for "123" and the
  // terminator.
  EXPECT_EQ(StringCbPrintfW(buffer, 8, u"%s", u"123456789"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"123");
  EXPECT_EQ(StringCchPrintfW(buffer, 8, u"%n", &buffer), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(buffer[0], u'\0');
  SetUp();
  // A size of 0 is refused before anything is written, so the '#' remains.
  EXPECT_EQ(StringCchPrintfW(buffer, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(StringCchPrintfW(buffer, std::size_t{STRSAFE_MAX_CCH} + 1, u"x"), STRSAFE_E_INVALID_PARAMETER);

  char narrow[4];
  // A 4-byte buffer keeps "123" of "12345".
  EXPECT_EQ(StringCchPrintfA(narrow, 4, "%d", 12345), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(narrow, "123");
}

TEST(Format, WindowManagerFormStopsAt1024Units) {
  std::vector<char16_t> buffer(1100, u'#');
  const std::u16string text(1500, u'y');
  // wsprintfW takes no buffer size and stops at 1024 units with the terminator, so 1023 of the
  // 1500 characters are written.
  EXPECT_EQ(wsprintfW(buffer.data(), u"%s", text), 1023);
  EXPECT_EQ(buffer[1023], u'\0');
  EXPECT_EQ(wsprintfW(buffer.data(), u"%d-%s", 5, u"ab"), 4);
  EXPECT_EQ(std::u16string(buffer.data()), u"5-ab");
}

}  // namespace
