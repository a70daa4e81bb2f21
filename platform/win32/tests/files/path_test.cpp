/*
 * Tests how Windows paths map to host paths below the machine root and back, how FullWindowsPath
 * normalises them, and how links that would leave the root are refused. It also tests the
 * case-folding and UTF conversion helpers. HostPathOf places drive paths under root()/<letter> and
 * finds existing entries in any case. Z: stands for the host's own file system. A refused path
 * yields an empty optional and an error code.
 */
#include <win32/files/path.h>
#include <windows.h>
#include <win32/text/casefold.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <ptxtest/machine_test.h>

#include <fstream>

namespace {

using PathTest = ptxtest::MachineTest;

TEST_F(PathTest, DrivePathIsBelowTheMachineRootAndFoundInAnyCase) {
  const auto expected = root() / "C/ProgramData/Halvex/PTX/ptx.dat";
  EXPECT_EQ(plat::HostPathOf(u"C:\\ProgramData\\Halvex\\PTX\\ptx.dat"), expected);

  std::filesystem::create_directories(expected.parent_path());
  std::ofstream(expected) << "x";
  EXPECT_EQ(plat::HostPathOf(u"c:\\PROGRAMDATA\\halvex\\ptx\\PTX.DAT"), expected);
  EXPECT_EQ(plat::HostPathOf(u"\\\\?\\C:/programdata/Halvex/./x/../PTX/ptx.dat"), expected);
}

// Trailing dots and spaces are stripped from each component, ".." cannot climb above C:\, and D:
// with no current folder of its own resolves to its root.
TEST_F(PathTest, FullPathNormalisation) {
  ASSERT_TRUE(plat::SetCurrentDirectoryPath(u"C:\\Windows"));
  const struct {
    std::u16string_view in;
    std::u16string_view out;
  } cases[] = {
      {u"C:\\a\\b\\..\\c", u"C:\\a\\c"},
      {u"c:/a//b/", u"C:\\a\\b"},
      {u"name.txt", u"C:\\Windows\\name.txt"},
      {u"\\top", u"C:\\top"},
      {u"C:rel", u"C:\\Windows\\rel"},
      {u"D:rel", u"D:\\rel"},
      {u"C:\\dir.\\file. ", u"C:\\dir\\file"},
      {u"C:\\..\\..", u"C:\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::FullWindowsPath(c.in), std::u16string(c.out)) << plat::Utf16ToUtf8(c.in);

  DWORD error = 0;
  // UNC paths are refused with ERROR_BAD_NETPATH and a '<' in a name with ERROR_INVALID_NAME; the
  // error goes through the optional out-parameter.
  EXPECT_FALSE(plat::FullWindowsPath(u"\\\\server\\share\\x", &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_NETPATH));
  EXPECT_FALSE(plat::FullWindowsPath(u"C:\\a<b", &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_NAME));
}

// The drive folder itself maps to "C:\" with its backslash, and a host path outside the root maps
// under Z:, which also maps back.
TEST_F(PathTest, HostPathsMapBack) {
  EXPECT_EQ(plat::WindowsPathOf(root() / "C/Program Files/Halvex"), u"C:\\Program Files\\Halvex");
  EXPECT_EQ(plat::WindowsPathOf(root() / "C"), u"C:\\");
  EXPECT_EQ(plat::WindowsPathOf("/usr/lib/x.so"), u"Z:\\usr\\lib\\x.so");
  EXPECT_EQ(plat::HostPathOf(u"Z:\\usr\\lib\\x.so"), std::filesystem::path("/usr/lib/x.so"));
}

TEST_F(PathTest, APathWithoutADriveLiesOnTheSystemDrive) {
  // Never in the host's working folder, wherever the process was started.
  EXPECT_EQ(plat::CurrentDirectory(), u"C:\\Windows\\system32");
  EXPECT_EQ(plat::FullWindowsPath(u"name.txt"), u"C:\\Windows\\system32\\name.txt");
  EXPECT_EQ(plat::HostPathOf(u"\\top\\x"), root() / "C/top/x");
  EXPECT_EQ(plat::HostPathOf(u"..\\..\\..\\x"), root() / "C/x");
}

// Each link is made on the host before any lookup. A link is refused with ERROR_ACCESS_DENIED when
// it ends outside the root or in the platform's registry folder, even when dangling, chained or
// circular. CreateFileW obeys the same rule.
TEST_F(PathTest, ALinkThatLeadsOutOfTheMachineRootIsRefused) {
  plat::EnsureMachinePrepared();
  const auto outside = root().parent_path() / (root().filename().string() + "-outside");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(root() / "D" / "data");
  const auto c = root() / "C";
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    fs::path link;
    fs::path target;
    std::u16string_view path;
    bool allowed;
  } cases[] = {
      {"absolute link to a folder outside", c / "out", outside, u"C:\\out\\file.txt", false},
      {"relative link that climbs out", c / "up", "../..", u"C:\\up\\file.txt", false},
      {"link into the platform's own files", c / "reg", root() / "registry", u"C:\\reg\\HKEY_USERS.reg", false},
      {"dangling link to a file outside", c / "new.txt", outside / "new.txt", u"C:\\new.txt", false},
      {"link to a link outside", c / "hop", "out", u"C:\\hop\\file.txt", false},
      {"links in a circle", c / "round", "round", u"C:\\round\\file.txt", false},
      {"link to another drive of the machine", c / "d", root() / "D" / "data", u"C:\\d\\file.txt", true},
      {"relative link within the drive", c / "win", "Windows", u"C:\\win\\file.txt", true},
  };
  for (const auto& link : cases) fs::create_symlink(link.target, link.link);
  for (const auto& link : cases) {
    SCOPED_TRACE(link.what);
    DWORD error = 0;
    const auto host = plat::HostPathOf(link.path, &error);
    EXPECT_EQ(host.has_value(), link.allowed);
    if (!link.allowed) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    const std::u16string path(link.path);
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, link.allowed);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  // An empty outside folder confirms that even the dangling link to a file outside created
  // nothing.
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing was made outside the machine root";
  fs::remove_all(outside);
}

// Folding goes beyond ASCII. CompareNoCase orders "apple" first although 'a' (0x61) is above 'B'
// (0x42) as code units, and HashNoCase gives case variants equal hashes.
TEST(CaseFold, UnicodeLettersCompareWithoutCase) {
  EXPECT_TRUE(plat::EqualsNoCase(u"Ärger.TXT", u"ärger.txt"));
  EXPECT_TRUE(plat::EqualsNoCase(u"ΣΊΣΥΦΟΣ", u"σίσυφοσ"));
  EXPECT_FALSE(plat::EqualsNoCase(u"a", u"ab"));
  EXPECT_LT(plat::CompareNoCase(u"apple", u"BANANA"), 0);
  EXPECT_EQ(plat::HashNoCase{}(u"Key"), plat::HashNoCase{}(u"KEY"));
}

// The round trip includes a character outside the BMP, carried as a surrogate pair. A lone
// surrogate and ill-formed UTF-8 are replaced rather than rejected, while IsValidUtf8 refuses the
// sequence.
TEST(Utf, RoundTripAndIllFormedInput) {
  const std::u16string text = u"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(plat::Utf8ToUtf16(plat::Utf16ToUtf8(text)), text);
  EXPECT_EQ(plat::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(plat::Utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");  // bad lead, stray continuation
  EXPECT_FALSE(plat::IsValidUtf8("\xED\xA0\x80"));
}

}  // namespace
