/*
 * Tests the folder-location calls against the machine that MachineTest provides. These are
 * SHGetKnownFolderPath (through KnownFolder), SHGetFolderPathW by CSIDL, and the
 * GetWindowsDirectoryW family of calls. It also tests the CoTaskMem allocator, including a hook
 * that fails one chosen allocation. Profile paths follow the user_name machine setting; a test
 * that sets none expects the profile at C:\Users\User. A missing folder is only created when a
 * create flag is passed.
 */
#include <ptxtest/machine_test.h>
#include <shlobj.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <filesystem>
#include <string>

namespace {

using KnownFolderTest = ptxtest::MachineTest;

// path is seeded with a non-null value, so an empty result means the call itself wrote null. The
// text is copied before CoTaskMemFree releases the buffer, and hr is optional for callers that
// only want the path.
std::u16string KnownFolder(REFKNOWNFOLDERID id, DWORD flags, HRESULT* hr = nullptr) {
  PWSTR path = reinterpret_cast<PWSTR>(1);
  const HRESULT result = SHGetKnownFolderPath(id, flags, nullptr, &path);
  if (hr != nullptr) *hr = result;
  if (path == nullptr) return {};
  std::u16string text(path);
  CoTaskMemFree(path);
  return text;
}

// The user name is set first because every profile-based expectation embeds it; entries with csidl
// -1 have no CSIDL and are checked through the known-folder call only.
TEST_F(KnownFolderTest, FoldersSitAtTheirWindowsPlaces) {
  plat::SetMachineSetting("user_name", "bob");
  const struct {
    const KNOWNFOLDERID* id;
    int csidl;  // -1: none
    std::u16string_view path;
  } cases[] = {
      {&FOLDERID_Windows, CSIDL_WINDOWS, u"C:\\Windows"},
      {&FOLDERID_System, CSIDL_SYSTEM, u"C:\\Windows\\system32"},
      {&FOLDERID_SystemX86, CSIDL_SYSTEMX86, u"C:\\Windows\\SysWOW64"},
      {&FOLDERID_ProgramData, CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
      {&FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
      {&FOLDERID_ProgramFilesX64, -1, u"C:\\Program Files"},
      {&FOLDERID_ProgramFilesX86, CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
      {&FOLDERID_ProgramFilesCommon, CSIDL_PROGRAM_FILES_COMMON, u"C:\\Program Files\\Common Files"},
      {&FOLDERID_ProgramFilesCommonX64, -1, u"C:\\Program Files\\Common Files"},
      {&FOLDERID_ProgramFilesCommonX86, CSIDL_PROGRAM_FILES_COMMONX86, u"C:\\Program Files (x86)\\Common Files"},
      {&FOLDERID_Profile, CSIDL_PROFILE, u"C:\\Users\\bob"},
      {&FOLDERID_RoamingAppData, CSIDL_APPDATA, u"C:\\Users\\bob\\AppData\\Roaming"},
      {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA, u"C:\\Users\\bob\\AppData\\Local"},
      {&FOLDERID_LocalAppDataLow, -1, u"C:\\Users\\bob\\AppData\\LocalLow"},
      {&FOLDERID_Documents, CSIDL_PERSONAL, u"C:\\Users\\bob\\Documents"},
      {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY, u"C:\\Users\\bob\\Desktop"},
      {&FOLDERID_Public, -1, u"C:\\Users\\Public"},
      {&FOLDERID_PublicDocuments, CSIDL_COMMON_DOCUMENTS, u"C:\\Users\\Public\\Documents"},
      {&FOLDERID_Startup, CSIDL_STARTUP,
       u"C:\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {&FOLDERID_CommonStartup, CSIDL_COMMON_STARTUP, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.path));
    HRESULT hr = E_FAIL;
    EXPECT_EQ(KnownFolder(*c.id, 0, &hr), c.path);  // each exists on a fresh machine
    EXPECT_EQ(hr, S_OK);
    if (c.csidl < 0) continue;
    WCHAR path[MAX_PATH] = {};
    // SHGFP_TYPE_CURRENT asks for the present location, which must equal the known-folder answer
    // for the same folder.
    EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::u16string(path), c.path);
  }
}

// The host folder behind Documents is removed first. A plain lookup then fails with an empty path,
// while KF_FLAG_DONT_VERIFY returns the path without creating the folder.
TEST_F(KnownFolderTest, MissingFolderIsMadeOnlyWhenAskedFor) {
  const auto host = plat::HostPathOf(u"C:\\Users\\User\\Documents").value();
  std::filesystem::remove_all(host);
  HRESULT hr = S_OK;
  EXPECT_EQ(KnownFolder(FOLDERID_Documents, 0, &hr), u"");
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(KnownFolder(FOLDERID_Documents, KF_FLAG_DONT_VERIFY, &hr), u"C:\\Users\\User\\Documents");
  EXPECT_FALSE(std::filesystem::exists(host));
  // The buffer is seeded with 'x' so that the check below proves a failed SHGetFolderPathW clears
  // it.
  WCHAR path[MAX_PATH] = {u'x'};
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, path), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(path[0], u'\0');

  EXPECT_EQ(KnownFolder(FOLDERID_Documents, KF_FLAG_CREATE, &hr), u"C:\\Users\\User\\Documents");
  EXPECT_TRUE(std::filesystem::is_directory(host));
  // host.parent_path() is the whole profile folder; removing it shows that CSIDL_FLAG_CREATE also
  // makes the missing parent, not just Documents.
  std::filesystem::remove_all(host.parent_path());
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(host));
}

// An unknown GUID is refused with E_INVALIDARG even when creation is requested, as are a CSIDL the
// call does not accept and a null output pointer.
TEST_F(KnownFolderTest, UnknownFoldersAreRefused) {
  HRESULT hr = S_OK;
  constexpr GUID kUnknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(KnownFolder(kUnknown, KF_FLAG_CREATE, &hr), u"");
  EXPECT_EQ(hr, E_INVALIDARG);
  WCHAR path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_System, 0, nullptr, nullptr), E_INVALIDARG);
}

// For C:\Windows (10 characters), a buffer of 10 returns 11, the size needed including the
// terminator, and leaves the buffer untouched. A buffer of MAX_PATH returns 10, the length without
// the terminator.
TEST_F(KnownFolderTest, SystemFoldersFollowTheSizeProtocol) {
  const struct {
    UINT (*call)(LPWSTR, UINT);
    std::u16string_view path;
  } cases[] = {
      {GetWindowsDirectoryW, u"C:\\Windows"},
      {GetSystemDirectoryW, u"C:\\Windows\\system32"},
      {GetSystemWow64DirectoryW, u"C:\\Windows\\SysWOW64"},
  };
  for (const auto& c : cases) {
    WCHAR buffer[MAX_PATH] = {u'x'};
    const auto size = static_cast<UINT>(c.path.size());
    EXPECT_EQ(c.call(buffer, size), size + 1);
    EXPECT_EQ(buffer[0], u'x');
    EXPECT_EQ(c.call(buffer, MAX_PATH), size);
    EXPECT_EQ(std::u16string(buffer), c.path);
  }
}

// A zero-byte allocation still returns a block, and growing it keeps the byte written.
// Reallocating to zero frees it and returns null, reallocating null allocates, and freeing null is
// accepted.
TEST(TaskMemory, ReallocationKeepsContentAndSizeZeroFrees) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(0));
  ASSERT_NE(block, nullptr);
  block = static_cast<char*>(CoTaskMemRealloc(block, 4));
  ASSERT_NE(block, nullptr);
  block[3] = 'z';
  block = static_cast<char*>(CoTaskMemRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[3], 'z');
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);
  block = static_cast<char*>(CoTaskMemRealloc(nullptr, 8));
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

// Reallocations count as allocations, so the third call, a reallocation, fails; it leaves first in
// place, which is why first is still freed at the end. Only that one call fails, and passing 0
// switches the hook off.
TEST(TaskMemory, TheNthAllocationFailsOnceWhenATestAsks) {
  plat::FailTaskAllocationAt(3);
  void* first = CoTaskMemAlloc(8);
  void* second = CoTaskMemRealloc(nullptr, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(CoTaskMemRealloc(first, 64), nullptr) << "the third allocation";
  void* fourth = CoTaskMemAlloc(8);
  EXPECT_NE(fourth, nullptr) << "fails once only";
  plat::FailTaskAllocationAt(1);
  plat::FailTaskAllocationAt(0);
  void* fifth = CoTaskMemAlloc(8);
  EXPECT_NE(fifth, nullptr) << "switched off again";
  for (void* block : {first, second, fourth, fifth}) CoTaskMemFree(block);
}

}  // namespace
