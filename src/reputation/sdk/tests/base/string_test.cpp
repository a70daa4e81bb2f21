/*
 * Tests the bounded string helpers: snprintf-style formatting, copy and append limited by a size,
 * case-insensitive comparisons, and two substring searches, one returning 1 or 0 with a match
 * pointer and one returning the match and bounded by an end pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reputation/sdk/base/drel_string.h"

TEST(Strings, SnprintfCutsAndReportsTheWholeLength) {
  char out[5];
  // The 5-byte buffer keeps 4 characters and the terminator. The return value is still 8, the
  // length the whole output would need.
  EXPECT_EQ(Drel_SNPrintf(out, sizeof out, "%s", "abcdefgh"), 8);
  EXPECT_STREQ(out, "abcd");
  // A size of 1 leaves room only for the terminator, yet "12" still reports 2.
  EXPECT_EQ(Drel_SNPrintf(out, 1, "%d", 12), 2);
  EXPECT_STREQ(out, "");
  // A null buffer or a size of 0 returns -1 instead of a length.
  EXPECT_EQ(Drel_SNPrintf(nullptr, 5, "x"), -1);
  EXPECT_EQ(Drel_SNPrintf(out, 0, "x"), -1);
}

TEST(Strings, BoundedCopyAndAppend) {
  struct Case {
    const char* start;
    const char* source;
    std::size_t size;
    bool append;
    const char* result;
  };
  // In the append rows, size bounds the characters taken from the source, not the whole buffer.
  // "xy" plus "abcdef" with size 4 takes 3 characters and gives "xyabc".
  const Case cases[] = {
      {"", "abcdef", 4, false, "abc"},
      {"zz", "abc", 1, false, ""},
      {"", "ab", 10, false, "ab"},
      {"xy", "abcdef", 4, true, "xyabc"},  // at most size - 1 of the source
      {"xy", "ab", 10, true, "xyab"},
      {"xy", "ab", 1, true, ""},  // size 1 empties the destination
  };
  for (const auto& c : cases) {
    char out[16];
    std::strcpy(out, c.start);
    // The two functions share a signature, so the case picks one through a function pointer. Both
    // return 1 when they write.
    EXPECT_EQ((c.append ? Drel_StrNCat : Drel_StrNCpy)(out, c.source, c.size), 1) << c.source << "/" << c.size;
    EXPECT_STREQ(out, c.result) << c.source << "/" << c.size << (c.append ? " append" : " copy");
  }
  char out[4];
  // A size of 0, a null destination and a null source each return 0.
  EXPECT_EQ(Drel_StrNCpy(out, "a", 0), 0);
  EXPECT_EQ(Drel_StrNCpy(nullptr, "a", 4), 0);
  EXPECT_EQ(Drel_StrNCat(out, nullptr, 4), 0);
}

TEST(Strings, CaseInsensitiveComparisons) {
  EXPECT_EQ(Drel_StrICmp("Hello", "hELLO"), 0);
  EXPECT_LT(Drel_StrICmp("apple", "Banana"), 0);
  // A longer string that shares a prefix sorts after the shorter one.
  EXPECT_GT(Drel_StrICmp("abcd", "ABC"), 0);
  EXPECT_EQ(Drel_StrNICmp("ABCx", "abcY", 3), 0);
  EXPECT_NE(Drel_StrNICmp("ABCx", "abcY", 4), 0);
  // A count beyond both strings' ends compares only up to their terminators.
  EXPECT_EQ(Drel_StrNICmp("ab", "AB", 10), 0);
}

TEST(Strings, Searches) {
  const char* text = "The Quick brown fox";
  const char* match = text;
  // On success match points into text at the hit. Case is ignored, so "QUICK" is found at offset
  // 4.
  EXPECT_EQ(Drel_StrIStr(text, "QUICK", &match), 1);
  EXPECT_EQ(match, text + 4);
  EXPECT_EQ(Drel_StrIStr(text, "slow", &match), 0);
  EXPECT_EQ(match, nullptr);
  // An empty needle matches at the start, and the match pointer may be null when the caller does
  // not need it.
  EXPECT_EQ(Drel_StrIStr(text, "", &match), 1);
  EXPECT_EQ(match, text);
  EXPECT_EQ(Drel_StrIStr(text, "fox", nullptr), 1);

  // The limit is an end pointer, and null means no limit. "brown" spans offsets 10 to 15, so a
  // limit of text + 15 finds it and text + 14 does not.
  EXPECT_EQ(Drel_StrNStr(text, "brown", nullptr), text + 10);
  EXPECT_EQ(Drel_StrNStr(text, "brown", text + 15), text + 10) << "a match may end at the limit";
  EXPECT_EQ(Drel_StrNStr(text, "brown", text + 14), nullptr);
  EXPECT_EQ(Drel_StrNStr(text, "Brown", nullptr), nullptr) << "case-sensitive";
  EXPECT_EQ(Drel_StrNStr(text, "", text + 3), text);
}
