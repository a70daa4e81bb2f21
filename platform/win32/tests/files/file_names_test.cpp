/*
 * Tests the path queries of the emulated machine: the temp folder and temp file names, the current
 * folder, full path names, and long and short names. Most calls follow the Win32 size rule. A
 * buffer that is too small is left untouched and the call returns the size needed, terminator
 * included; on success it returns the length without the terminator.
 */
#include <win32/files/machine.h>

#include "files/file_fixture.h"

namespace {

using filetest::FileTest;
using filetest::Text;

// Keeps only the returned length, dropping the terminator and the unused buffer.
std::u16string TempPath() {
  WCHAR buffer[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  return std::u16string(buffer, length);
}

TEST_F(FileTest, TempPathIsTheUsersTempFolderWithABackslash) {
  EXPECT_EQ(TempPath(), u"C:\\Users\\User\\AppData\\Local\\Temp\\");
  ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", u"C:\\Scratch"));
  EXPECT_EQ(TempPath(), u"C:\\Scratch\\");
  ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", nullptr));
  ASSERT_TRUE(SetEnvironmentVariableW(u"TEMP", nullptr));
  // With TMP and TEMP both cleared, the temp path falls back to the user's profile folder.
  EXPECT_EQ(TempPath(), u"C:\\Users\\User\\");

  WCHAR small[4] = {u'x'};
  EXPECT_EQ(GetTempPathW(4, small), 15u);  // "C:\Users\User\" and its terminator
  EXPECT_EQ(small[0], u'x');
}

TEST_F(FileTest, TempFileNamesAreMadeFromPrefixAndNumber) {
  WCHAR name[MAX_PATH] = {};
  // The prefix is cut to three characters and the number written as four hex digits; the number
  // itself is returned.
  EXPECT_EQ(GetTempFileNameW(u"C:\\Temp", u"datafile", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::u16string(name), u"C:\\Temp\\dat1A2B.tmp");
  EXPECT_FALSE(Exists(name));  // a given number creates nothing, even without the folder
  // A null prefix adds nothing, and the trailing backslash is not doubled. Only the low 16 bits
  // appear in the name (0x12345 gives 2345), but the full value is returned.
  EXPECT_EQ(GetTempFileNameW(u"C:\\Temp\\", nullptr, 0x12345, name), 0x12345u);
  EXPECT_EQ(std::u16string(name), u"C:\\Temp\\2345.tmp");
}

TEST_F(FileTest, TempFileWithoutANumberIsCreatedUnderAFreeName) {
  const std::u16string folder = TempPath();
  WCHAR first[MAX_PATH] = {};
  WCHAR second[MAX_PATH] = {};
  // Number 0 asks for a unique name. Each call creates an empty file, so the second call must
  // choose another number.
  const UINT one = GetTempFileNameW(folder.c_str(), u"dat", 0, first);
  const UINT two = GetTempFileNameW(folder.c_str(), u"dat", 0, second);
  ASSERT_NE(one, 0u);
  ASSERT_NE(two, 0u);
  EXPECT_NE(one, two);
  EXPECT_NE(std::u16string(first), std::u16string(second));
  EXPECT_EQ(Content(first), "");
  EXPECT_EQ(Content(second), "");
  const std::u16string name = std::u16string(first).substr(folder.size());
  // Three prefix characters, four hex digits and ".tmp" make 11.
  EXPECT_TRUE(name.starts_with(u"dat") && name.ends_with(u".tmp") && name.size() == 11) << Text(name);

  EXPECT_EQ(GetTempFileNameW(u"C:\\NoSuchFolder", u"dat", 0, first), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(FileTest, CurrentFolderFollowsTheSizeProtocol) {
  MakeFolder(u"C:\\Work\\Sub");
  Put(u"C:\\Work\\file.txt");
  // The ".." is resolved, so the current folder becomes C:\work.
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\work\\sub\\.."));
  EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), 8u);  // "C:\work" and its terminator
  WCHAR buffer[8] = {};
  EXPECT_EQ(GetCurrentDirectoryW(8, buffer), 7u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\work");  // the caller's spelling, drive in capitals

  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Work\\file.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Nowhere"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The failed calls left the current folder as it was.
  EXPECT_EQ(GetCurrentDirectoryW(8, buffer), 7u);
}

TEST_F(FileTest, FullPathNamesAndTheirFilePart) {
  MakeFolder(u"C:\\Work");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
  const struct {
    std::u16string_view in;
    std::u16string_view out;
    std::u16string_view filePart;  // empty: none
  } cases[] = {
      {u"name.txt", u"C:\\Work\\name.txt", u"name.txt"},
      {u"..\\x\\y.txt", u"C:\\x\\y.txt", u"y.txt"},
      {u"\\top\\", u"C:\\top\\", u""},
      {u"D:/a/./b", u"D:\\a\\b", u"b"},
      {u"\\\\?\\C:\\long\\name", u"\\\\?\\C:\\long\\name", u"name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.in));
    WCHAR buffer[MAX_PATH] = {};
    LPWSTR filePart = nullptr;
    const std::u16string in(c.in);
    // Success returns the length without the terminator.
    EXPECT_EQ(GetFullPathNameW(in.c_str(), MAX_PATH, buffer, &filePart), c.out.size());
    EXPECT_EQ(std::u16string(buffer), c.out);
    EXPECT_EQ(filePart ? std::u16string(filePart) : std::u16string(), c.filePart);
  }
  WCHAR small[3] = {};
  // A 3-character buffer cannot hold C:\Work\name.txt, so the call returns its 16 characters plus
  // the terminator.
  EXPECT_EQ(GetFullPathNameW(u"name.txt", 3, small, nullptr), 17u);
}

TEST_F(FileTest, LongAndShortNamesOfAnExistingPathAreThePathItself) {
  Put(u"C:\\Program Files\\Halvex\\Long Name.exe");
  WCHAR buffer[MAX_PATH] = u"c:\\program files\\halvex\\long name.exe";
  // Source and destination are the same buffer. The name comes back spelt as given, 37 characters
  // long.
  EXPECT_EQ(GetLongPathNameW(buffer, buffer, MAX_PATH), 37u);  // in place
  EXPECT_EQ(std::u16string(buffer), u"c:\\program files\\halvex\\long name.exe");
  // A null buffer asks only for the size, which is 37 plus the terminator.
  EXPECT_EQ(GetShortPathNameW(buffer, nullptr, 0), 38u);
  EXPECT_EQ(GetLongPathNameW(u"C:\\Program Files\\Halvex\\gone.exe", buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
