/*
 * Checks that opening or creating HKLM "SOFTWARE\Guarded" is granted or refused by comparing the
 * asked-for rights with the key's DACL. Before each case, Guard rewrites that DACL. The case then
 * opens the key and creates it again with its desired rights, and each result is compared with the
 * expected error code. The entries, SIDs and the Acl/AsAcl helpers come from the ACL fixture. The
 * second test opens with MAXIMUM_ALLOWED and checks which later calls the granted handle permits.
 */
#include "security/acl_fixture.h"

#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace acltest;
using ptxtest::UniqueKey;

using RegistryAccess = ptxtest::MachineTest;

// Gives the key HKLM "SOFTWARE\Guarded" a DACL (nothing: a null DACL), through the right
// its owner always has.
void Guard(const std::optional<std::vector<Ace>>& aces) {
  // ASSERT_* inside a void helper returns only from Guard, not from the test, so a failed step
  // here still lets the calling case run its checks.
  UniqueKey key;
  // Only WRITE_DAC is asked for. The test's own cases expect an empty DACL to still let the owner
  // change the security, so this open works whatever DACL the previous case left.
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Guarded", 0, nullptr, 0, WRITE_DAC, nullptr, key.put(), nullptr),
      ERROR_SUCCESS);
  // The bytes must live until RegSetKeySecurity, because the descriptor only points at them. For
  // nullopt the empty buffer is never handed over.
  Bytes acl = aces ? Acl(*aces) : Bytes{};
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  // A present DACL given as nullptr is a null DACL, which is not the same as an empty ACL: with
  // nullopt anyone gets in, while an empty vector keeps everyone out.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, aces ? AsAcl(acl) : nullptr, FALSE));
  ASSERT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
}

TEST_F(RegistryAccess, OpeningIsCheckedAgainstTheKeysDacl) {
  const struct {
    const char* what;
    std::optional<std::vector<Ace>> dacl;
    REGSAM desired;
    LONG expected;
  } cases[] = {
      {"a null DACL lets anyone in", std::nullopt, KEY_ALL_ACCESS, ERROR_SUCCESS},
      {"an empty DACL keeps everyone out", std::vector<Ace>{}, KEY_READ, ERROR_ACCESS_DENIED},
      {"the owner may still read and change the security", std::vector<Ace>{}, READ_CONTROL | WRITE_DAC, ERROR_SUCCESS},
      {"allowed to a group the process is in", std::vector<Ace>{Allow(kUsers, KEY_READ)}, KEY_READ, ERROR_SUCCESS},
      {"only what is allowed", std::vector<Ace>{Allow(kUsers, KEY_READ)}, KEY_READ | KEY_SET_VALUE,
       ERROR_ACCESS_DENIED},
      {"generic rights count as key rights", std::vector<Ace>{Allow(kEveryone, GENERIC_ALL)}, KEY_ALL_ACCESS,
       ERROR_SUCCESS},
      {"a denial before an allowance wins",
       std::vector<Ace>{Deny(kEveryone, KEY_SET_VALUE), Allow(kSystem, KEY_ALL_ACCESS)}, KEY_WRITE,
       ERROR_ACCESS_DENIED},
      {"an allowance before a denial wins",
       std::vector<Ace>{Allow(kSystem, KEY_ALL_ACCESS), Deny(kEveryone, KEY_SET_VALUE)}, KEY_WRITE, ERROR_SUCCESS},
      {"someone else's allowance", std::vector<Ace>{Allow(kStranger, KEY_ALL_ACCESS)}, KEY_READ, ERROR_ACCESS_DENIED},
      {"an entry only for sub-keys",
       std::vector<Ace>{Allow(kEveryone, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE)}, KEY_READ,
       ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case sets its own DACL, so the cases do not depend on the order they run in.
    Guard(c.dacl);
    UniqueKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Guarded", 0, c.desired, key.put()), c.expected);
    UniqueKey created;
    // The key always exists here, so creating it is an open and must give the same result as
    // RegOpenKeyExW.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Guarded", 0, nullptr, 0, c.desired, nullptr,
                              created.put(), nullptr),
              c.expected)
        << "creating an existing key opens it";
  }
}

TEST_F(RegistryAccess, MaximumAllowedHoldsWhatTheDaclAllows) {
  // Users may only read, yet MAXIMUM_ALLOWED still opens the key, with just the rights the DACL
  // grants.
  Guard(std::vector<Ace>{Allow(kUsers, KEY_READ)});
  UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Guarded", 0, MAXIMUM_ALLOWED, key.put()), ERROR_SUCCESS);
  DWORD size = 0;
  // A missing value gives ERROR_FILE_NOT_FOUND rather than a denial, which shows the handle holds
  // read access.
  EXPECT_EQ(RegQueryValueExW(key.get(), u"missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  const DWORD value = 1;
  EXPECT_EQ(RegSetValueExW(key.get(), u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_ACCESS_DENIED);

  // Only another SID is allowed now. The open succeeds anyway because the owner keeps its own
  // rights.
  Guard(std::vector<Ace>{Allow(kStranger, KEY_ALL_ACCESS)});
  UniqueKey owner;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Guarded", 0, MAXIMUM_ALLOWED, owner.put()), ERROR_SUCCESS)
      << "the owner's own rights";
  // A size query failing with ERROR_INSUFFICIENT_BUFFER instead of ERROR_ACCESS_DENIED shows that
  // reading the security was granted.
  EXPECT_EQ(RegGetKeySecurity(owner.get(), DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
