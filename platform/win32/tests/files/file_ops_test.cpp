/*
 * Tests the path-based file operations: error codes for missing files and folders, a library name
 * mapped to its shared library, folder creation and removal, read-only folders, deletion, copying
 * and moving under open handles, case-only renames, and symbolic links. Each test builds its tree
 * through the fixture's host paths, calls the Win32 functions, then checks both the returned value
 * with its last error and what is left on the host disk. Handles are held in blocks or named
 * locals, so a refusal is checked while they are open and a later success after they close.
 */
#include <functional>

#include "files/file_fixture.h"

namespace {

using filetest::FileTest;
using filetest::Text;

TEST_F(FileTest, MissingFileAndMissingFolderGiveTheirOwnCodes) {
  Put(u"C:\\Data\\file.txt");
  // ERROR_FILE_NOT_FOUND when only the last name is missing. ERROR_PATH_NOT_FOUND when a folder on
  // the way is missing or is really a file.
  const struct {
    std::u16string_view path;
    DWORD error;
  } paths[] = {
      {u"C:\\Data\\missing.txt", ERROR_FILE_NOT_FOUND},
      {u"C:\\Missing\\file.txt", ERROR_PATH_NOT_FOUND},
      {u"C:\\Data\\file.txt\\below", ERROR_PATH_NOT_FOUND},
  };
  // Each call is wrapped to return TRUE on success, so one loop can check every call against every
  // path.
  const struct {
    const char* call;
    std::function<BOOL(LPCWSTR)> run;
  } calls[] = {
      {"GetFileAttributesW", [](LPCWSTR p) { return GetFileAttributesW(p) != INVALID_FILE_ATTRIBUTES; }},
      {"CreateFileW", [](LPCWSTR p) { return Open(p, GENERIC_READ).get() != INVALID_HANDLE_VALUE; }},
      {"DeleteFileW", [](LPCWSTR p) { return DeleteFileW(p); }},
      {"RemoveDirectoryW", [](LPCWSTR p) { return RemoveDirectoryW(p); }},
      {"SetFileAttributesW", [](LPCWSTR p) { return SetFileAttributesW(p, FILE_ATTRIBUTE_NORMAL); }},
      {"MoveFileW", [](LPCWSTR p) { return MoveFileW(p, u"C:\\Data\\new.txt"); }},
      {"CopyFileW", [](LPCWSTR p) { return CopyFileW(p, u"C:\\Data\\new.txt", FALSE); }},
  };
  // 7 calls times 3 paths give 21 checks, each labelled with the call and the path.
  for (const auto& call : calls) {
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(call.call) + " " + Text(path.path));
      // Copied into a string to get a terminated pointer for the call.
      const std::u16string text(path.path);
      EXPECT_FALSE(call.run(text.c_str()));
      EXPECT_EQ(GetLastError(), path.error);
    }
  }
}

// A library's home name stands for its shared library, as the loader takes it; a file
// really named so is answered for itself, and other names are not mapped.
TEST_F(FileTest, TheAttributesOfALibrarysHomeNameAreThoseOfItsSharedLibrary) {
  // Put writes its default "data", the four bytes the size check below expects.
  Put(u"C:\\Libs\\Bus.so");
  Put(u"C:\\Libs\\Real.dll");
  MakeFolder(u"C:\\Libs\\Folder.so");
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Asked for Bus.dll, the call answers for Bus.so.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Libs\\Bus.dll"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  // The case of name and extension does not matter.
  EXPECT_TRUE(GetFileAttributesExW(u"C:\\Libs\\bus.DLL", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 4u);
  EXPECT_NE(GetFileAttributesW(u"C:\\Libs\\Real.dll"), INVALID_FILE_ATTRIBUTES);
  // A folder named with .so does not count, and neither does another extension or a name with no
  // .so beside it.
  for (const char16_t* missing : {u"C:\\Libs\\Folder.dll", u"C:\\Libs\\Bus.exe", u"C:\\Libs\\Other.dll"}) {
    SCOPED_TRACE(Text(missing));
    EXPECT_EQ(GetFileAttributesW(missing), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

TEST_F(FileTest, FoldersAreCreatedOnceAndRemovedOnlyWhenEmpty) {
  EXPECT_TRUE(CreateDirectoryW(u"C:\\Top", nullptr));
  // A folder made by the call reports only the directory attribute, even when looked up in other
  // case.
  EXPECT_EQ(GetFileAttributesW(u"c:\\top"), FILE_ATTRIBUTE_DIRECTORY);
  Put(u"C:\\Top\\file.txt");
  // Creating over a file reports ERROR_ALREADY_EXISTS, the same as creating an existing folder.
  const struct {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } refused[] = {
      {"create again", [] { return CreateDirectoryW(u"C:\\TOP", nullptr); }, ERROR_ALREADY_EXISTS},
      {"create over a file", [] { return CreateDirectoryW(u"C:\\Top\\file.txt", nullptr); }, ERROR_ALREADY_EXISTS},
      {"create below a missing folder", [] { return CreateDirectoryW(u"C:\\Top\\No\\Sub", nullptr); },
       ERROR_PATH_NOT_FOUND},
      {"remove with content", [] { return RemoveDirectoryW(u"C:\\Top"); }, ERROR_DIR_NOT_EMPTY},
      {"remove a file", [] { return RemoveDirectoryW(u"C:\\Top\\file.txt"); }, ERROR_DIRECTORY},
      {"delete a folder as a file", [] { return DeleteFileW(u"C:\\Top"); }, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Deletion is case-insensitive as well, and only once the folder is empty can it be removed.
  EXPECT_TRUE(DeleteFileW(u"C:\\Top\\FILE.TXT"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Top"));
  EXPECT_FALSE(Exists(u"C:\\Top"));
}

TEST_F(FileTest, FolderInUseIsNotRemoved) {
  MakeFolder(u"C:\\Work\\Open");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
  // The current folder, even spelt through ".." and in other case, cannot be removed.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Work\\..\\work"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  {
    // This handle shares only reading, so removal is refused until the block closes it.
    const auto handle =
        Open(u"C:\\Work\\Open", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Work\\Open"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Work\\Open"));
}

// A read-only folder is only a mark: files are still created and deleted in it by anyone
// who may write there (the host folder keeps its write bits, so an ordinary user may too),
// and only its removal is refused. The mark is read back from the folder every time.
TEST_F(FileTest, ReadOnlyFolderIsAMarkThatOnlyRefusesItsRemoval) {
  Put(u"C:\\Box\\old.txt");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Box", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"c:\\box"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  const auto permissions = std::filesystem::status(Host(u"C:\\Box")).permissions();
  EXPECT_NE(permissions & std::filesystem::perms::owner_write, std::filesystem::perms::none);

  EXPECT_NE(Open(u"C:\\Box\\new.txt", GENERIC_WRITE, 0, CREATE_NEW).get(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileW(u"C:\\Box\\old.txt"));
  EXPECT_TRUE(DeleteFileW(u"C:\\Box\\new.txt"));
  // The mark refuses removal even though the folder is now empty.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Box"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_NE(GetFileAttributesW(u"C:\\Box") & FILE_ATTRIBUTE_READONLY, 0u);

  // Marked and kept from writing by the host as well: clearing the attribute undoes both.
  std::filesystem::permissions(Host(u"C:\\Box"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  // The mark is set again on a folder whose host write bit is already gone. The next call must
  // then clear both, and the successful removal shows it did.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Box", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Box", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Box"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Box"));
}

TEST_F(FileTest, OpenFileIsDeletedOnlyWhenItsHandlesShareDeletion) {
  constexpr std::u16string_view kFile = u"C:\\Data\\busy.txt";
  Put(kFile);
  {
    // A reader that does not share delete blocks deletion.
    const auto handle = Open(kFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_FALSE(DeleteFileW(kFile.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  // This handle shares delete and stays open to the end, yet DeleteFileW succeeds and the name is
  // gone from the host at once.
  const auto handle = Open(kFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  EXPECT_TRUE(DeleteFileW(kFile.data()));
  EXPECT_FALSE(Exists(kFile));
}

TEST_F(FileTest, CopyKeepsDataReadOnlyAttributeAndWriteTime) {
  Put(u"C:\\Data\\source.txt", "payload");
  {
    const auto source = Open(u"C:\\Data\\source.txt", GENERIC_WRITE);
    const FILETIME written{0x11111110, 0x01D00000};
    ASSERT_TRUE(SetFileTime(source.get(), nullptr, nullptr, &written));
  }
  // Read-only is set after the time, so the source could still be opened for writing.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Data\\source.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CopyFileW(u"C:\\Data\\source.txt", u"C:\\Data\\copy.txt", TRUE));
  EXPECT_EQ(Content(u"C:\\Data\\copy.txt"), "payload");
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\Data\\copy.txt", GetFileExInfoStandard, &data));
  // The copy carries the read-only mark along with archive.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, 0x11111110u);

  Put(u"C:\\Data\\target.txt", "old");
  // TRUE refuses an existing target. FALSE, on the next line, overwrites it.
  EXPECT_FALSE(CopyFileW(u"C:\\Data\\source.txt", u"C:\\Data\\target.txt", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_TRUE(CopyFileW(u"C:\\Data\\source.txt", u"C:\\Data\\target.txt", FALSE));
  EXPECT_EQ(Content(u"C:\\Data\\target.txt"), "payload");
  // Copying a folder is refused with access denied.
  EXPECT_FALSE(CopyFileW(u"C:\\Data", u"C:\\Data2", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FileTest, CopyRespectsTheSharingOfOpenHandles) {
  Put(u"C:\\Data\\source.txt", "payload");
  Put(u"C:\\Data\\target.txt", "old");
  {
    // Share mode 0 on the source blocks the copy's own read of it.
    const auto locked = Open(u"C:\\Data\\source.txt", GENERIC_READ, 0);
    EXPECT_FALSE(CopyFileW(u"C:\\Data\\source.txt", u"C:\\Data\\target.txt", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  const auto reading = Open(u"C:\\Data\\target.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  // An open target blocks overwriting, even when its handle shares read and write.
  EXPECT_FALSE(CopyFileW(u"C:\\Data\\source.txt", u"C:\\Data\\target.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Another case of the same name counts as copying onto itself and fails; the source content
  // survives.
  EXPECT_FALSE(CopyFileW(u"C:\\Data\\source.txt", u"C:\\Data\\SOURCE.txt", FALSE));  // onto itself
  EXPECT_EQ(Content(u"C:\\Data\\source.txt"), "payload");
}

TEST_F(FileTest, MoveFileExReplaceRules) {
  const struct {
    const char* what;
    bool targetExists;
    bool targetIsFolder;
    DWORD flags;
    bool moves;
    DWORD error;
  } cases[] = {
      {"to a free name", false, false, 0, true, ERROR_SUCCESS},
      {"over a file", true, false, 0, false, ERROR_ALREADY_EXISTS},
      {"over a file, replacing", true, false, MOVEFILE_REPLACE_EXISTING, true, ERROR_SUCCESS},
      {"over a folder", true, true, MOVEFILE_REPLACE_EXISTING, false, ERROR_ACCESS_DENIED},
      {"with write-through", true, false, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, true, ERROR_SUCCESS},
      {"at the next start", false, false, MOVEFILE_DELAY_UNTIL_REBOOT, false, ERROR_NOT_SUPPORTED},
  };
  constexpr std::u16string_view kSource = u"C:\\Data\\from.txt";
  constexpr std::u16string_view kTarget = u"C:\\Other\\to.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a fresh C:\Other and a rewritten source, so a move made by one row
    // cannot affect the next.
    std::filesystem::remove_all(Host(u"C:\\Other"));
    Put(kSource, "moved");
    MakeFolder(u"C:\\Other");
    // A folder target is checked before targetExists, so the folder row gets a folder.
    if (c.targetIsFolder)
      MakeFolder(kTarget);
    else if (c.targetExists)
      Put(kTarget, "old");
    EXPECT_EQ(MoveFileExW(kSource.data(), kTarget.data(), c.flags), c.moves ? TRUE : FALSE);
    if (!c.moves) {
      // The error is checked only for rows that must fail.
      EXPECT_EQ(GetLastError(), c.error);
    }
    // A successful move leaves no source behind, and a failed one leaves the source in place.
    EXPECT_EQ(Exists(kSource), !c.moves);
    if (c.moves) {
      EXPECT_EQ(Content(kTarget), "moved");
    }
  }
}

TEST_F(FileTest, MoveRespectsOpenHandlesOnSourceAndTarget) {
  Put(u"C:\\Data\\a.txt", "a");
  Put(u"C:\\Data\\b.txt", "b");
  {
    // The source shares only read, so renaming it is refused with a sharing violation.
    const auto source = Open(u"C:\\Data\\a.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(MoveFileW(u"C:\\Data\\a.txt", u"C:\\Data\\c.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  {
    // A target opened with delete sharing still cannot be replaced, and the error is access
    // denied, not a sharing violation.
    const auto target = Open(u"C:\\Data\\b.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_FALSE(MoveFileExW(u"C:\\Data\\a.txt", u"C:\\Data\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // An open source that shares delete does not stop the move.
  const auto shared = Open(u"C:\\Data\\a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  EXPECT_TRUE(MoveFileExW(u"C:\\Data\\a.txt", u"C:\\Data\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Content(u"C:\\Data\\b.txt"), "a");
}

TEST_F(FileTest, RenameThatOnlyChangesCaseTakesTheNewSpelling) {
  Put(u"C:\\Data\\report.txt", "r");
  // The folder is spelt differently too, but only the file name's new spelling is kept.
  ASSERT_TRUE(MoveFileW(u"C:\\Data\\report.txt", u"C:\\DATA\\Report.TXT"));
  const auto names = std::filesystem::directory_iterator(Host(u"C:\\Data"));
  ASSERT_NE(names, std::filesystem::directory_iterator());
  // The host file now carries the new spelling.
  EXPECT_EQ(names->path().filename(), "Report.TXT");
  // Only one entry remains, so the rename did not leave a copy under the old case.
  EXPECT_EQ(std::next(std::filesystem::directory_iterator(Host(u"C:\\Data"))), std::filesystem::directory_iterator());
}

TEST_F(FileTest, FoldersMoveAcrossTheTree) {
  Put(u"C:\\Data\\Sub\\file.txt", "f");
  MakeFolder(u"C:\\Other");
  // The folder's content moves with it.
  ASSERT_TRUE(MoveFileW(u"C:\\Data\\Sub", u"C:\\Other\\Moved"));
  EXPECT_EQ(Content(u"C:\\Other\\Moved\\file.txt"), "f");
  // A missing destination folder gives ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(MoveFileW(u"C:\\Other\\Moved", u"C:\\Missing\\Moved"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace

// A symbolic link is a reparse point at home: searches and attribute reads mark it, and
// removing it leaves what it leads to alone.
TEST_F(FileTest, LinksAreReportedAsReparsePointsAndRemovedThemselves) {
  Put(u"C:\\Target\\kept.txt");
  MakeFolder(u"C:\\Links");
  // Links are made on the host with std::filesystem, so only how the Win32 calls report them is
  // under test.
  std::filesystem::create_directory_symlink(Host(u"C:\\Target"), Host(u"C:\\Links\\folder"));
  std::filesystem::create_symlink(Host(u"C:\\Target\\kept.txt"), Host(u"C:\\Links\\file"));
  const struct {
    std::u16string_view path;
    DWORD attributes;
  } cases[] = {
      {u"C:\\Links\\folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {u"C:\\Links\\file", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
      {u"C:\\Target", FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.path));
    const std::u16string path(c.path);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), c.attributes);
    WIN32_FIND_DATAW data{};
    const HANDLE search = FindFirstFileW(path.c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // Searching by the link's own name returns the same attributes as reading them.
    EXPECT_EQ(data.dwFileAttributes, c.attributes);
    FindClose(search);
  }
  // Each link is removed by the call matching its kind, and the target file still reads "data".
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Links\\folder"));
  EXPECT_TRUE(DeleteFileW(u"C:\\Links\\file"));
  EXPECT_FALSE(std::filesystem::is_symlink(Host(u"C:\\Links\\folder")));
  EXPECT_FALSE(std::filesystem::is_symlink(Host(u"C:\\Links\\file")));
  EXPECT_EQ(Content(u"C:\\Target\\kept.txt"), "data");
}

// A link that cannot be followed (its target is missing, or lies off the machine) is still
// a name in its folder: it reads as a reparse point and is renamed itself, its target left
// alone.
TEST_F(FileTest, ALinkThatCannotBeFollowedIsSeenAndRenamedItself) {
  MakeFolder(u"C:\\Links");
  // Builds a host path beside root(), named after it with "-outside.txt", as a target the machine
  // cannot reach.
  const auto outside = root().parent_path() / (root().filename().string() + "-outside.txt");
  std::ofstream(outside) << "outside";
  // The target lies in a folder that does not exist.
  std::filesystem::create_symlink(Host(u"C:\\Nowhere") / "missing.txt", Host(u"C:\\Links\\dangling"));
  std::filesystem::create_symlink(outside, Host(u"C:\\Links\\away"));
  for (const std::u16string name : {u"dangling", u"away"}) {
    SCOPED_TRACE(Text(name));
    const std::u16string link = u"C:\\Links\\" + name;
    const std::u16string moved = link + u".moved";
    EXPECT_EQ(GetFileAttributesW(link.c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT));
    // A plain rename, with no flags. The last error is printed if it fails.
    ASSERT_TRUE(MoveFileExW(link.c_str(), moved.c_str(), 0)) << GetLastError();
    // symlink_status does not follow the link, so this confirms the new name is still the link
    // itself.
    EXPECT_TRUE(
        std::filesystem::is_symlink(std::filesystem::symlink_status(Host(u"C:\\Links") / Text(name + u".moved"))));
    // The old name is gone.
    EXPECT_EQ(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  std::ifstream in(outside);
  // The outside file was not touched by the rename.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  // Removed by hand, because it lies beside root() rather than under it.
  std::filesystem::remove(outside);
}
