/*
 * Checks SetEntriesInAclW and GetExplicitEntriesFromAclW against ACLs written with the byte
 * helpers of acl_fixture.h. Entry builds an EXPLICIT_ACCESS_W whose trustee points at SID bytes.
 * Merged lists are read back with Aces and compared with the expected list as a whole, so the
 * order, flags and masks all count. Lists that the calls allocate are released with LocalFree,
 * either through LocalFreer in a unique_ptr or by hand.
 */
#include "security/acl_fixture.h"

#include <aclapi.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace acltest;

struct LocalFreer {
  void operator()(void* block) const { LocalFree(block); }
};

// With TRUSTEE_IS_SID the trustee's name pointer carries the SID bytes, so the Bytes passed in
// must outlive the entry. The inheritance value is in EXPLICIT_ACCESS form, and the merge turns it
// into ACE flags. The first case shows this: SUB_CONTAINERS_AND_OBJECTS_INHERIT comes out as
// object and container inherit.
EXPLICIT_ACCESS_W Entry(ACCESS_MODE mode, ACCESS_MASK mask, const Bytes& sid, DWORD inheritance = NO_INHERITANCE) {
  return {mask,
          mode,
          inheritance,
          {nullptr, NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_SID, TRUSTEE_IS_UNKNOWN,
           reinterpret_cast<LPWSTR>(const_cast<BYTE*>(sid.data()))}};
}

TEST(SetEntriesInAcl, ModesMergeIntoTheOldListInTheUsualOrder) {
  const BYTE inherited = INHERITED_ACE;
  const BYTE both = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  // Each case gives an old list or none, one entry to merge and the exact list expected. Explicit
  // denies come first, then explicit allows, then inherited entries. SET_ACCESS drops the
  // trustee's own explicit entries, and REVOKE_ACCESS drops only its allows.
  const struct {
    const char* what;
    std::optional<std::vector<Ace>> old;  // nothing: no old list
    EXPLICIT_ACCESS_W entry;
    std::vector<Ace> expected;
  } cases[] = {
      {"set on no list",
       std::nullopt,
       Entry(SET_ACCESS, GENERIC_ALL, kEveryone, SUB_CONTAINERS_AND_OBJECTS_INHERIT),
       {Allow(kEveryone, GENERIC_ALL, both)}},
      {"set drops the trustee's own entries, keeps the inherited",
       std::vector<Ace>{Deny(kEveryone, KEY_READ), Allow(kSystem, KEY_ALL_ACCESS), Allow(kEveryone, KEY_WRITE),
                        Allow(kEveryone, KEY_READ, inherited)},
       Entry(SET_ACCESS, GENERIC_ALL, kEveryone, SUB_CONTAINERS_AND_OBJECTS_INHERIT),
       {Allow(kSystem, KEY_ALL_ACCESS), Allow(kEveryone, GENERIC_ALL, both), Allow(kEveryone, KEY_READ, inherited)}},
      {"grant adds to an entry of the same inheritance",
       std::vector<Ace>{Allow(kEveryone, KEY_READ)},
       Entry(GRANT_ACCESS, KEY_SET_VALUE, kEveryone),
       {Allow(kEveryone, KEY_READ | KEY_SET_VALUE)}},
      {"grant with other inheritance is an entry of its own",
       std::vector<Ace>{Allow(kEveryone, KEY_READ)},
       Entry(GRANT_ACCESS, KEY_SET_VALUE, kEveryone, SUB_CONTAINERS_ONLY_INHERIT),
       {Allow(kEveryone, KEY_READ), Allow(kEveryone, KEY_SET_VALUE, CONTAINER_INHERIT_ACE)}},
      {"deny goes first",
       std::vector<Ace>{Allow(kSystem, KEY_ALL_ACCESS)},
       Entry(DENY_ACCESS, KEY_WRITE, kUsers),
       {Deny(kUsers, KEY_WRITE), Allow(kSystem, KEY_ALL_ACCESS)}},
      {"revoke drops the allowed only",
       std::vector<Ace>{Deny(kUsers, KEY_WRITE), Allow(kUsers, KEY_READ), Allow(kSystem, KEY_ALL_ACCESS)},
       Entry(REVOKE_ACCESS, 0, kUsers),
       {Deny(kUsers, KEY_WRITE), Allow(kSystem, KEY_ALL_ACCESS)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // old must stay alive through the call because AsAcl only points into it. When the case has no
    // list, old stays empty and nullptr is passed.
    Bytes old = c.old ? Acl(*c.old) : Bytes{};
    // The entry is copied because the call takes a non-const pointer.
    EXPLICIT_ACCESS_W entry = c.entry;
    PACL merged = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &entry, c.old ? AsAcl(old) : nullptr, &merged), ERROR_SUCCESS);
    // Taking ownership right after the ASSERT frees the list on every way out of the iteration.
    const std::unique_ptr<void, LocalFreer> owned(merged);
    EXPECT_EQ(Aces(merged), c.expected);
  }
}

TEST(SetEntriesInAcl, TrusteesByNameAndWhatIsRefused) {
  // Starts from a SID entry and switches the trustee to a name. The name string must stay alive
  // while the entry points into it.
  EXPLICIT_ACCESS_W byName = Entry(GRANT_ACCESS, KEY_READ, kEveryone);
  byName.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  std::u16string name = u"BUILTIN\\Users";
  byName.Trustee.ptstrName = name.data();
  PACL merged = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &byName, nullptr, &merged), ERROR_SUCCESS);
  // The name resolves to the builtin Users SID, so the entry is written with the kUsers bytes.
  EXPECT_EQ(Aces(merged), (std::vector<Ace>{Allow(kUsers, KEY_READ)}));
  LocalFree(merged);

  name = u"Nobody";
  // merged still holds the pointer freed above. The null check therefore shows that the failing
  // call resets it.
  EXPECT_EQ(SetEntriesInAclW(1, &byName, nullptr, &merged), static_cast<DWORD>(ERROR_NONE_MAPPED));
  EXPECT_EQ(merged, nullptr);
  // An audit mode is refused when merging into an access list.
  EXPLICIT_ACCESS_W audit = Entry(SET_AUDIT_SUCCESS, KEY_READ, kEveryone);
  EXPECT_EQ(SetEntriesInAclW(1, &audit, nullptr, &merged), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Bytes broken = Acl({Allow(kEveryone, KEY_READ)});
  broken[4] = 3;  // three entries claimed, one there
  EXPLICIT_ACCESS_W set = Entry(SET_ACCESS, KEY_READ, kEveryone);
  // The declared count overruns the bytes, so the old list is rejected before anything is merged.
  EXPECT_EQ(SetEntriesInAclW(1, &set, AsAcl(broken), &merged), static_cast<DWORD>(ERROR_INVALID_ACL));
  // A null output pointer is refused.
  EXPECT_EQ(SetEntriesInAclW(1, &set, nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ExplicitEntries, InheritedEntriesAreLeftOutAndSidsPointIntoTheBlock) {
  // Two explicit entries and one inherited entry. Only the first two are expected back.
  Bytes acl = Acl({Deny(kUsers, KEY_WRITE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), Allow(kSystem, GENERIC_ALL),
                   Allow(kEveryone, KEY_READ, INHERITED_ACE)});
  ULONG count = 0;
  PEXPLICIT_ACCESS_W entries = nullptr;
  ASSERT_EQ(GetExplicitEntriesFromAclW(AsAcl(acl), &count, &entries), ERROR_SUCCESS);
  const std::unique_ptr<void, LocalFreer> owned(entries);
  ASSERT_EQ(count, 2u);
  const struct {
    ACCESS_MODE mode;
    ACCESS_MASK mask;
    DWORD inheritance;
    // A reference is enough because it binds to the global SIDs, which outlive the array.
    const Bytes& sid;
  } expected[] = {{DENY_ACCESS, KEY_WRITE, SUB_CONTAINERS_AND_OBJECTS_INHERIT, kUsers},
                  {GRANT_ACCESS, GENERIC_ALL, NO_INHERITANCE, kSystem}};
  for (ULONG i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].grfAccessMode, expected[i].mode);
    EXPECT_EQ(entries[i].grfAccessPermissions, expected[i].mask);
    EXPECT_EQ(entries[i].grfInheritance, expected[i].inheritance);
    ASSERT_EQ(entries[i].Trustee.TrusteeForm, TRUSTEE_IS_SID);
    // The trustee points into the block that the call allocated. The SID is therefore compared
    // while entries is still owned.
    const auto* sid = reinterpret_cast<const BYTE*>(entries[i].Trustee.ptstrName);
    EXPECT_EQ(Bytes(sid, sid + expected[i].sid.size()), expected[i].sid);
  }

  // Merging them into no list gives the explicit part back.
  PACL rebuilt = nullptr;
  // The entries go back in exactly as they came out, so the modes and inheritance read from the
  // ACL turn back into the same ACE flags.
  ASSERT_EQ(SetEntriesInAclW(count, entries, nullptr, &rebuilt), ERROR_SUCCESS);
  EXPECT_EQ(Aces(rebuilt), (std::vector<Ace>{Deny(kUsers, KEY_WRITE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                                             Allow(kSystem, GENERIC_ALL)}));
  LocalFree(rebuilt);

  // A null ACL is not an error. It gives zero entries and a null array.
  ASSERT_EQ(GetExplicitEntriesFromAclW(nullptr, &count, &entries), ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(entries, nullptr);
}

}  // namespace
