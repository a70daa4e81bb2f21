/*
 * Checks how CreateFileW, reached through the fixture's Open, handles creation dispositions,
 * refused requests, folders, sharing among open handles, the read-only attribute, delete-on-close,
 * name case and long paths. Files are put in place and read back through their host paths, so each
 * expectation compares a Win32 result with what is actually on disk. Handles are ScopedHandles
 * that close at the end of their scope. Several tests depend on that order: content is read after
 * a block ends, and sharing or delete-on-close effects are checked after reset.
 */
#include <functional>

#include "files/file_fixture.h"

namespace {

using filetest::FileTest;
using filetest::Text;

// Shared path for every test here. Tests that do not Put the file first make C:\Data with
// MakeFolder.
constexpr std::u16string_view kCreatedFile = u"C:\\Data\\file.txt";

TEST_F(FileTest, DispositionsOpenCreateOrTruncateWithTheirLastErrors) {
  // One row per disposition and prior state. Content "" means an empty file exists, created or
  // truncated. Content "old" means the earlier file was left untouched.
  const struct {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
    const char* contentAfter;  // null: no file
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  // Only the folder is made once. Each row decides for itself whether the file exists.
  MakeFolder(u"C:\\Data");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " on a file" : " on nothing"));
    // Removes the file left by the previous row, so a row with exists false really starts with
    // nothing. On a missing path this just returns false.
    std::filesystem::remove(Host(kCreatedFile));
    // Three known bytes, so truncation can be told apart from preservation afterward.
    if (c.exists) Put(kCreatedFile, "old");
    // Nonzero sentinel. Rows expecting ERROR_SUCCESS then prove the call set the last error
    // itself; for example, CREATE_NEW on nothing must turn 12345 into 0.
    SetLastError(12345);
    {
      // The block closes the handle before Content reads the host file, so the read sees whatever
      // the open created or truncated.
      const auto handle = Open(kCreatedFile, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
      EXPECT_EQ(handle.get() != INVALID_HANDLE_VALUE, c.opens);
      EXPECT_EQ(GetLastError(), c.lastError);
    }
    // A null contentAfter expects no file at all; OPEN_EXISTING on nothing must give nullopt, not
    // an empty string.
    EXPECT_EQ(Content(kCreatedFile), c.contentAfter ? std::optional<std::string>(c.contentAfter) : std::nullopt);
  }
}

TEST_F(FileTest, CreateFileRefusesBadRequests) {
  // The target exists for every row, so the rows on C:\Data\file.txt are refused for the request
  // itself, not for a missing file.
  Put(kCreatedFile);
  // Every row must fail, leaving the named last error.
  const struct {
    const char* what;
    std::u16string_view path;
    DWORD access;
    DWORD disposition;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"unknown disposition", kCreatedFile, GENERIC_READ, 0, 0, ERROR_INVALID_PARAMETER},
      {"disposition past the last", kCreatedFile, GENERIC_READ, TRUNCATE_EXISTING + 1, 0, ERROR_INVALID_PARAMETER},
      {"truncation without write access", kCreatedFile, GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
      {"asynchronous handle", kCreatedFile, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, ERROR_NOT_SUPPORTED},
      {"missing folder", u"C:\\Nowhere\\file.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {"new file in a missing folder", u"C:\\Nowhere\\file.txt", GENERIC_WRITE, CREATE_NEW, 0, ERROR_PATH_NOT_FOUND},
      {"file used as a folder", u"C:\\Data\\file.txt\\x", GENERIC_READ, OPEN_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
      {"folder without backup semantics", u"C:\\Data", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {"folder to be replaced", u"C:\\Data", GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS,
       ERROR_ACCESS_DENIED},
      {"bad character", u"C:\\Data\\a|b", GENERIC_READ, OPEN_EXISTING, 0, ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No other handle is open, so share mode 0 plays no part in these refusals.
    const auto handle = Open(c.path, c.access, 0, c.disposition, c.flags);
    EXPECT_EQ(handle.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(FileTest, FolderOpensWithBackupSemanticsAndHoldsNoData) {
  MakeFolder(u"C:\\Data");
  // Spelt in different case from MakeFolder. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder
  // open, as the "folder without backup semantics" row above shows.
  const auto folder = Open(u"c:\\DATA", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(folder.get(), INVALID_HANDLE_VALUE);
  // A folder handle still reports the disk type.
  EXPECT_EQ(GetFileType(folder.get()), FILE_TYPE_DISK);
  char byte = 0;
  DWORD read = 0;
  // Reading from a folder fails outright with ERROR_INVALID_FUNCTION, instead of returning zero
  // bytes.
  EXPECT_FALSE(ReadFile(folder.get(), &byte, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

TEST_F(FileTest, SharingModesHoldAmongOpenHandles) {
  // The second open succeeds only when each handle's share mode covers the data access of the
  // other. Append counts as writing (row 9), and FILE_READ_ATTRIBUTES alone is not data access, so
  // it conflicts with nothing even at share 0.
  const struct {
    DWORD firstAccess;
    DWORD firstShare;
    DWORD secondAccess;
    DWORD secondShare;
    bool secondOpens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},  // first does not share writing
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // second does not share writing
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, false},  // deletion not shared
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, FILE_SHARE_READ, true},
      {FILE_APPEND_DATA, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {FILE_APPEND_DATA, FILE_SHARE_READ, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {FILE_READ_ATTRIBUTES, 0, GENERIC_WRITE, 0, true},  // no data access: no conflict
      {GENERIC_WRITE, 0, FILE_READ_ATTRIBUTES, 0, true},
  };
  Put(kCreatedFile);
  for (const auto& c : cases) {
    // Printed in hex because access and share values are bit masks.
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess
                                    << "/" << c.secondShare);
    // Both handles are loop locals, so they close at the end of each iteration and every row
    // starts with none open.
    const auto first = Open(kCreatedFile, c.firstAccess, c.firstShare);
    ASSERT_NE(first.get(), INVALID_HANDLE_VALUE);
    const auto second = Open(kCreatedFile, c.secondAccess, c.secondShare);
    EXPECT_EQ(second.get() != INVALID_HANDLE_VALUE, c.secondOpens);
    if (!c.secondOpens) {
      // Only refused rows check the error, and every refusal must be a sharing violation.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
  }
  // Once the handles are closed nothing is left of their sharing.
  EXPECT_NE(Open(kCreatedFile, GENERIC_WRITE).get(), INVALID_HANDLE_VALUE);
}

TEST_F(FileTest, ReadOnlyFileRefusesWritersDeletionAndReplacement) {
  Put(kCreatedFile, "keep");
  Put(u"C:\\Data\\other.txt", "other");
  // Setting read-only is expected to clear the owner write bit of the host file, which the next
  // check reads back.
  ASSERT_TRUE(SetFileAttributesW(kCreatedFile.data(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(std::filesystem::status(Host(kCreatedFile)).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
  // Archive is reported alongside read-only, so the value read back is more than what was set.
  EXPECT_EQ(GetFileAttributesW(kCreatedFile.data()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);

  // Each attempt returns TRUE on success. Open results are turned into a BOOL, and the temporary
  // handle closes inside the lambda.
  const struct {
    const char* what;
    std::function<BOOL()> attempt;
  } refused[] = {
      {"open for writing", [&] { return Open(kCreatedFile, GENERIC_WRITE).get() != INVALID_HANDLE_VALUE; }},
      {"open for appending", [&] { return Open(kCreatedFile, FILE_APPEND_DATA).get() != INVALID_HANDLE_VALUE; }},
      {"open for deletion", [&] { return Open(kCreatedFile, DELETE).get() != INVALID_HANDLE_VALUE; }},
      {"replace", [&] { return Open(kCreatedFile, GENERIC_READ, 0, CREATE_ALWAYS).get() != INVALID_HANDLE_VALUE; }},
      {"delete", [&] { return DeleteFileW(kCreatedFile.data()); }},
      {"rename over", [&] { return MoveFileExW(u"C:\\Data\\other.txt", kCreatedFile.data(), MOVEFILE_REPLACE_EXISTING); }},
      {"copy over", [&] { return CopyFileW(u"C:\\Data\\other.txt", kCreatedFile.data(), FALSE); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    // Each attempt must be refused with access denied, including CREATE_ALWAYS with read-only
    // access and renaming or copying another file over it.
    EXPECT_FALSE(c.attempt());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // After every refusal the data is intact and reading is still allowed.
  EXPECT_EQ(Content(kCreatedFile), "keep");
  EXPECT_NE(Open(kCreatedFile, GENERIC_READ).get(), INVALID_HANDLE_VALUE);

  // FILE_ATTRIBUTE_NORMAL clears read-only but archive remains, and only after that may the file
  // be deleted.
  ASSERT_TRUE(SetFileAttributesW(kCreatedFile.data(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(kCreatedFile.data()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(DeleteFileW(kCreatedFile.data()));
}

TEST_F(FileTest, NewFileWithReadOnlyAttributeIsWritableThroughItsHandleOnly) {
  MakeFolder(u"C:\\Data");
  {
    // The fifth Open argument goes to CreateFileW as flags and attributes, so this creates a
    // read-only file through a handle that has write access.
    const auto handle = Open(kCreatedFile, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(handle.get(), INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // The creating handle may write despite the new attribute.
    EXPECT_TRUE(WriteFile(handle.get(), "abc", 3, &written, nullptr));
  }
  // Checked after the block has closed the handle.
  EXPECT_EQ(Content(kCreatedFile), "abc");
  EXPECT_NE(GetFileAttributesW(kCreatedFile.data()) & FILE_ATTRIBUTE_READONLY, 0u);
  // A later open for writing is refused, since the attribute now applies.
  EXPECT_EQ(Open(kCreatedFile, GENERIC_WRITE).get(), INVALID_HANDLE_VALUE);
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFileWhenItsHandleCloses) {
  MakeFolder(u"C:\\Data");
  // The creating handle shares read and delete, so other openers must share delete with it in
  // turn.
  auto handle = Open(kCreatedFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(handle.get(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Exists(kCreatedFile));
  // Others must share deletion with it.
  EXPECT_EQ(Open(kCreatedFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // The same open that adds FILE_SHARE_DELETE succeeds. Its temporary handle closes at once, so
  // only the first handle is left for reset.
  EXPECT_NE(Open(kCreatedFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE).get(),
            INVALID_HANDLE_VALUE);
  // Closing the last handle removes the file.
  handle.reset();
  EXPECT_FALSE(Exists(kCreatedFile));
}

TEST_F(FileTest, DeleteOnCloseFollowsARenameAndSparesTheNewHolderOfTheOldName) {
  MakeFolder(u"C:\\Data");
  auto handle = Open(kCreatedFile, GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(handle.get(), INVALID_HANDLE_VALUE);
  // Allowed because the handle shares delete. The pending deletion follows the file to moved.txt.
  ASSERT_TRUE(MoveFileW(kCreatedFile.data(), u"C:\\Data\\moved.txt"));
  // A different file now holds the original name.
  Put(kCreatedFile, "new");
  // Closing deletes moved.txt, the file the handle refers to, and leaves the new file at the old
  // name alone.
  handle.reset();
  EXPECT_EQ(Content(kCreatedFile), "new");
  EXPECT_FALSE(Exists(u"C:\\Data\\moved.txt"));
}

TEST_F(FileTest, NameSpeltInAnotherCaseFindsTheSameFile) {
  Put(u"C:\\Data\\Report.TXT", "one");
  {
    // CREATE_ALWAYS on another spelling truncates the existing Report.TXT and reports
    // ERROR_ALREADY_EXISTS, instead of making a second file.
    const auto handle = Open(u"c:\\DATA\\report.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(handle.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    DWORD written = 0;
    WriteFile(handle.get(), "two", 3, &written, nullptr);
  }
  // The original spelling holds the new content.
  EXPECT_EQ(Content(u"C:\\Data\\Report.TXT"), "two");
  // Exactly one entry in the host folder shows that no lowercase twin was created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host(u"C:\\Data")), {}), 1);
}

TEST_F(FileTest, LongPathsNeedTheLongPathPrefix) {
  // Adds 41-character segments (a backslash and 40 x) until the path reaches 300. From 7
  // characters, seven segments give 294 and the eighth gives 335.
  std::u16string folder = u"C:\\Deep";
  while (folder.size() < 300) folder += u"\\" + std::u16string(40, u'x');
  const std::u16string prefixed = u"\\\\?\\" + folder;
  const std::u16string file = prefixed + u"\\f.txt";

  // Even the first 255 characters, without the prefix, are refused as too long for a folder.
  EXPECT_FALSE(CreateDirectoryW(folder.substr(0, 255).c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  // The folders are made on the host directly, so only the Win32 path limit is under test.
  std::filesystem::create_directories(Host(prefixed));
  // Without the prefix the open fails with ERROR_PATH_NOT_FOUND, even though every folder exists.
  EXPECT_EQ(Open(folder + u"\\f.txt", GENERIC_WRITE, 0, CREATE_NEW).get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // Text renders the path for the failure message.
  EXPECT_NE(Open(file, GENERIC_WRITE, 0, CREATE_NEW).get(), INVALID_HANDLE_VALUE) << Text(file);
  // A new file reports only the archive attribute.
  EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace
