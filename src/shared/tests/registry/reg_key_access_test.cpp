/*
 * Tests CRegKey::GrantKeyAccess. The call appends an allowed GENERIC_ALL entry for Everyone,
 * inherited by subkeys and objects, to a key's DACL and, with recursion, to each subkey it can
 * open. Helpers read a DACL back as tuples and replace it with allowed entries or with no DACL.
 * Each case therefore sets a starting DACL and compares the result entry by entry. A machine
 * setting for the platform ID makes the call do nothing.
 */
#include "shared/registry/reg_key.h"

#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

namespace {

using Fennrock::CRegKey;
using ptxtest::UniqueKey;
using Sid = std::vector<BYTE>;
// An access entry: type, flags, mask and SID.
using Entry = std::tuple<BYTE, BYTE, ACCESS_MASK, Sid>;

const Sid kEveryone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
const Sid kSystem = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
const Sid kAdministrators = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
const Sid kUsers = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};
constexpr BYTE kAllowed = ACCESS_ALLOWED_ACE_TYPE;
constexpr BYTE kInheritedByAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// The entry GrantKeyAccess is expected to leave, as read back from the DACL.
const Entry kEveryoneFull = {kAllowed, kInheritedByAll, GENERIC_ALL, kEveryone};

constexpr char16_t kGrantedKeyPath[] = u"SOFTWARE\\Halvex\\Granted";

// The DACL of the key at `path` below HKLM, read through the right its owner always has;
// nothing when there is no DACL.
std::optional<std::vector<Entry>> Dacl(std::u16string path) {
  UniqueKey key;
  // Any failure, or a DACL that isn't present, gives nullopt, so a missing key and a key without a
  // DACL look the same.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL, key.put()) != ERROR_SUCCESS) return {};
  // A descriptor larger than 512 bytes makes RegGetKeySecurity fail, and the helper then returns
  // nullopt.
  std::vector<BYTE> descriptor(512);
  DWORD size = static_cast<DWORD>(descriptor.size());
  if (RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor.data(), &size) != ERROR_SUCCESS) return {};
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted) || !present) return {};
  std::vector<Entry> entries;
  LPVOID ace = nullptr;
  // GetAce fails past the last index, which ends the loop.
  for (DWORD i = 0; GetAce(acl, i, &ace); ++i) {
    const auto* bytes = static_cast<const BYTE*>(ace);
    // The ACE header and the mask take 4 bytes each, so the SID starts at byte 8.
    const auto* sid = bytes + 8;
    ACCESS_MASK mask = 0;
    // Builds the little-endian mask from bytes 4 to 7, highest byte first.
    for (int b = 3; b >= 0; --b) mask = mask << 8 | bytes[4 + b];
    entries.emplace_back(bytes[0], bytes[1], mask, Sid(sid, sid + GetLengthSid(const_cast<BYTE*>(sid))));
  }
  return entries;
}

// Gives the key at `path` a DACL of allowed entries (nothing: no DACL at all).
void SetDacl(std::u16string path, const std::optional<std::vector<Entry>>& entries) {
  UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, WRITE_DAC, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  // 256 bytes hold the few entries these tests add; alignas(4) gives the ACL its DWORD alignment.
  alignas(4) BYTE acl[256];
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  // Only mask and SID are used: each entry is added as allowed with no inheritance flags, whatever
  // its tuple says.
  for (const auto& [type, flags, mask, sid] : entries.value_or(std::vector<Entry>{})) {
    // AddAccessAllowedAce takes a non-const SID pointer, so a copy is passed.
    Sid copy = sid;
    ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, mask, copy.data()));
  }
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  // A value sets a present DACL, empty or filled. nullopt sets no DACL, which lets everyone in.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, entries.has_value(), reinterpret_cast<PACL>(acl), FALSE));
  ASSERT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
}

using GrantKeyAccess = ptxtest::MachineTest;

TEST_F(GrantKeyAccess, EveryoneGetsFullControlBesideTheOtherEntries) {
  const struct {
    const char* what;
    std::optional<std::vector<Entry>> before;  // nothing: the key's default security
    bool noDacl;
    std::vector<Entry> after;
  } cases[] = {
      {"the default entries stay",
       std::nullopt,
       false,
       {{kAllowed, CONTAINER_INHERIT_ACE, KEY_ALL_ACCESS, kSystem},
        {kAllowed, CONTAINER_INHERIT_ACE, KEY_ALL_ACCESS, kAdministrators},
        {kAllowed, CONTAINER_INHERIT_ACE, KEY_READ, kUsers},
        kEveryoneFull}},
      {"Everyone's earlier entry is replaced",
       std::vector<Entry>{{kAllowed, 0, KEY_READ, kEveryone}, {kAllowed, 0, KEY_READ, kUsers}},
       false,
       {{kAllowed, 0, KEY_READ, kUsers}, kEveryoneFull}},
      {"an empty DACL", std::vector<Entry>{}, false, {kEveryoneFull}},
      {"no DACL", std::nullopt, true, {kEveryoneFull}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh key. `made` is closed so that the open below holds only
    // READ_CONTROL and WRITE_DAC, showing these suffice without recursion.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kGrantedKeyPath);
    CRegKey made;
    ASSERT_EQ(made.Create(HKEY_LOCAL_MACHINE, kGrantedKeyPath), ERROR_SUCCESS);
    made.Close();
    // With no starting DACL and noDacl unset, the key keeps the security it got on creation.
    if (c.before || c.noDacl) SetDacl(kGrantedKeyPath, c.before);
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kGrantedKeyPath, READ_CONTROL | WRITE_DAC), ERROR_SUCCESS);
    EXPECT_EQ(key.GrantKeyAccess(false), ERROR_SUCCESS);
    EXPECT_EQ(Dacl(kGrantedKeyPath), c.after);
  }
}

TEST_F(GrantKeyAccess, RecursionReachesEveryKeyThatCanBeOpened) {
  const std::u16string root = kGrantedKeyPath;
  for (const char16_t* child : {u"\\a\\a1", u"\\b", u"\\c"}) {
    CRegKey made;
    ASSERT_EQ(made.Create(HKEY_LOCAL_MACHINE, (root + child).c_str()), ERROR_SUCCESS);
  }
  // The empty DACL shuts everyone out of b, yet the recursive call still succeeds.
  SetDacl(root + u"\\b", std::vector<Entry>{});  // nobody may open it
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kGrantedKeyPath, KEY_ALL_ACCESS), ERROR_SUCCESS);

  EXPECT_EQ(key.GrantKeyAccess(true), ERROR_SUCCESS);
  for (const char16_t* granted : {u"", u"\\a", u"\\a\\a1", u"\\c"}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(granted));
    const auto dacl = Dacl(root + granted);
    ASSERT_TRUE(dacl);
    // In each key it reached, the new entry comes last.
    EXPECT_EQ(dacl->back(), kEveryoneFull);
  }
  EXPECT_EQ(Dacl(root + u"\\b"), std::vector<Entry>{}) << "left as it was";
}

TEST_F(GrantKeyAccess, WithoutRecursionOrOutsideTheNtFamilyLessIsDone) {
  CRegKey child;
  ASSERT_EQ(child.Create(HKEY_LOCAL_MACHINE, (std::u16string(kGrantedKeyPath) + u"\\child").c_str()), ERROR_SUCCESS);
  const auto childBefore = Dacl(std::u16string(kGrantedKeyPath) + u"\\child");
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kGrantedKeyPath, KEY_ALL_ACCESS), ERROR_SUCCESS);
  const auto before = Dacl(kGrantedKeyPath);

  // With the platform setting at 1, the call returns success and changes nothing.
  plat::SetMachineSetting("os.platform_id", "1");
  EXPECT_EQ(key.GrantKeyAccess(true), ERROR_SUCCESS);
  EXPECT_EQ(Dacl(kGrantedKeyPath), before) << "nothing done";
  // Removes the platform override for the rest of the test.
  plat::SetMachineSetting("os.platform_id", std::nullopt);

  // Without recursion only the key itself gains the entry, and the child's DACL is as before.
  EXPECT_EQ(key.GrantKeyAccess(false), ERROR_SUCCESS);
  EXPECT_EQ(Dacl(kGrantedKeyPath)->back(), kEveryoneFull);
  EXPECT_EQ(Dacl(std::u16string(kGrantedKeyPath) + u"\\child"), childBefore);
}

}  // namespace
