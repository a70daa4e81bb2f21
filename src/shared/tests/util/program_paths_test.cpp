#include "shared/util/program_folder_list.h"
#include "shared/util/ptx_util.h"

#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A fresh machine has the standard folders; a test removes those it wants missing.
class ProgramPaths : public ptxtest::MachineTest {
 protected:
  static void RemoveFolder(std::u16string_view folder) {
    std::filesystem::remove_all(plat::HostPathOf(folder).value());
  }
};

// Only a known token at the very start expands, even with nothing after it. %SYSTEMROOT%, a token
// mid-path, an unclosed token and an empty path are left unchanged and reported false.
TEST_F(ProgramPaths, LeadingTokenIsReplacedByItsFolderInAnyLetterCase) {
  const struct {
    std::u16string path;
    bool expanded;
    std::u16string result;
  } cases[] = {
      {u"%programdata%\\Halvex\\PTX\\ptx.dat", true, u"C:\\ProgramData\\Halvex\\PTX\\ptx.dat"},
      {u"%CommonProgramFiles%\\x.dll", true, u"C:\\Program Files\\Common Files\\x.dll"},
      {u"%COMMONPROGRAMFILES(X86)%\\x.dll", true, u"C:\\Program Files (x86)\\Common Files\\x.dll"},
      {u"%PROGRAMFILES%\\Halvex\\a.exe", true, u"C:\\Program Files\\Halvex\\a.exe"},
      {u"%ProgramFiles(x86)%\\Halvex\\a.exe", true, u"C:\\Program Files (x86)\\Halvex\\a.exe"},
      {u"%WINDIR%\\System32\\svchost.exe", true, u"C:\\Windows\\System32\\svchost.exe"},
      {u"%WINDIR%", true, u"C:\\Windows"},
      {u"%SYSTEMROOT%\\System32\\svchost.exe", false, u"%SYSTEMROOT%\\System32\\svchost.exe"},
      {u"C:\\Tools\\%WINDIR%\\x.exe", false, u"C:\\Tools\\%WINDIR%\\x.exe"},
      {u"%WINDI", false, u"%WINDI"},
      {u"", false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.path));
    std::u16string path = c.path;
    EXPECT_EQ(CPTXUtil::ExpandEnvironmentPath(path), c.expanded);
    EXPECT_EQ(path, c.result);
  }
}

TEST_F(ProgramPaths, FolderThatCannotBeHadLeavesThePathAndIsLogged) {
  ptxtest::LogCapture log;  // the logger wants the folder when it is made
  // Removing the folder makes the lookup fail with 0x80070002, which is logged once at level 4
  // along with the untouched path.
  RemoveFolder(u"C:\\ProgramData");
  std::u16string path = u"%PROGRAMDATA%\\Halvex\\x.dat";
  EXPECT_FALSE(CPTXUtil::ExpandEnvironmentPath(path));
  EXPECT_EQ(path, u"%PROGRAMDATA%\\Halvex\\x.dat");
  const std::vector<ptxtest::LogLine> lines = {
      {4, u"CPTXUtil::ExpandEnvironmentPath",
       "ShGetFolderPath failed with error 0x80070002, path is %PROGRAMDATA%\\Halvex\\x.dat"}};
  EXPECT_EQ(log.Lines(), lines);
}

TEST_F(ProgramPaths, FolderListHoldsTheMakersFoldersThatExist) {
  CProgramFolderList list;
  EXPECT_FALSE(list.Contains(u"C:\\Program Files (x86)\\Halvex\\PTX\\PtxAlert.exe")) << "nothing loaded yet";
  RemoveFolder(u"C:\\Program Files");  // only the 32-bit folders are there
  list.EnsureLoaded();
  // Only existing folders are listed, each ending in a backslash, with common files before the
  // maker's own folder.
  const std::vector<std::u16string> loaded = {u"C:\\Program Files (x86)\\Common Files\\Halvex\\",
                                              u"C:\\Program Files (x86)\\Halvex\\"};
  EXPECT_EQ(list.Folders(), loaded);
  // A folder created after loading is not picked up.
  std::filesystem::create_directories(plat::HostPathOf(u"C:\\Program Files\\Common Files").value());
  list.EnsureLoaded();
  EXPECT_EQ(list.Folders(), loaded) << "a list once filled stays";

  // A path must lie inside a listed folder. The folder named without its trailing backslash does
  // not match, and neither does a sibling folder or anything in the removed 64-bit tree.
  const struct {
    std::u16string path;
    bool contained;
  } cases[] = {
      {u"C:\\Program Files (x86)\\Halvex\\PTX\\PtxAlert.exe", true},
      {u"c:\\program files (X86)\\HALVEX\\ptx\\ptxalert.exe", true},
      {u"\\\\?\\C:\\Program Files (x86)\\Common Files\\Halvex\\Shared\\x.dll", true},
      {u"C:\\Program Files (x86)\\Other Maker\\Halvex.exe", false},
      {u"C:\\Program Files (x86)\\Halvex", false},
      {u"C:\\Program Files\\Halvex\\PTX\\PtxAlert.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(list.Contains(c.path), c.contained) << plat::Utf16ToUtf8(c.path);
}

// With every folder present, the 64-bit tree comes before the 32-bit one, with common files first
// in each.
TEST_F(ProgramPaths, FullFolderListIsInTheFixedOrder) {
  CProgramFolderList list;
  list.EnsureLoaded();
  const std::vector<std::u16string> loaded = {
      u"C:\\Program Files\\Common Files\\Halvex\\", u"C:\\Program Files\\Halvex\\",
      u"C:\\Program Files (x86)\\Common Files\\Halvex\\", u"C:\\Program Files (x86)\\Halvex\\"};
  EXPECT_EQ(list.Folders(), loaded);
}

}  // namespace
