/*
 * Checks RestrictedSettingsFileAcl, which turns an ACL, or none, into a new ACL. Test ACLs are
 * built from EXPLICIT_ACCESS_W entries with SetEntriesInAclW and passed in. The result is read
 * back ACE by ACE into AceSummary rows, each naming its trustee. The rows are compared in order,
 * so each expected list fixes both the entries and their order. The fixture's three well-known
 * SIDs are made once per test and serve both to build entries and to name them.
 */
#include "shared/settings/settings_file_access.h"

#include <aclapi.h>

#include "shared/tests/allocated_sid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ptxtest::AllocatedSid;

// Allocates a SID with one subauthority. A failed call is reported as a test failure, but the
// function still returns, wrapping a null SID.
AllocatedSid MakeSid(SID_IDENTIFIER_AUTHORITY authority, DWORD rid) {
  PSID sid = nullptr;
  EXPECT_TRUE(AllocateAndInitializeSid(&authority, 1, rid, 0, 0, 0, 0, 0, 0, 0, &sid));
  return AllocatedSid(sid);
}

// One ACE reduced to the fields the tests compare. The defaulted == lets whole vectors of them be
// compared with EXPECT_EQ.
struct AceSummary {
  std::string who;
  BYTE type;
  DWORD mask;
  BYTE flags;
  bool operator==(const AceSummary&) const = default;
};

class SettingsFileAcl : public ::testing::Test {
 protected:
  AllocatedSid everyone = MakeSid(SECURITY_WORLD_SID_AUTHORITY, SECURITY_WORLD_RID);
  AllocatedSid users = MakeSid(SECURITY_NT_AUTHORITY, SECURITY_AUTHENTICATED_USER_RID);
  AllocatedSid system = MakeSid(SECURITY_NT_AUTHORITY, SECURITY_LOCAL_SYSTEM_RID);

  // Every SID outside the three known ones becomes "other", so any two such entries compare equal.
  std::string NameOf(PSID sid) const {
    if (EqualSid(sid, everyone.get())) return "Everyone";
    if (EqualSid(sid, users.get())) return "Authenticated Users";
    if (EqualSid(sid, system.get())) return "SYSTEM";
    return "other";
  }

  // With no old ACL, SetEntriesInAclW builds a fresh ACL from the entries alone. A non-zero result
  // fails the test, and acl then stays null.
  Fennrock::LocalBlock<ACL> Acl(std::vector<EXPLICIT_ACCESS_W> entries) const {
    PACL acl = nullptr;
    EXPECT_EQ(SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl), 0u);
    return Fennrock::LocalBlock<ACL>(acl);
  }

  static EXPLICIT_ACCESS_W Access(PSID sid, ACCESS_MODE mode, DWORD mask) {
    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = mask;
    access.grfAccessMode = mode;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return access;
  }

  // Reads every ACE through ACCESS_ALLOWED_ACE, whose header, mask and SidStart layout
  // ACCESS_DENIED_ACE shares. Denied entries are therefore summarized too, and their AceType tells
  // them apart.
  std::vector<AceSummary> EntriesOf(PACL acl) const {
    std::vector<AceSummary> entries;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
      LPVOID ace = nullptr;
      EXPECT_TRUE(GetAce(acl, i, &ace));
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      entries.push_back({NameOf(const_cast<DWORD*>(&allowed->SidStart)), allowed->Header.AceType, allowed->Mask,
                         allowed->Header.AceFlags});
    }
    return entries;
  }
};

// In the first case both Everyone entries vanish, SYSTEM keeps its entry unchanged, and the full
// grant to Authenticated Users comes after it. In the second case the small existing grant is
// replaced by that one full grant rather than joined by a second entry.
TEST_F(SettingsFileAcl, EveryoneIsRemovedAndAuthenticatedUsersGetEverything) {
  const AceSummary granted{"Authenticated Users", ACCESS_ALLOWED_ACE_TYPE, 0x101F01FF, 0};
  const struct {
    const char* what;
    std::vector<EXPLICIT_ACCESS_W> before;
    std::vector<AceSummary> after;
  } cases[] = {
      {"allowed and denied entries of Everyone",
       {Access(everyone.get(), DENY_ACCESS, FILE_WRITE_DATA), Access(everyone.get(), GRANT_ACCESS, GENERIC_ALL),
        Access(system.get(), GRANT_ACCESS, 0x1F01FF)},
       {{"SYSTEM", ACCESS_ALLOWED_ACE_TYPE, 0x1F01FF, 0}, granted}},
      {"users already allowed a little", {Access(users.get(), GRANT_ACCESS, FILE_READ_DATA)},
       {{"Authenticated Users", ACCESS_ALLOWED_ACE_TYPE, 0x101F01FF, 0}}},
  };
  for (const auto& c : cases) {
    auto before = Acl(c.before);
    const auto after = RestrictedSettingsFileAcl(before.get());
    ASSERT_NE(after, nullptr) << c.what;
    EXPECT_EQ(EntriesOf(after.get()), c.after) << c.what;
  }
  // A null ACL still yields an ACL, holding only the full grant to Authenticated Users.
  const auto fromNothing = RestrictedSettingsFileAcl(nullptr);
  ASSERT_NE(fromNothing, nullptr);
  EXPECT_EQ(EntriesOf(fromNothing.get()), std::vector<AceSummary>{granted});
}

}  // namespace
