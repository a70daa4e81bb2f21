/*
 * Tests the file-system helpers on a simulated Windows machine whose drives map to host folders.
 * The fixture's Host turns a Windows path into its host path, so results can be checked with
 * std::filesystem. The cases cover type checks, building and deleting folder trees, deleting by
 * pattern, reading and splitting module file names, and the current directory. They include null,
 * empty, relative and long-path input.
 */
#include "shared/os/file_system.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class FileSystemTest : public ptxtest::MachineTest {
 protected:
  // value() throws if the path maps to no host path.
  static fs::path Host(std::u16string_view path) { return plat::HostPathOf(path).value(); }
  // Creates the missing parent folders first, then a one-byte file.
  static void Put(std::u16string_view path) {
    fs::create_directories(Host(path).parent_path());
    std::ofstream(Host(path)) << "x";
  }
  static bool Exists(std::u16string_view path) { return fs::exists(Host(path)); }
  static void MakeReadOnly(std::u16string_view path) {
    const std::u16string text(path);
    // Goes through the Windows API so the attribute is set where the code under test reads it.
    ASSERT_TRUE(SetFileAttributesW(text.c_str(), FILE_ATTRIBUTE_READONLY));
  }
};

std::string PathUtf8(std::u16string_view text) { return plat::Utf16ToUtf8(text); }

TEST_F(FileSystemTest, FileAndFolderTests) {
  Put(u"C:\\Data\\file.txt");
  const struct {
    const WCHAR* path;
    bool directory;
    bool file;
  } cases[] = {
      {nullptr, false, false},
      {u"", false, false},
      {u"C:\\Data", true, false},
      {u"c:\\data\\FILE.txt", false, true},
      {u"C:\\Data\\missing.txt", false, false},
  };
  // Paths match without regard to case, so the lower-case spelling still finds the file.
  // StatFileType answers the same as IsFile.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? PathUtf8(c.path) : "null");
    EXPECT_EQ(Fennrock::IsDirectory(c.path), c.directory);
    EXPECT_EQ(Fennrock::IsFile(c.path), c.file);
    EXPECT_EQ(Fennrock::StatFileType(c.path), c.file);
  }
}

TEST_F(FileSystemTest, CreateDirectoryTreeMakesEveryMissingLevel) {
  // The error starts at 99 so each call is shown to write it, with 0 on success.
  DWORD error = 99;
  EXPECT_TRUE(Fennrock::CreateDirectoryTree(u"C:\\a\\b\\c", &error));
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(fs::is_directory(Host(u"C:\\a\\b\\c")));

  // A tree that already exists, spelled in another case, still succeeds but reports
  // ERROR_ALREADY_EXISTS.
  EXPECT_TRUE(Fennrock::CreateDirectoryTree(u"C:\\A\\B", &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // A trailing separator is accepted, and only the new level d is made.
  EXPECT_TRUE(Fennrock::CreateDirectoryTree(u"C:\\a\\b\\c\\d\\", &error));
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(fs::is_directory(Host(u"C:\\a\\b\\c\\d")));

  for (const WCHAR* missing : {static_cast<const WCHAR*>(nullptr), u""}) {
    EXPECT_FALSE(Fennrock::CreateDirectoryTree(missing, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  Put(u"C:\\a\\file.txt");
  // A file partway along the path stops the walk with ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(Fennrock::CreateDirectoryTree(u"C:\\a\\file.txt\\sub", &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The error pointer may be null.
  EXPECT_FALSE(Fennrock::CreateDirectoryTree(u"C:\\a\\bad|name", nullptr));
}

// Only a bare name is placed under the current folder. A path with a separator but no root goes
// below the root of the current drive, as a rooted path does.
TEST_F(FileSystemTest, CreateDirectoryTreeTakesRelativePathsAsAtHome) {
  fs::create_directories(Host(u"C:\\Work\\Here"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work\\Here"));
  const struct {
    std::u16string_view path;
    std::u16string_view made;
  } cases[] = {
      {u"bare", u"C:\\Work\\Here\\bare"},
      {u"rel\\sub", u"C:\\rel\\sub"},  // below the root of the current drive
      {u"\\rooted\\sub", u"C:\\rooted\\sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PathUtf8(c.path));
    DWORD error = 99;
    const std::u16string path(c.path);
    EXPECT_TRUE(Fennrock::CreateDirectoryTree(path.c_str(), &error));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(fs::is_directory(Host(c.made)));
  }
  // Confirms that rel\sub was not made under the current folder.
  EXPECT_FALSE(fs::exists(Host(u"C:\\Work\\Here\\rel")));
}

TEST_F(FileSystemTest, CreateDirectoryTreeBuildsLongPathsInTheLongForm) {
  std::u16string path = u"\\\\?\\C:\\Long";
  while (path.size() < 320) path += u"\\" + std::u16string(50, u'n');
  DWORD error = 99;
  EXPECT_TRUE(Fennrock::CreateDirectoryTree(path.c_str(), &error));
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(fs::is_directory(Host(path)));
  EXPECT_TRUE(Fennrock::IsDirectory(path.c_str()));

  // The same path without the long form cannot be made.
  const std::u16string plain = path.substr(4) + u"\\more";
  EXPECT_FALSE(Fennrock::CreateDirectoryTree(plain.c_str(), &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(FileSystemTest, DeleteDirectoryTreeRemovesReadOnlyContent) {
  Put(u"C:\\Tree\\a.txt");
  Put(u"C:\\Tree\\Sub\\b.txt");
  Put(u"C:\\Tree\\Sub\\Deeper\\c");
  MakeReadOnly(u"C:\\Tree\\a.txt");
  MakeReadOnly(u"C:\\Tree\\Sub\\Deeper\\c");
  MakeReadOnly(u"C:\\Tree\\Sub\\Deeper");
  // A folder the host keeps its owner from writing in reads as read-only too.
  fs::permissions(Host(u"C:\\Tree\\Sub"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The lower-case path finds the tree, and the read-only files and folders inside are removed
  // with it.
  EXPECT_TRUE(Fennrock::DeleteDirectoryTree(u"c:\\tree"));
  EXPECT_FALSE(Exists(u"C:\\Tree"));

  // The tree is gone by now, so C:\Tree is refused along with null, empty, . and ..
  for (const WCHAR* refused : {static_cast<const WCHAR*>(nullptr), u"", u".", u"..", u"C:\\Tree"})
    EXPECT_FALSE(Fennrock::DeleteDirectoryTree(refused)) << (refused ? PathUtf8(refused) : "null");
}

TEST_F(FileSystemTest, DeleteDirectoryTreeKeepsTheFolderWhenAnEntryStays) {
  Put(u"C:\\Tree\\busy.txt");
  Put(u"C:\\Tree\\free.txt");
  // Opened with read sharing only, so busy.txt cannot be deleted while this handle is open.
  const HANDLE busy =
      CreateFileW(u"C:\\Tree\\busy.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  // One entry that cannot be removed makes the call return false and keeps the folder.
  EXPECT_FALSE(Fennrock::DeleteDirectoryTree(u"C:\\Tree"));
  EXPECT_TRUE(Exists(u"C:\\Tree\\busy.txt"));
  EXPECT_FALSE(Exists(u"C:\\Tree\\free.txt"));  // the walk went on
  CloseHandle(busy);
}

TEST_F(FileSystemTest, DeleteDirectoryContentsDeletesMatchingFiles) {
  Put(u"C:\\Logs\\a.log");
  Put(u"C:\\Logs\\b.LOG");
  Put(u"C:\\Logs\\keep.txt");
  Put(u"C:\\Logs\\Old\\c.log");
  MakeReadOnly(u"C:\\Logs\\b.LOG");
  // The pattern matches without regard to case and removes read-only matches too.
  EXPECT_TRUE(Fennrock::DeleteDirectoryContents(u"C:\\Logs\\*.log", false));
  EXPECT_FALSE(Exists(u"C:\\Logs\\a.log"));
  EXPECT_FALSE(Exists(u"C:\\Logs\\b.LOG"));
  EXPECT_TRUE(Exists(u"C:\\Logs\\keep.txt"));

  // Without recursion sub-folders and their content stay, and the result is still true.
  EXPECT_TRUE(Fennrock::DeleteDirectoryContents(u"C:\\Logs\\*", false));
  EXPECT_FALSE(Exists(u"C:\\Logs\\keep.txt"));
  EXPECT_TRUE(Exists(u"C:\\Logs\\Old\\c.log"));
  // With recursion, sub-folders go as well, but the folder named in the pattern stays.
  EXPECT_TRUE(Fennrock::DeleteDirectoryContents(u"C:\\Logs\\*", true));
  EXPECT_FALSE(Exists(u"C:\\Logs\\Old"));
  EXPECT_TRUE(Exists(u"C:\\Logs"));
}

TEST_F(FileSystemTest, DeleteDirectoryContentsRefusesPatternsWithoutAFolder) {
  Put(u"C:\\Work\\a.log");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
  // A pattern needs a folder part and at least one match. A bare pattern, a folder without a
  // pattern and a pattern matching nothing all fail, and a.log stays.
  for (const WCHAR* refused :
       {static_cast<const WCHAR*>(nullptr), u"", u".", u"..", u"*.log", u"C:\\Work\\", u"C:\\Work\\*.none"})
    EXPECT_FALSE(Fennrock::DeleteDirectoryContents(refused, true)) << (refused ? PathUtf8(refused) : "null");
  EXPECT_TRUE(Exists(u"C:\\Work\\a.log"));
}

TEST_F(FileSystemTest, SplitModulePathWithAndWithoutSeparator) {
  // Registers a module so GetModuleHandleW can find it by its file name.
  plat::RegisterSystemModule(u"C:\\x\\m.dll", {});
  const HMODULE module = GetModuleHandleW(u"m.dll");
  ASSERT_NE(module, nullptr);
  const struct {
    bool keep;
    std::u16string_view folder;
    std::u16string_view file;
  } cases[] = {
      {false, u"C:\\x", u"m.dll"},
      {true, u"C:\\x\\", u"\\m.dll"},
  };
  // With keep true, the separator appears on both halves: the folder ends with it and the file
  // name begins with it.
  for (const auto& c : cases) {
    std::u16string folder;
    std::u16string file;
    ASSERT_TRUE(Fennrock::SplitModulePath(module, folder, c.keep, file));
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(file, c.file);
  }
}

TEST_F(FileSystemTest, ModuleFileNameGrowsPastItsFirstBuffer) {
  // The folder name alone is 300 characters, so the helper must enlarge its first buffer to return
  // the whole path.
  const std::u16string longName = u"C:\\Program Files\\" + std::u16string(300, u'q') + u"\\long.dll";
  plat::RegisterSystemModule(longName, {});
  EXPECT_EQ(Fennrock::GetModuleFileName(GetModuleHandleW(u"long.dll")), longName);
  // A null module stands for the process's own executable, the file /proc/self/exe points to on
  // the host.
  EXPECT_EQ(Fennrock::GetModuleFileName(nullptr), plat::WindowsPathOf(fs::read_symlink("/proc/self/exe")));
  std::u16string folder;
  std::u16string file;
  // A handle that belongs to no module makes the split fail.
  EXPECT_FALSE(Fennrock::SplitModulePath(reinterpret_cast<HMODULE>(0x10), folder, false, file));
}

TEST_F(FileSystemTest, CurrentDirectoryIsTheProcessFolder) {
  fs::create_directories(Host(u"C:\\Work"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
  EXPECT_EQ(Fennrock::GetCurrentDirectory(), u"C:\\Work");
}

}  // namespace
