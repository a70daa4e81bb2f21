// The access entries of a descriptor as a rule on a peer's user, for a right set of more
// than one right (reading and writing a pipe): rights add up over entries, a deny counts
// for the rights not granted yet.
#include "security/acl_fixture.h"

#include <win32/security/access_rule.h>

#include <gtest/gtest.h>

namespace {

using namespace acltest;

// kServer is passed as the server's own uid and kOther is a different peer uid. Cases with peer 0
// treat the peer as root.
constexpr uid_t kServer = 1000;
constexpr uid_t kOther = 4321;
// The first value holds the rights a peer needs, read data and write data. The other four are the
// file mappings for generic read, write, execute and all, through which GENERIC_* bits in entries
// count toward those two rights.
constexpr plat::AccessNeeded kReadWrite{FILE_READ_DATA | FILE_WRITE_DATA, FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                                        FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};

// Builds a self-relative descriptor that holds only a DACL. The control word is SE_DACL_PRESENT in
// its low byte and SE_SELF_RELATIVE in its high byte. The owner, group and SACL offsets are zero,
// and the DACL offset of 20 points just past the 20-byte header, where the ACL bytes are appended.
Bytes SelfRelative(const std::vector<Ace>& aces) {
  Bytes descriptor{SECURITY_DESCRIPTOR_REVISION, 0, SE_DACL_PRESENT, SE_SELF_RELATIVE >> 8, 0, 0, 0, 0, 0, 0,
                   0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
  const Bytes acl = Acl(aces);
  descriptor.insert(descriptor.end(), acl.begin(), acl.end());
  return descriptor;
}

struct RuleCase {
  const char* name;
  std::vector<Ace> aces;
  uid_t peer;
  bool allowed;
};

class ReadWriteRules : public ::testing::TestWithParam<RuleCase> {};

// AccessPermissionRule returns a callable, which is applied at once to a peer whose two ids are
// both the case's uid.
TEST_P(ReadWriteRules, GrantOnlyWhatTheEntriesAddUpTo) {
  const RuleCase& c = GetParam();
  const Bytes descriptor = SelfRelative(c.aces);
  EXPECT_EQ(plat::AccessPermissionRule(descriptor, kServer, kReadWrite)(plat::PeerCredentials{1, c.peer, c.peer}),
            c.allowed);
}

// Entries are read in order and granted rights add up. A deny refuses only when it covers a needed
// right that earlier entries have not granted yet. Entries marked inherit-only are skipped. A
// SYSTEM entry grants uid 0 and no other uid. A deny naming an unrelated SID refuses an ordinary
// peer but not root.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadWriteRules,
    ::testing::Values(
        RuleCase{"ReadAndWriteInOneEntry", {Allow(kEveryone, GENERIC_READ | GENERIC_WRITE)}, kOther, true},
        RuleCase{"ReadAloneIsNotEnough", {Allow(kEveryone, FILE_GENERIC_READ)}, kOther, false},
        RuleCase{"ReadAndWriteFromTwoEntries", {Allow(kEveryone, GENERIC_READ), Allow(kEveryone, FILE_WRITE_DATA)},
                 kOther, true},
        RuleCase{"ADenyOfWhatIsNotGrantedYetRefuses",
                 {Allow(kEveryone, GENERIC_READ), Deny(kEveryone, FILE_WRITE_DATA), Allow(kEveryone, GENERIC_WRITE)},
                 kOther, false},
        RuleCase{"ADenyAfterAllIsGrantedComesTooLate", {Allow(kEveryone, FILE_ALL_ACCESS), Deny(kEveryone, GENERIC_WRITE)},
                 kOther, true},
        RuleCase{"ADenyOfOtherRightsLeavesThePeer",
                 {Deny(kEveryone, DELETE), Allow(kEveryone, GENERIC_READ | GENERIC_WRITE)}, kOther, true},
        RuleCase{"ExecuteGrantsNeither", {Allow(kEveryone, GENERIC_EXECUTE)}, kOther, false},
        RuleCase{"InheritOnlyEntriesDoNotCount", {Allow(kEveryone, GENERIC_ALL, INHERIT_ONLY_ACE)}, kOther, false},
        RuleCase{"SystemIsRoot", {Allow(kSystem, GENERIC_ALL)}, 0, true},
        RuleCase{"SystemIsNoOtherUser", {Allow(kSystem, GENERIC_ALL)}, kServer, false},
        RuleCase{"DenyingAStrangerDeniesUsers", {Deny(kStranger, GENERIC_WRITE), Allow(kEveryone, GENERIC_ALL)},
                 kOther, false},
        RuleCase{"DenyingAStrangerLeavesRoot", {Deny(kStranger, GENERIC_WRITE), Allow(kEveryone, GENERIC_ALL)}, 0,
                 true}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// DescriptorPeerRule takes a pointer to a descriptor in either form and returns an optional rule.
// The optional is empty for memory that is not a descriptor.
TEST(DescriptorPeerRules, ReadADescriptorInMemoryInEitherFormAndRefuseWhatIsNone) {
  Bytes acl = Acl({Allow(kEveryone, GENERIC_READ | GENERIC_WRITE)});
  SECURITY_DESCRIPTOR absolute{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, AsAcl(acl), FALSE));
  // This descriptor's one entry allows only SYSTEM, so an ordinary peer is refused.
  Bytes relative = SelfRelative({Allow(kSystem, GENERIC_ALL)});
  const plat::PeerCredentials other{1, kOther, kOther};

  const auto everyone = plat::DescriptorPeerRule(&absolute, kServer, kReadWrite);
  ASSERT_TRUE(everyone);
  EXPECT_TRUE((*everyone)(other));
  const auto system = plat::DescriptorPeerRule(relative.data(), kServer, kReadWrite);
  ASSERT_TRUE(system);
  EXPECT_FALSE((*system)(other));

  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE));
  const auto nullDacl = plat::DescriptorPeerRule(&absolute, kServer, kReadWrite);
  ASSERT_TRUE(nullDacl);
  EXPECT_TRUE((*nullDacl)(other)) << "a null access list limits nobody";

  acl[4] = 2;  // two entries where there is one
  // Byte 4 is the low byte of the entry count in the layout Acl writes. The DACL was set to null
  // above, so the descriptor is pointed at the altered buffer again.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, AsAcl(acl), FALSE));
  const auto broken = plat::DescriptorPeerRule(&absolute, kServer, kReadWrite);
  ASSERT_TRUE(broken);
  // The peer here is uid 0, so even root is refused by a list that does not parse.
  EXPECT_FALSE((*broken)(plat::PeerCredentials{1, 0, 0})) << "a list that does not hold together allows nobody";

  // A buffer that is zero except for a first byte of 7 is not accepted as a descriptor, so the
  // optional is empty.
  BYTE none[sizeof(SECURITY_DESCRIPTOR)] = {7};
  EXPECT_FALSE(plat::DescriptorPeerRule(none, kServer, kReadWrite));
}

}  // namespace
