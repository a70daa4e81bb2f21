/*
 * Tests the strsafe copy, append and length functions on small fixed buffers. Each case runs
 * against a six-unit buffer filled with '#'. The optional "before" text is first written into it
 * with a terminator. The test then checks the HRESULT and the buffer's leading units, where an
 * embedded '\0' in "after" pins down where the terminator must be. The Cch forms count characters,
 * the Cb forms count bytes, and truncation still leaves a terminated prefix while reporting
 * STRSAFE_E_INSUFFICIENT_BUFFER.
 */
#include <strsafe.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::literals;

TEST(Strsafe, CopyAndAppendTruncateTerminateAndReport) {
  struct Case {
    const char* what;
    std::u16string_view before;  // put into the 6-unit destination first
    std::function<HRESULT(LPWSTR)> call;
    HRESULT result;
    std::u16string_view after;
  };
  const std::vector<Case> cases = {
      {"copy fits", u""sv, [](LPWSTR d) { return StringCchCopyW(d, 6, u"abcde"); }, S_OK, u"abcde\0"sv},
      {"copy cut", u""sv, [](LPWSTR d) { return StringCchCopyW(d, 6, u"abcdefgh"); }, STRSAFE_E_INSUFFICIENT_BUFFER,
       u"abcde\0"sv},
      {"copy n", u""sv, [](LPWSTR d) { return StringCchCopyNW(d, 6, u"abcdefgh", 2); }, S_OK, u"ab\0"sv},
      {"copy bytes", u""sv, [](LPWSTR d) { return StringCbCopyW(d, 8, u"abcdefgh"); }, STRSAFE_E_INSUFFICIENT_BUFFER,
       u"abc\0"sv},
      {"copy no room", u""sv, [](LPWSTR d) { return StringCchCopyW(d, 0, u"a"); }, STRSAFE_E_INVALID_PARAMETER,
       u"#"sv},
      {"copy null source", u""sv, [](LPWSTR d) { return StringCchCopyW(d, 6, nullptr); },
       STRSAFE_E_INVALID_PARAMETER, u"\0"sv},
      {"append fits", u"ab"sv, [](LPWSTR d) { return StringCchCatW(d, 6, u"cde"); }, S_OK, u"abcde\0"sv},
      {"append cut", u"ab"sv, [](LPWSTR d) { return StringCchCatW(d, 6, u"cdefg"); }, STRSAFE_E_INSUFFICIENT_BUFFER,
       u"abcde\0"sv},
      {"append n", u"ab"sv, [](LPWSTR d) { return StringCchCatNW(d, 6, u"cdefg", 1); }, S_OK, u"abc\0"sv},
      {"append bytes", u"ab"sv, [](LPWSTR d) { return StringCbCatW(d, 12, u"cd"); }, S_OK, u"abcd\0"sv},
      {"append unterminated", u""sv, [](LPWSTR d) { return StringCchCatW(d, 6, u"x"); }, STRSAFE_E_INVALID_PARAMETER,
       u"######"sv},
  };
  // A fresh '#'-filled buffer for each case keeps untouched units visible; an empty "before"
  // leaves the buffer with no terminator at all.
  for (const auto& c : cases) {
    char16_t dest[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
    if (!c.before.empty()) {
      std::copy(c.before.begin(), c.before.end(), dest);
      dest[c.before.size()] = 0;
    }
    EXPECT_EQ(c.call(dest), c.result) << c.what;
    // Only the first after.size() units are compared, so a lone '#' checks that a zero-size call
    // wrote nothing.
    EXPECT_EQ(std::u16string_view(dest, c.after.size()), c.after) << c.what;
  }
}

TEST(Strsafe, LengthMustEndWithinTheLimit) {
  std::size_t length = 99;
  EXPECT_EQ(StringCchLengthW(u"abc", 4, &length), S_OK);
  EXPECT_EQ(length, 3u);
  // A limit of 3 leaves no room for the terminator of "abc", so the call fails and resets the
  // length to 0.
  EXPECT_EQ(StringCchLengthW(u"abc", 3, &length), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(StringCchLengthW(nullptr, 3, &length), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCbLengthW(u"abc", 8, &length), S_OK);
  // The byte form reports bytes: 3 wide units are 6 bytes.
  EXPECT_EQ(length, 6u);
  // A null length pointer is accepted when only validation is wanted.
  EXPECT_EQ(StringCchLengthA("ab", STRSAFE_MAX_CCH, nullptr), S_OK);

  char narrow[4];
  EXPECT_EQ(StringCchCopyA(narrow, 4, "abcd"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(StringCchCopyA(narrow, 4, "a"), S_OK);
  // "a" plus "bc" fills all four bytes, terminator included, so the append just fits.
  EXPECT_EQ(StringCchCatA(narrow, 4, "bc"), S_OK);
  EXPECT_STREQ(narrow, "abc");
}

}  // namespace
