/*
 * Tests directory search over a fixed folder that SetUp fills with seven five-byte files and one
 * subfolder. Listed runs a whole FindFirstFileW/FindNextFileW loop and returns the names in the
 * order the search yields them. The expectations show that order sorted without regard to case,
 * with "." and ".." first. The tests cover wildcard matching, the drive root and relative
 * patterns, per-entry attributes, the error codes of searches that find nothing, the listing taken
 * at search start, and the FindFirstFileExW options.
 */
#include <algorithm>
#include <vector>

#include "files/file_fixture.h"

namespace {

using filetest::FileTest;
using filetest::Text;

class FindFileTest : public FileTest {
 protected:
  // Every test starts from this same listing; "Sub" is a folder so that extensionless patterns and
  // the directory attribute have something to match.
  void SetUp() override {
    for (const auto* name : {u"a.txt", u"B.TXT", u"noext", u"ab", u"abc.log", u"a.b.c", u"file.txt.bak"})
      Put(std::u16string(u"C:\\List\\") + name, "12345");
    MakeFolder(u"C:\\List\\Sub");
  }

  // The names a search lists, in order; empty when it finds nothing.
  static std::vector<std::u16string> Listed(std::u16string_view pattern) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data{};
    const std::u16string text(pattern);
    const HANDLE search = FindFirstFileW(text.c_str(), &data);
    // A failed first call returns the empty list whatever the error, so a case expecting {} passes
    // on any failure; the error codes are checked separately in SearchesThatFindNothingSayWhy.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      names.emplace_back(data.cFileName);
    } while (FindNextFileW(search, &data));
    // The loop stops when FindNextFileW returns false; this check tells a normal end of the
    // listing apart from a failure part way through.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    return names;
  }
};

using NameList = std::vector<std::u16string>;

// "*." keeps only names without a dot (ab, noext, Sub), "*.*" equals "*", "a?" skips a.txt because
// "?" takes one character, "*.b" finds nothing because a.b.c ends in ".c", and "noext.*" shows
// that ".*" also matches no extension at all.
TEST_F(FindFileTest, PatternsFollowTheHomeWildcardRules) {
  const struct {
    std::u16string_view pattern;
    NameList expected;
  } cases[] = {
      {u"C:\\List\\*",
       {u".", u"..", u"a.b.c", u"a.txt", u"ab", u"abc.log", u"B.TXT", u"file.txt.bak", u"noext", u"Sub"}},
      {u"C:\\List\\*.*",
       {u".", u"..", u"a.b.c", u"a.txt", u"ab", u"abc.log", u"B.TXT", u"file.txt.bak", u"noext", u"Sub"}},
      {u"C:\\List\\*.", {u".", u"..", u"ab", u"noext", u"Sub"}},
      {u"C:\\List\\*.txt", {u"a.txt", u"B.TXT"}},
      {u"C:\\List\\?.txt", {u"a.txt", u"B.TXT"}},
      {u"C:\\List\\a?", {u"ab"}},
      {u"C:\\List\\??", {u"ab"}},
      {u"C:\\List\\???.log", {u"abc.log"}},
      {u"C:\\List\\ab?.log", {u"abc.log"}},
      {u"C:\\List\\abc?.log", {u"abc.log"}},  // a "?" before a dot also matches nothing
      {u"C:\\List\\a*", {u"a.b.c", u"a.txt", u"ab", u"abc.log"}},
      {u"C:\\List\\*.c", {u"a.b.c"}},
      {u"C:\\List\\*.b", {}},
      {u"C:\\List\\*.txt*", {u"a.txt", u"B.TXT", u"file.txt.bak"}},
      {u"C:\\List\\NOEXT", {u"noext"}},
      {u"C:\\List\\noext.*", {u"noext"}},
      {u"C:\\LIST\\sub", {u"Sub"}},
      {u"C:\\List\\missing", {}},
  };
  // Text labels each failing expectation with its pattern, since all cases share one loop.
  for (const auto& c : cases) EXPECT_EQ(Listed(c.pattern), c.expected) << Text(c.pattern);
}

TEST_F(FindFileTest, DriveRootListsNoDotEntriesAndRelativePatternsUseTheCurrentFolder) {
  const NameList root = Listed(u"C:\\*");
  EXPECT_EQ(std::count(root.begin(), root.end(), u"."), 0);
  EXPECT_EQ(std::count(root.begin(), root.end(), u"List"), 1);
  // This changes the process's current folder; the two patterns below, one plain relative and one
  // drive-relative, both resolve against it.
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\List"));
  EXPECT_EQ(Listed(u"*.log"), NameList{u"abc.log"});
  EXPECT_EQ(Listed(u"C:*.log"), NameList{u"abc.log"});
}

TEST_F(FindFileTest, EntriesCarryAttributesAndSizes) {
  ASSERT_TRUE(SetFileAttributesW(u"C:\\List\\ab", FILE_ATTRIBUTE_READONLY));
  WIN32_FIND_DATAW data{};
  // "a?" matches only ab (see the first test), so the first entry returned is the read-only file.
  const HANDLE search = FindFirstFileW(u"C:\\List\\a?", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // A file written by the fixture carries the archive bit, so read-only is added to it rather than
  // replacing it; the empty short name shows that no 8.3 alias is reported.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.cAlternateFileName[0], u'\0');
  FindClose(search);
  ASSERT_NE(FindFirstFileW(u"C:\\List\\S*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(data.nFileSizeLow, 0u);
}

// A trailing backslash with no name counts as a missing file, a missing parent folder as a missing
// path, and a file used as a folder gives ERROR_DIRECTORY.
TEST_F(FindFileTest, SearchesThatFindNothingSayWhy) {
  const struct {
    std::u16string_view pattern;
    DWORD error;
  } cases[] = {
      {u"C:\\List\\*.none", ERROR_FILE_NOT_FOUND},
      {u"C:\\List\\", ERROR_FILE_NOT_FOUND},
      {u"C:\\Missing\\*", ERROR_PATH_NOT_FOUND},
      {u"C:\\List\\a.txt\\*", ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    WIN32_FIND_DATAW data{};
    const std::u16string text(c.pattern);
    EXPECT_EQ(FindFirstFileW(text.c_str(), &data), INVALID_HANDLE_VALUE) << Text(c.pattern);
    EXPECT_EQ(GetLastError(), c.error) << Text(c.pattern);
  }
  EXPECT_FALSE(FindNextFileW(INVALID_HANDLE_VALUE, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FindFileTest, ListingIsTakenWhenTheSearchStarts) {
  WIN32_FIND_DATAW data{};
  const HANDLE search = FindFirstFileW(u"C:\\List\\*.txt", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  Put(u"C:\\List\\c.txt");
  ASSERT_TRUE(DeleteFileW(u"C:\\List\\B.TXT"));
  ASSERT_TRUE(FindNextFileW(search, &data));
  EXPECT_EQ(std::u16string(data.cFileName), u"B.TXT");
  EXPECT_FALSE(FindNextFileW(search, &data));
  EXPECT_TRUE(FindClose(search));
  EXPECT_FALSE(FindClose(search));
}

// "*b*" also matches a.b.c, ab, abc.log, B.TXT and file.txt.bak, so getting only Sub proves the
// directory limit. The case-sensitive flag makes "b.txt" miss B.TXT.
TEST_F(FindFileTest, ExtendedSearchLimitsToFoldersAndMatchesCaseWhenAsked) {
  WIN32_FIND_DATAW data{};
  const HANDLE folders =
      FindFirstFileExW(u"C:\\List\\*b*", FindExInfoBasic, &data, FindExSearchLimitToDirectories, nullptr, 0);
  ASSERT_NE(folders, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"Sub");
  EXPECT_FALSE(FindNextFileW(folders, &data));
  FindClose(folders);
  EXPECT_EQ(FindFirstFileExW(u"C:\\List\\b.txt", FindExInfoStandard, &data, FindExSearchNameMatch, nullptr,
                             FIND_FIRST_EX_CASE_SENSITIVE),
            INVALID_HANDLE_VALUE);
}

}  // namespace
