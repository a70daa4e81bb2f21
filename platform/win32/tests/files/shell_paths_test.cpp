/*
 * Checks three shlwapi path helpers. PathFindFileNameW returns the last name of a path.
 * PathFileExistsW finds files and folders without regard to case. PathFindOnPathW searches the
 * caller's folders and then the folders listed in Path.
 */
#include <shlwapi.h>

#include "files/file_fixture.h"

namespace {

using filetest::FileTest;
using filetest::Text;

TEST(ShellPaths, FindFileNameReturnsTheLastName) {
  const struct {
    std::u16string_view path;
    std::u16string_view name;
  } cases[] = {
      {u"C:\\dir\\file.txt", u"file.txt"},
      {u"C:\\dir\\sub\\", u"sub\\"},
      {u"C:\\", u"C:\\"},
      {u"C:file.txt", u"file.txt"},
      {u"file.txt", u"file.txt"},
      {u"a/b", u"b"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    const std::u16string path(c.path);
    EXPECT_EQ(std::u16string(PathFindFileNameW(path.c_str())), c.name) << Text(c.path);
  }
}

TEST_F(FileTest, FileExistsForFilesAndFolders) {
  Put(u"C:\\Data\\file.txt");
  EXPECT_TRUE(PathFileExistsW(u"c:\\data\\FILE.TXT"));
  EXPECT_TRUE(PathFileExistsW(u"C:\\Data"));
  EXPECT_FALSE(PathFileExistsW(u"C:\\Data\\none.txt"));
  EXPECT_FALSE(PathFileExistsW(nullptr));
}

TEST_F(FileTest, FindOnPathLooksInTheGivenFoldersFirstThenTheSystemPath) {
  Put(u"C:\\Tools\\tool.exe");
  Put(u"C:\\Windows\\System32\\tool.exe");
  Put(u"C:\\Windows\\System32\\only.exe");
  Put(u"C:\\Extra\\extra.exe");
  ASSERT_TRUE(SetEnvironmentVariableW(u"ExtraDir", u"C:\\Extra"));
  // The Path value has an empty entry and an entry that names %ExtraDir% with a trailing
  // backslash. extra.exe is found only if that entry is expanded and the empty entry does not end
  // the search.
  ASSERT_TRUE(SetEnvironmentVariableW(u"Path", u"C:\\Windows\\system32;;%ExtraDir%\\"));
  LPCWSTR others[] = {u"C:\\Nowhere", u"C:\\Tools\\", nullptr};
  const struct {
    std::u16string_view name;
    LPCWSTR* others;
    std::u16string_view found;  // empty: not found
  } cases[] = {
      {u"tool.exe", others, u"C:\\Tools\\tool.exe"},
      {u"TOOL.exe", nullptr, u"C:\\Windows\\system32\\TOOL.exe"},
      {u"only.exe", others, u"C:\\Windows\\system32\\only.exe"},
      {u"extra.exe", nullptr, u"C:\\Extra\\extra.exe"},
      {u"none.exe", others, u""},
      {u"C:\\Tools\\tool.exe", nullptr, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.name));
    WCHAR file[MAX_PATH] = {};
    std::copy(c.name.begin(), c.name.end(), file);
    EXPECT_EQ(PathFindOnPathW(file, c.others), c.found.empty() ? FALSE : TRUE);
    // On success the buffer is overwritten with the full path, spelled with the folder as listed
    // and the name as passed (system32, TOOL.exe). On failure the buffer keeps the name. A name
    // that already holds a folder is not searched.
    EXPECT_EQ(std::u16string(file), c.found.empty() ? c.name : c.found);
  }
}

}  // namespace
