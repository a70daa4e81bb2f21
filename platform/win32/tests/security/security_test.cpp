/*
 * Exercises the SID, ACL, security descriptor, account and token calls directly, without the
 * acl_fixture.h helpers. SIDs are allocated through AllocateSid and freed by UniqueSid, and byte
 * layouts are compared through copies made by BytesOf. The token tests change process-wide
 * settings through plat::SetProcessAppContainer and plat::SetMachineSetting. The machine-setting
 * tests run under a ptxtest::ScopedMachineRoot, and the app container is cleared right after the
 * token that needs it is opened. GroupsOfProcess opens a fresh token on every call, so it sees the
 * machine record as it stands at that moment.
 */
#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

struct SidFreer {
  void operator()(PSID sid) const { FreeSid(sid); }
};
using UniqueSid = std::unique_ptr<void, SidFreer>;

// AllocateAndInitializeSid takes all eight sub-authorities as arguments and uses only the first
// count of them, so the parts are copied into a zeroed array of eight. A failed allocation is
// recorded as a test failure, and the function still returns, holding a null pointer.
UniqueSid AllocateSid(SID_IDENTIFIER_AUTHORITY authority, const std::vector<DWORD>& parts) {
  DWORD p[8] = {};
  std::copy(parts.begin(), parts.end(), p);
  PSID sid = nullptr;
  EXPECT_TRUE(AllocateAndInitializeSid(&authority, static_cast<BYTE>(parts.size()), p[0], p[1], p[2], p[3], p[4], p[5],
                                       p[6], p[7], &sid));
  return UniqueSid(sid);
}

// Copies size bytes from a raw pointer so that layouts can be compared with EXPECT_EQ.
Bytes BytesOf(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const BYTE*>(data);
  return Bytes(bytes, bytes + size);
}

TEST(Sids, LaidOutAsAtHomeAndComparedWhole) {
  const auto everyone = AllocateSid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID});
  ASSERT_TRUE(everyone);
  // A SID with one part is 12 bytes: 8 for the revision, count and authority, and 4 for the part.
  EXPECT_EQ(BytesOf(everyone.get(), 12), (Bytes{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(GetLengthSid(everyone.get()), 12u);
  const auto admins = AllocateSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  // Two parts make 8 + 2 * 4 = 16 bytes.
  EXPECT_EQ(BytesOf(admins.get(), 16), (Bytes{1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0}));

  // A SID made in place compares equal to the allocated one.
  alignas(4) BYTE built[16] = {};
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(InitializeSid(built, &nt, 2));
  *GetSidSubAuthority(built, 0) = SECURITY_BUILTIN_DOMAIN_RID;
  *GetSidSubAuthority(built, 1) = DOMAIN_ALIAS_RID_USERS;
  // EqualSid compares the revision, the authority and every part, so changing only the last part
  // makes the SIDs differ.
  EXPECT_FALSE(EqualSid(built, admins.get()));
  *GetSidSubAuthority(built, 1) = DOMAIN_ALIAS_RID_ADMINS;
  EXPECT_TRUE(EqualSid(built, admins.get()));
  EXPECT_FALSE(EqualSid(built, everyone.get()));

  PSID none = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  // Nine sub-authorities are more than the call takes, and it fails with ERROR_INVALID_SID.
  EXPECT_FALSE(AllocateAndInitializeSid(&world, 9, 0, 0, 0, 0, 0, 0, 0, 0, &none));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
  BYTE broken[12] = {2, 1};
  // An invalid SID, revision 2 here, makes EqualSid fail and set ERROR_INVALID_SID.
  EXPECT_FALSE(EqualSid(broken, everyone.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
}

TEST(Acls, EntriesAreAddedReadAndDeletedInPlace) {
  const auto everyone = AllocateSid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID});
  const auto system = AllocateSid(SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID});
  // Room for the 8-byte header, two 20-byte entries (8 bytes of entry header plus a 12-byte SID
  // each) and 4 spare bytes: 52 in all.
  alignas(4) BYTE acl[8 + 20 + 20 + 4] = {};
  const auto list = reinterpret_cast<PACL>(acl);
  ASSERT_TRUE(InitializeAcl(list, sizeof acl, ACL_REVISION));
  // InitializeAcl writes the total size into the header and sets zero entries.
  EXPECT_EQ(BytesOf(acl, 8), (Bytes{ACL_REVISION, 0, sizeof acl, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, KEY_READ, everyone.get()));
  ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, system.get()));
  // Entries are appended in order, and the first begins right after the header, at byte 8.
  EXPECT_EQ(BytesOf(acl + 8, 20),
            (Bytes{ACCESS_ALLOWED_ACE_TYPE, 0, 20, 0, 0x19, 0, 2, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(AddAccessAllowedAce(list, ACL_REVISION, KEY_READ, everyone.get())) << "4 bytes left";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));

  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(GetAclInformation(list, &size, sizeof size, AclSizeInformation));
  EXPECT_EQ(size.AceCount, 2u);
  // In use are the header and both entries, 8 + 20 + 20 = 48. Free is 52 - 48 = 4.
  EXPECT_EQ(size.AclBytesInUse, 48u);
  EXPECT_EQ(size.AclBytesFree, 4u);
  ACL_REVISION_INFORMATION revision{};
  ASSERT_TRUE(GetAclInformation(list, &revision, sizeof revision, AclRevisionInformation));
  EXPECT_EQ(revision.AclRevision, static_cast<DWORD>(ACL_REVISION));
  // 2 bytes is smaller than the revision record, so the call fails with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_FALSE(GetAclInformation(list, &revision, 2, AclRevisionInformation));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  LPVOID ace = nullptr;
  ASSERT_TRUE(GetAce(list, 1, &ace));
  // GetAce returns a pointer into the list, not a copy. Entry 1 starts at 8 + 20 = 28.
  EXPECT_EQ(ace, acl + 28);
  // Indexes run from 0 to count - 1, so 2 is past the end.
  EXPECT_FALSE(GetAce(list, 2, &ace));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Deleting the first moves the second up and clears the space it leaves.
  const Bytes second = BytesOf(acl + 28, 20);
  ASSERT_TRUE(DeleteAce(list, 0));
  EXPECT_EQ(BytesOf(acl + 8, 20), second);
  // The 24 zeroed bytes are the 20 that the second entry left plus the 4 spare bytes.
  EXPECT_EQ(BytesOf(acl + 28, 24), Bytes(24, 0));
  ASSERT_TRUE(GetAclInformation(list, &size, sizeof size, AclSizeInformation));
  EXPECT_EQ(size.AceCount, 1u);
  EXPECT_EQ(size.AclBytesFree, 24u);

  acl[4] = 9;  // more entries than the list holds
  // Once the count no longer fits the size, even index 0, which exists, is refused with
  // ERROR_INVALID_ACL.
  EXPECT_FALSE(GetAce(list, 0, &ace));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
  // 4 bytes cannot hold the 8-byte header.
  EXPECT_FALSE(InitializeAcl(list, 4, ACL_REVISION));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A revision of 1 is refused as an invalid parameter.
  EXPECT_FALSE(InitializeAcl(list, sizeof acl, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SecurityDescriptors, DaclOfTheAbsoluteAndTheSelfRelativeForm) {
  // An empty ACL is just its 8-byte header.
  alignas(4) BYTE acl[8] = {};
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  SECURITY_DESCRIPTOR absolute;
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  BOOL present = TRUE, defaulted = TRUE;
  PACL dacl = nullptr;
  // A fresh absolute descriptor has no DACL. The call still succeeds and reports present as false.
  ASSERT_TRUE(GetSecurityDescriptorDacl(&absolute, &present, &dacl, &defaulted));
  EXPECT_FALSE(present);
  // The last TRUE marks the DACL as defaulted. The descriptor stores the pointer itself, as the
  // equality check below shows.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<PACL>(acl), TRUE));
  ASSERT_TRUE(GetSecurityDescriptorDacl(&absolute, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_TRUE(defaulted);
  EXPECT_EQ(dacl, reinterpret_cast<PACL>(acl));
  // The call takes a mask of bits to change and their new values. Protection may be set this way.
  ASSERT_TRUE(SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
  EXPECT_EQ(absolute.Control, SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_DACL_PROTECTED);
  // SE_DACL_PRESENT is not among the bits this call may change, so clearing it is refused.
  EXPECT_FALSE(SetSecurityDescriptorControl(&absolute, SE_DACL_PRESENT, 0)) << "set through SetSecurityDescriptorDacl";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Self-relative: header, then the ACL at the offset the header gives.
  alignas(4) BYTE relative[20 + 8] = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
  std::copy(std::begin(acl), std::end(acl), relative + 20);
  // The DACL pointer is worked out from the offset in the header and lands at relative + 20. This
  // header leaves the defaulted flag clear.
  ASSERT_TRUE(GetSecurityDescriptorDacl(relative, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  EXPECT_EQ(dacl, reinterpret_cast<PACL>(relative + 20));
  // A self-relative descriptor keeps its parts at offsets inside the same block, so its DACL
  // pointer cannot be replaced.
  EXPECT_FALSE(SetSecurityDescriptorDacl(relative, TRUE, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  // Control bits may still be changed in the self-relative form.
  ASSERT_TRUE(SetSecurityDescriptorControl(relative, SE_DACL_AUTO_INHERITED, SE_DACL_AUTO_INHERITED));
  EXPECT_EQ(relative[3], 0x84);

  // 2 is not a known descriptor revision, so the call fails with ERROR_UNKNOWN_REVISION.
  EXPECT_FALSE(InitializeSecurityDescriptor(&absolute, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
}

TEST(SecurityDescriptors, AnAbsoluteOneIsMadeSelfRelativeMeasuredAndChecked) {
  const auto everyone = AllocateSid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID});
  const auto system = AllocateSid(SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID});
  // Room for the header and one 20-byte entry.
  alignas(4) BYTE acl[8 + 20] = {};
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, GENERIC_READ, everyone.get()));
  SECURITY_DESCRIPTOR absolute;
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<PACL>(acl), FALSE));
  // The owner is set straight in the struct. The absolute form keeps only the pointer, so system
  // must outlive absolute.
  absolute.Owner = system.get();
  EXPECT_TRUE(IsValidSecurityDescriptor(&absolute));
  // The length of an absolute descriptor is the minimum length plus each part it points to: 28
  // bytes of ACL and 12 of owner SID.
  EXPECT_EQ(GetSecurityDescriptorLength(&absolute), SECURITY_DESCRIPTOR_MIN_LENGTH + 28 + 12);

  DWORD length = 0;
  // With a null buffer the call only measures. It fails and leaves the needed length, 20 + 28 + 12
  // = 60.
  EXPECT_FALSE(MakeSelfRelativeSD(&absolute, nullptr, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_EQ(length, 20u + 28 + 12) << "header, DACL, owner";
  // 8 extra bytes filled with 0xCC show whether anything is written past the 60.
  Bytes relative(length + 8, 0xCC);
  length = static_cast<DWORD>(relative.size());
  ASSERT_TRUE(MakeSelfRelativeSD(&absolute, relative.data(), &length));
  // On success length becomes the number of bytes written, not the buffer size.
  EXPECT_EQ(length, 60u);
  EXPECT_EQ(relative[60], 0xCC) << "nothing written past the descriptor";
  EXPECT_TRUE(IsValidSecurityDescriptor(relative.data()));
  EXPECT_EQ(GetSecurityDescriptorLength(relative.data()), 60u);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(relative.data(), &control, &revision));
  // Only the present-DACL bit and the self-relative bit are set. The DACL was set with defaulted
  // FALSE, and that flag stays clear.
  EXPECT_EQ(control, SE_SELF_RELATIVE | SE_DACL_PRESENT);
  EXPECT_EQ(revision, 1u);
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(relative.data(), &present, &dacl, &defaulted));
  // The DACL is copied into the block byte for byte.
  EXPECT_EQ(BytesOf(dacl, sizeof acl), BytesOf(acl, sizeof acl));
  // A descriptor that is already self-relative is refused as input.
  EXPECT_FALSE(MakeSelfRelativeSD(relative.data(), relative.data(), &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DESCRIPTOR_FORMAT));

  // Parts laid out with a gap: the length is how far they reach, so a copy of that many
  // bytes holds them all.
  Bytes spread(20, 0);
  spread[0] = 1;
  spread[3] = 0x80;
  spread.resize(40, 0);
  // Bytes 4 to 7 hold the owner offset. 40 places the owner 20 bytes past the header, so the
  // length is 40 + 12 = 52, not 20 + 12 = 32.
  spread[4] = 40;  // the owner after 20 unused bytes
  const Bytes owner = BytesOf(system.get(), 12);
  spread.insert(spread.end(), owner.begin(), owner.end());
  EXPECT_EQ(GetSecurityDescriptorLength(spread.data()), 52u);

  // What does not hold together.
  const auto expectInvalid = [&](PSECURITY_DESCRIPTOR descriptor, const char* what) {
    // The error is cleared first, so the check below shows that IsValidSecurityDescriptor itself
    // set it.
    SetLastError(0);
    EXPECT_FALSE(IsValidSecurityDescriptor(descriptor)) << what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR)) << what;
    // An invalid descriptor measures as 0.
    EXPECT_EQ(GetSecurityDescriptorLength(descriptor), 0u) << what;
  };
  Bytes other = relative;
  other[0] = 2;
  expectInvalid(other.data(), "revision 2");
  EXPECT_FALSE(GetSecurityDescriptorControl(other.data(), &control, &revision));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
  acl[4] = 3;  // three entries in a list that holds one
  // absolute still points at acl, so the bad count makes the absolute descriptor invalid and also
  // makes MakeSelfRelativeSD fail.
  expectInvalid(&absolute, "an access list whose entries overrun it");
  EXPECT_FALSE(MakeSelfRelativeSD(&absolute, relative.data(), &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  // A null descriptor takes the same invalid path.
  expectInvalid(nullptr, "none");
  // A null control out-pointer is an invalid parameter, even for a valid descriptor.
  EXPECT_FALSE(GetSecurityDescriptorControl(relative.data(), nullptr, &revision));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Accounts, WellKnownSidsHaveTheirNames) {
  const struct {
    SID_IDENTIFIER_AUTHORITY authority;
    std::vector<DWORD> parts;
    std::u16string name, domain;
    SID_NAME_USE use;
  } cases[] = {
      {SECURITY_WORLD_SID_AUTHORITY, {0}, u"Everyone", u"", SidTypeWellKnownGroup},
      {SECURITY_NT_AUTHORITY, {18}, u"SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup},
      {SECURITY_NT_AUTHORITY, {32, 544}, u"Administrators", u"BUILTIN", SidTypeAlias},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
    const auto owned = AllocateSid(c.authority, c.parts);
    PSID sid = owned.get();
    DWORD nameLength = 0, domainLength = 0;
    SID_NAME_USE use{};
    // The first lookup measures with null buffers. It fails with ERROR_INSUFFICIENT_BUFFER and
    // gives lengths that count the null: 9 for the 8 characters of Everyone and 1 for its empty
    // domain.
    EXPECT_FALSE(LookupAccountSidW(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(nameLength, c.name.size() + 1);
    EXPECT_EQ(domainLength, c.domain.size() + 1);
    // The buffers are filled with '?' and cut at the returned lengths. On success those lengths no
    // longer count the null.
    std::u16string name(nameLength, u'?'), domain(domainLength, u'?');
    ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name.data(), &nameLength, domain.data(), &domainLength, &use));
    EXPECT_EQ(name.substr(0, nameLength), c.name);
    EXPECT_EQ(domain.substr(0, domainLength), c.domain);
    EXPECT_EQ(use, c.use);
  }
  const auto unknown = AllocateSid(SECURITY_NT_AUTHORITY, {21, 1, 2, 3, 1001});
  WCHAR name[64], domain[64];
  DWORD nameLength = 64, domainLength = 64;
  SID_NAME_USE use{};
  // A SID that matches none of the known accounts fails with ERROR_NONE_MAPPED.
  EXPECT_FALSE(LookupAccountSidW(nullptr, unknown.get(), name, &nameLength, domain, &domainLength, &use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
}

TEST(Accounts, WhatThisMachineDoesNotHaveFailsHonestly) {
  // token starts non-null, so the check below shows that the failing call clears it.
  HANDLE token = reinterpret_cast<HANDLE>(1);
  // The thread has no token of its own, so opening one fails with ERROR_NO_TOKEN.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  EXPECT_EQ(token, nullptr);
}

TEST(Accounts, Advapi32ExportsTheServiceStatusQuery) {
  using QueryService = BOOL (*)(SC_HANDLE, SC_STATUS_TYPE, LPBYTE, DWORD, LPDWORD);
  const auto query =
      reinterpret_cast<QueryService>(GetProcAddress(GetModuleHandleW(u"advapi32"), "QueryServiceStatusEx"));
  // The address found by name in advapi32 must be the same function the program links against.
  EXPECT_EQ(query, &QueryServiceStatusEx);
}

// The calling process is the one process this machine can open.
TEST(ProcessTokens, OnlyTheCallingProcessOpens) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(process, nullptr);
  // A zero wait on the open process times out because the process is still running.
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(CloseHandle(process));
  // The next process id up is refused with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId() + 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE token = reinterpret_cast<HANDLE>(1);
  // A null process handle fails, and the out handle is cleared.
  EXPECT_FALSE(OpenProcessToken(nullptr, TOKEN_READ, &token));
  EXPECT_EQ(token, nullptr);
}

// The app-container SID of a token: the record, then the SID it points at.
std::optional<Bytes> AppContainerOf(HANDLE token) {
  DWORD needed = 0;
  // Measured first with no buffer. The SID is copied out through BytesOf before buffer goes out of
  // scope.
  EXPECT_FALSE(GetTokenInformation(token, TokenAppContainerSid, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  DWORD length = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenAppContainerSid, buffer.data(), needed, &length));
  EXPECT_EQ(length, needed);
  const auto* record = reinterpret_cast<const TOKEN_APPCONTAINER_INFORMATION*>(buffer.data());
  // inside starts at 7, so the check shows the call wrote it. It must be 1 exactly when the record
  // holds a SID.
  DWORD inside = 7;
  EXPECT_TRUE(GetTokenInformation(token, TokenIsAppContainer, &inside, sizeof(inside), &length));
  EXPECT_EQ(inside, record->TokenAppContainer != nullptr ? 1u : 0u);
  if (record->TokenAppContainer == nullptr) return std::nullopt;
  return BytesOf(record->TokenAppContainer, GetLengthSid(record->TokenAppContainer));
}

TEST(ProcessTokens, TokensTellTheAppContainerOfTheProcessWhenOpened) {
  HANDLE ordinary = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &ordinary));
  const auto package = AllocateSid(SID_IDENTIFIER_AUTHORITY{{0, 0, 0, 0, 0, 15}}, {2, 11, 22, 33});
  // The app container is in force only while the second token is opened, then cleared. The
  // expectations below say that each token keeps what was in force when it was opened: ordinary
  // has none, and contained has the package.
  plat::SetProcessAppContainer(package.get());
  HANDLE contained = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &contained));
  plat::SetProcessAppContainer(nullptr);

  EXPECT_EQ(AppContainerOf(ordinary), std::nullopt);
  EXPECT_EQ(AppContainerOf(contained), BytesOf(package.get(), GetLengthSid(package.get())));
  CloseHandle(ordinary);
  CloseHandle(contained);
}

TEST(ProcessTokens, WhatATokenRefuses) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  HANDLE unreadable = nullptr;
  HANDLE readable = nullptr;
  // READ_CONTROL does not include TOKEN_QUERY, so this handle may not be queried.
  ASSERT_TRUE(OpenProcessToken(process, READ_CONTROL, &unreadable));
  ASSERT_TRUE(OpenProcessToken(process, TOKEN_READ, &readable));
  BYTE buffer[64];
  DWORD length = 0;
  const struct {
    const char* what;
    HANDLE token;
    TOKEN_INFORMATION_CLASS kind;
    DWORD error;
  } cases[] = {
      {"no query right", unreadable, TokenAppContainerSid, ERROR_ACCESS_DENIED},
      {"a class this machine does not keep", readable, TokenUser, ERROR_NOT_SUPPORTED},
      {"not a token", process, TokenAppContainerSid, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(GetTokenInformation(c.token, c.kind, buffer, sizeof(buffer), &length));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // All three handles are closed, including the process handle used as a non-token case.
  for (HANDLE handle : {unreadable, readable, process}) CloseHandle(handle);
}

// The groups of a token opened now: each SID with its attributes.
std::vector<std::pair<Bytes, DWORD>> GroupsOfProcess() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD needed = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenGroups, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed));
  CloseHandle(token);
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  std::vector<std::pair<Bytes, DWORD>> result;
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& group = groups->Groups[i];
    // Each SID is copied by its own length, so the pairs stay valid after buffer is freed on
    // return.
    result.emplace_back(BytesOf(group.Sid, GetLengthSid(group.Sid)), group.Attributes);
  }
  return result;
}

TEST(ProcessTokens, TheAdministratorsGroupIsAsTheMachineRecordSays) {
  ptxtest::ScopedMachineRoot root;
  const auto admins = AllocateSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  const auto everyone = AllocateSid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID});
  const Bytes adminBytes = BytesOf(admins.get(), GetLengthSid(admins.get()));
  // The attributes of the Administrators group; nullopt when the token lacks it.
  auto administrators = [&]() -> std::optional<DWORD> {
    for (const auto& [sid, attributes] : GroupsOfProcess())
      if (sid == adminBytes) return attributes;
    return std::nullopt;
  };
  const struct {
    const char* record;
    std::optional<DWORD> enabled;  // the SE_GROUP_ENABLED bit; nullopt: absent
  } cases[] = {
      {nullptr, geteuid() == 0 ? std::optional<DWORD>(SE_GROUP_ENABLED) : std::nullopt},
      {"enabled", SE_GROUP_ENABLED},
      {"disabled", 0u},
      {"absent", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record != nullptr ? c.record : "no record");
    // nullopt clears the setting, which lets the case without a record see no value.
    plat::SetMachineSetting("administrators", c.record != nullptr ? std::optional<std::string_view>(c.record)
                                                                  : std::nullopt);
    const auto found = administrators();
    ASSERT_EQ(found.has_value(), c.enabled.has_value());
    if (found) {
      // With the disabled record the group is still listed, with SE_GROUP_ENABLED clear, so only
      // that bit differs from the enabled case.
      EXPECT_EQ(*found & SE_GROUP_ENABLED, *c.enabled);
    }
    const auto groups = GroupsOfProcess();
    ASSERT_FALSE(groups.empty());
    // Everyone is expected first in the list and enabled, whatever the record says.
    EXPECT_EQ(groups.front().first, BytesOf(everyone.get(), GetLengthSid(everyone.get())));
    EXPECT_NE(groups.front().second & SE_GROUP_ENABLED, 0u);
  }
}

}  // namespace

namespace {

TEST(ProcessTokens, TheGuestsGroupIsListedWhenTheMachineRecordSaysSo) {
  ptxtest::ScopedMachineRoot root;
  const auto guests = AllocateSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_GUESTS});
  const Bytes guestBytes = BytesOf(guests.get(), GetLengthSid(guests.get()));
  const struct {
    const char* record;
    bool listed;
  } cases[] = {{nullptr, false}, {"enabled", true}, {"absent", false}, {"yes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record != nullptr ? c.record : "no record");
    plat::SetMachineSetting("guests", c.record != nullptr ? std::optional<std::string_view>(c.record) : std::nullopt);
    std::optional<DWORD> attributes;
    // If the SID appears more than once, the last match is kept.
    for (const auto& [sid, groupAttributes] : GroupsOfProcess())
      if (sid == guestBytes) attributes = groupAttributes;
    ASSERT_EQ(attributes.has_value(), c.listed);
    if (attributes) {
      // When the group is listed, it is expected to be enabled.
      EXPECT_NE(*attributes & SE_GROUP_ENABLED, 0u);
    }
  }
}

}  // namespace
