// The security descriptors of files and folders: the default until one is set, the
// parts set and read back, the descriptor going with its file, and the host's mode bits
// following what it keeps from other users.
#include "files/file_fixture.h"
#include "security/acl_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using namespace acltest;

// Builds on the file fixture, whose Put and MakeFolder create items and whose Host maps a machine
// path to the host file system for std::filesystem.
class FileSecurity : public filetest::FileTest {
 protected:
  // The file's descriptor as GetFileSecurityW gives the parts asked for; empty on failure.
  static Bytes Descriptor(const char16_t* path, SECURITY_INFORMATION parts) {
    // The first call passes no buffer only to learn the size. Any other outcome, success included,
    // is treated as failure.
    DWORD needed = 0;
    if (GetFileSecurityW(path, parts, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    Bytes bytes(needed);
    if (!GetFileSecurityW(path, parts, bytes.data(), needed, &needed)) return {};
    return bytes;
  }
  // An empty result covers every failure: no descriptor, no DACL present, or a null DACL. A null
  // DACL and an empty DACL therefore look the same here.
  static std::vector<Ace> DaclOf(const char16_t* path) {
    Bytes bytes = Descriptor(path, DACL_SECURITY_INFORMATION);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (bytes.empty() || !GetSecurityDescriptorDacl(bytes.data(), &present, &dacl, &defaulted) || !present ||
        dacl == nullptr)
      return {};
    return Aces(dacl);
  }
  // The absolute descriptor points into acl, which is a by-value parameter and lives until
  // SetFileSecurityW returns. Only the DACL part is written.
  static BOOL SetDacl(const char16_t* path, Bytes acl) {
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, AsAcl(acl), FALSE);
    return SetFileSecurityW(path, DACL_SECURITY_INFORMATION, &descriptor);
  }
};

const Bytes kAdministrators = Sid(5, {32, 544});

TEST_F(FileSecurity, AFileKeepsTheAccessListItWasGivenAndTakesItAlongWhenRenamed) {
  Put(u"C:\\Data\\a.dat");
  MakeFolder(u"C:\\Data\\Sub");
  // The default list grants SYSTEM and Administrators kAll and grants Users kReadAndRun.
  constexpr ACCESS_MASK kAll = 0x1F01FF;
  constexpr ACCESS_MASK kReadAndRun = 0x1200A9;
  EXPECT_EQ(DaclOf(u"C:\\Data\\a.dat"),
            (std::vector<Ace>{Allow(kSystem, kAll), Allow(kAdministrators, kAll), Allow(kUsers, kReadAndRun)}))
      << "the default";
  EXPECT_EQ(DaclOf(u"C:\\Data\\Sub"),
            (std::vector<Ace>{Allow(kSystem, kAll, 3), Allow(kAdministrators, kAll, 3), Allow(kUsers, kReadAndRun, 3)}))
      << "a folder's default is inherited by what it holds";

  // The owner is saved before the DACL is replaced, to show that writing one part leaves the other
  // parts alone.
  const Bytes owner = Descriptor(u"C:\\Data\\a.dat", OWNER_SECURITY_INFORMATION);
  ASSERT_FALSE(owner.empty());
  const std::vector<Ace> given{Deny(kEveryone, FILE_WRITE_DATA), Allow(kStranger, kReadAndRun)};
  ASSERT_TRUE(SetDacl(u"C:\\Data\\a.dat", Acl(given)));
  EXPECT_EQ(DaclOf(u"C:\\Data\\a.dat"), given);
  EXPECT_EQ(Descriptor(u"C:\\Data\\a.dat", OWNER_SECURITY_INFORMATION), owner) << "the parts not set stay";

  // After the move into Sub the file keeps its explicit list rather than taking the folder's
  // inheritable default.
  ASSERT_TRUE(MoveFileExW(u"C:\\Data\\a.dat", u"C:\\Data\\Sub\\b.dat", 0));
  EXPECT_EQ(DaclOf(u"C:\\Data\\Sub\\b.dat"), given);
  // Deleting the file and putting a new one at the same path must not bring back the old list.
  // Three entries is the size of the default.
  ASSERT_TRUE(DeleteFileW(u"C:\\Data\\Sub\\b.dat"));
  Put(u"C:\\Data\\Sub\\b.dat");
  EXPECT_EQ(DaclOf(u"C:\\Data\\Sub\\b.dat").size(), 3u) << "a new file at the same place has the default";
}

// Other host users stand for the machine's other accounts: what the list gives none of
// those accounts, the host file's group and others lose too (bits are never added).
TEST_F(FileSecurity, TheHostModeKeepsFromOtherUsersWhatTheListKeepsFromThem) {
  constexpr ACCESS_MASK kAll = 0x1F01FF;
  constexpr ACCESS_MASK kReadAndRun = 0x1200A9;
  const Bytes authenticated = Sid(5, {11});
  namespace fs = std::filesystem;
  // Each case gives the host mode before, the list to set and the mode expected after. The list
  // only takes bits away. A deny of write data to Everyone turns 0666 into 0644. A list granting
  // everything leaves 0640 as it was.
  const struct {
    const char* what;
    bool folder;
    fs::perms before;
    std::vector<Ace> list;
    fs::perms after;
  } cases[] = {
      {"a folder users may only read", true, fs::perms::all,
       {Allow(kSystem, kAll, 3), Allow(kAdministrators, kAll, 3), Allow(authenticated, kReadAndRun, 3)},
       fs::perms(0755)},
      {"a file only SYSTEM and administrators may use", false, fs::perms(0666),
       {Allow(kSystem, kAll), Allow(kAdministrators, kAll)}, fs::perms(0600)},
      {"a file everyone may read but not write", false, fs::perms(0666),
       {Deny(kEveryone, FILE_WRITE_DATA), Allow(kUsers, kReadAndRun)}, fs::perms(0644)},
      {"a file users have in full", false, fs::perms(0666), {Allow(authenticated, GENERIC_ALL)}, fs::perms(0666)},
      {"nothing is added", false, fs::perms(0640), {Allow(kEveryone, kAll)}, fs::perms(0640)},
  };
  // The item is removed at the end of each case, so the next case starts fresh at the same path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string path = c.folder ? u"C:\\Data\\Folder" : u"C:\\Data\\file.dat";
    if (c.folder) MakeFolder(path); else Put(path);
    // The mode is set first because setting the list can only remove bits from it.
    fs::permissions(Host(path), c.before);
    ASSERT_TRUE(SetDacl(path.c_str(), Acl(c.list)));
    EXPECT_EQ(fs::status(Host(path)).permissions(), c.after);
    fs::remove_all(Host(path));
  }
  // A null list keeps nothing from anybody.
  Put(u"C:\\Data\\open.dat");
  fs::permissions(Host(u"C:\\Data\\open.dat"), fs::perms(0666));
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  // TRUE with a null ACL makes a DACL that is present but null, which is not the same as having no
  // DACL.
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  ASSERT_TRUE(SetFileSecurityW(u"C:\\Data\\open.dat", DACL_SECURITY_INFORMATION, &descriptor));
  EXPECT_EQ(fs::status(Host(u"C:\\Data\\open.dat")).permissions(), fs::perms(0666));
}

TEST_F(FileSecurity, WhatCannotBeReadOrSetFailsWithItsReason) {
  Put(u"C:\\Data\\a.dat");
  DWORD needed = 0;
  BYTE small[8];
  // 8 bytes is too small for this file's descriptor. The call fails but still reports the size it
  // needs.
  EXPECT_FALSE(GetFileSecurityW(u"C:\\Data\\a.dat", DACL_SECURITY_INFORMATION, small, sizeof small, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(needed, sizeof small);
  EXPECT_FALSE(GetFileSecurityW(u"C:\\Data\\none.dat", DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // An empty list, just its 8-byte header, on an absent path fails with file not found.
  EXPECT_FALSE(SetDacl(u"C:\\Data\\none.dat", Acl({})));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  SECURITY_DESCRIPTOR none{};  // of no revision
  // The descriptor is zero-initialised, so its revision field is zero and it is refused.
  EXPECT_FALSE(SetFileSecurityW(u"C:\\Data\\a.dat", DACL_SECURITY_INFORMATION, &none));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  EXPECT_EQ(DaclOf(u"C:\\Data\\a.dat").size(), 3u) << "nothing changed";
  // A null descriptor is reported as an invalid parameter, not as an invalid descriptor.
  EXPECT_FALSE(SetFileSecurityW(u"C:\\Data\\a.dat", DACL_SECURITY_INFORMATION, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
