/*
 * Exercises MultiByteToWideChar and WideCharToMultiByte on the Windows-1252 ANSI page, best-fit
 * and default characters, and UTF-8 with surrogate pairs and ill-formed input. It also covers the
 * size protocol, the arguments and flags each page refuses, and the plat whole-string helpers.
 * ToWide and ToBytes wrap the two-call pattern most cases use: a first call with no buffer returns
 * the needed length, a string of that size is allocated, and a second call fills it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A size result of 0, from empty input or from a failed call, yields an empty string and skips the
// second call.
std::u16string ToWide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
  const int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  if (n > 0) MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// defaultChar and usedDefault go to both calls, so usedDefault reflects the filling call whenever
// n is positive.
std::string ToBytes(UINT codePage, const std::u16string& text, DWORD flags = 0, LPCSTR defaultChar = nullptr,
                    BOOL* usedDefault = nullptr) {
  const int n = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    defaultChar, usedDefault);
  std::string out(static_cast<std::size_t>(n), '\0');
  if (n > 0) {
    WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n, defaultChar,
                        usedDefault);
  }
  return out;
}

TEST(CodePage, AnsiIsWindows1252) {
  // The emulated machine reports 1252 as the ANSI page and 437 as the OEM page.
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  struct Pair {
    unsigned char byte;
    char16_t unit;
  };
  // The C1 range holds the typographic characters; the five bytes 1252 leaves undefined
  // map to the C1 controls of the same number, so every byte round-trips.
  const std::vector<Pair> pairs = {{0x41, u'A'},     {0x80, u'\u20AC'}, {0x81, u'\u0081'}, {0x83, u'\u0192'},
                                   {0x8A, u'\u0160'}, {0x8D, u'\u008D'}, {0x8F, u'\u008F'}, {0x90, u'\u0090'},
                                   {0x92, u'\u2019'}, {0x99, u'\u2122'}, {0x9D, u'\u009D'}, {0x9F, u'\u0178'},
                                   {0xA0, u'\u00A0'}, {0xE9, u'\u00E9'}, {0xFF, u'\u00FF'}};
  // The same table must hold whether the page is named by CP_ACP, CP_THREAD_ACP or the number
  // 1252.
  for (const UINT page : {UINT{CP_ACP}, UINT{CP_THREAD_ACP}, UINT{1252}}) {
    for (const auto& p : pairs) {
      const std::string byte(1, static_cast<char>(p.byte));
      // MB_ERR_INVALID_CHARS makes any unmapped byte fail, so the five undefined bytes must decode
      // to their C1 controls rather than to U+FFFD.
      EXPECT_EQ(ToWide(page, byte, MB_ERR_INVALID_CHARS), std::u16string(1, p.unit)) << int(p.byte);
      BOOL usedDefault = TRUE;
      // WC_NO_BEST_FIT_CHARS allows only exact mappings, and usedDefault starts TRUE so the next
      // check proves the call cleared it.
      EXPECT_EQ(ToBytes(page, std::u16string(1, p.unit), WC_NO_BEST_FIT_CHARS, nullptr, &usedDefault), byte);
      EXPECT_FALSE(usedDefault);
    }
  }
}

TEST(CodePage, MissingCharactersBestFitOrTakeTheDefault) {
  struct Case {
    UINT page;
    std::u16string text;
    DWORD flags;
    const char* defaultChar;
    std::string expected;
    bool usedDefault;
  };
  const std::vector<Case> cases = {
      {1252, u"\u0100\u0107\u0141\uFF21\uFF0F", 0, nullptr, "AcLA/", false},
      {1252, u"\u0100\u4E00", WC_NO_BEST_FIT_CHARS, nullptr, "??", true},
      {1252, u"x\u4E00", 0, "#", "x#", true},
      {1252, u"\U0001F600", 0, nullptr, "??", true},
      {20127, u"caf\u00E9 \u20AC", 0, nullptr, "cafe ?", true},
      {20127, u"caf\u00E9", WC_NO_BEST_FIT_CHARS, "*", "caf*", true},
  };
  for (const auto& c : cases) {
    BOOL usedDefault = FALSE;
    EXPECT_EQ(ToBytes(c.page, c.text, c.flags, c.defaultChar, &usedDefault), c.expected) << c.expected;
    EXPECT_EQ(usedDefault != FALSE, c.usedDefault) << c.expected;
  }
  // US-ASCII keeps the low seven bits of each byte, as at home.
  EXPECT_EQ(ToWide(20127, "A\xC1"), u"AA");
}

TEST(CodePage, Utf8RoundTripsSurrogatePairs) {
  const std::u16string text = u"a\u00E9\u20AC\U0001F600z";
  // é takes two bytes, € three, and U+1F600 four, made from a single surrogate pair.
  const std::string bytes = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  // WC_ERR_INVALID_CHARS fails on an unpaired surrogate, so success shows that the pair was joined
  // into one code point.
  EXPECT_EQ(ToBytes(CP_UTF8, text, WC_ERR_INVALID_CHARS), bytes);
  EXPECT_EQ(ToWide(CP_UTF8, bytes, MB_ERR_INVALID_CHARS), text);
}

TEST(CodePage, InvalidUtf8IsReplacedOrRefused) {
  struct Case {
    std::string bytes;
    std::u16string replaced;
  };
  // Each maximal ill-formed sequence becomes one U+FFFD.
  const std::vector<Case> cases = {
      {"a\x80z", u"a\uFFFDz"},
      {"\xC3", u"\uFFFD"},
      {"\xE2\x82z", u"\uFFFDz"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.replaced);
    // Cleared so that the error checked below can only come from this call.
    SetLastError(0);
    // With MB_ERR_INVALID_CHARS every one of these inputs is refused outright instead of replaced.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                  nullptr, 0),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
  const std::u16string lone = u"a\xD800z";
  // The lone high surrogate becomes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(ToBytes(CP_UTF8, lone), "a\xEF\xBF\xBDz");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 3, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePage, SizeProtocol) {
  char16_t wide[8];
  // -1 counts the terminator, in the size and in the output
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  // An explicit length of 3 excludes the terminator, so the result is 3.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);
  SetLastError(0);
  // 3 units cannot hold the 4 that -1 requires, so nothing is returned and the error is set.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  char narrow[8];
  // € takes 3 bytes, plus the terminator that -1 adds, for 4.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(narrow, "\xE2\x82\xAC");
  SetLastError(0);
  // Without the terminator € still needs 3 bytes, one more than the 2 offered.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePage, BadArgumentsFlagsAndCodePagesAreRefused) {
  char16_t wide[4];
  char narrow[4];
  BOOL used = FALSE;
  struct Case {
    const char* what;
    std::function<int()> call;
    DWORD error;
  };
  // Zero-length or null input, a negative or null output, and the OEM or an unknown page are
  // parameter errors. Flags that make no sense for the page are flag errors, such as composition
  // flags on UTF-8, both compositions at once, or strict or no-best-fit on the wrong page. UTF-8
  // also refuses a default character and a used-default pointer.
  const std::vector<Case> cases = {
      {"empty input", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"null input", [&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, -1, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"negative output", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 1, wide, -1); }, ERROR_INVALID_PARAMETER},
      {"null output", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 4); }, ERROR_INVALID_PARAMETER},
      {"OEM page", [&] { return MultiByteToWideChar(CP_OEMCP, 0, "a", 1, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"unknown page", [&] { return MultiByteToWideChar(12345, 0, "a", 1, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"UTF-8 precomposed", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"both compositions", [&] { return MultiByteToWideChar(1252, MB_PRECOMPOSED | MB_COMPOSITE, "a", 1, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"empty wide input", [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 0, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"unknown wide page", [&] { return WideCharToMultiByte(437, 0, u"a", 1, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"UTF-8 default char", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"UTF-8 used flag", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"strict 1252",
       [&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"UTF-8 best fit flag",
       [&] { return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST(CodePage, WholeStringHelpers) {
  // The helpers default to the ANSI page 1252, where 0xE9 is é and 0x80 is €.
  EXPECT_EQ(plat::MultiByteToWide("caf\xE9 \x80"), u"caf\u00E9 \u20AC");
  EXPECT_EQ(plat::WideToMultiByte(u"caf\u00E9 \u20AC"), "caf\xE9 \x80");
  EXPECT_EQ(plat::WideToMultiByte(u"\u00E9", CP_UTF8), "\xC3\xA9");
  // A refused page gives an empty string rather than an error the caller could inspect.
  EXPECT_EQ(plat::MultiByteToWide("x", CP_OEMCP), u"");
}

}  // namespace
