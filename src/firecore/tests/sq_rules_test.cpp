// The reputation groups of the application policy: the five group rules replaced in
// place, the cache group renumbered from 1 with only the rules the core took, the ignored
// addresses from the user's IP rules, connected standby, and the shutdown.
#include <gmock/gmock.h>

#include <win32/text/utf.h>

#include <string>
#include <vector>

#include "firecore/policy/rule_uids.h"
#include "policy_fixture.h"
#include "shared/net/fire_address.h"

namespace firecore_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each test starts from a fully built policy. The helpers fill the bridge's cache and produce the
// exact rule text the cache group is expected to hold.
class SqRules : public PolicyTest {
 protected:
  void SetUp() override {
    PolicyTest::SetUp();
    // This runs after the base SetUp, so every test starts with the application policy already
    // built before UpdateSqRules replaces rules in it.
    BuildAll();
  }
  // `count` allowed entries, 198.51.100.1 upward, port 1000 upward.
  void CacheOf(std::size_t count, DWORD verdict = FW_ACTION_ALLOW) {
    // The cache is cleared first, so a later call replaces the cache rather than adding to it; the
    // "shrunk to two" case depends on this.
    bridge_.sqCache.clear();
    for (std::size_t i = 0; i < count; ++i) {
      SolviqueCacheEntry entry;
      entry.address = V4(198, 51, static_cast<BYTE>(100 + i / 250), static_cast<BYTE>(1 + i % 250));
      entry.port = static_cast<USHORT>(1000 + i);
      entry.protocol = 6;
      entry.verdict = verdict;
      bridge_.sqCache.push_back(entry);
    }
  }
  std::vector<std::string> Group(HvxIdIndex group) { return GroupRules(HVXID_POLICY_APPLICATION, group, true); }
  static std::string CacheRule(unsigned counter, const char* address) {
    char text[96];
    // The counter fills the last eight hex digits low byte first: counter 1 gives "01000000" and
    // counter 256 gives "00010000".
    std::snprintf(text, sizeof text, "\"{50585450-0001-0008-0002-0000%02X%02X%02X%02X}\" ALLOW %s", counter & 0xFF,
                  (counter >> 8) & 0xFF, (counter >> 16) & 0xFF, (counter >> 24) & 0xFF, address);
    return text;
  }
  std::vector<std::string> CacheRules(unsigned count) {
    std::vector<std::string> rules;
    for (unsigned i = 0; i < count; ++i) {
      // These are the same addresses CacheOf produces, numbered from 1, so CacheRules(n) is the
      // expected group for the first n allowed entries.
      const std::string address = "198.51." + std::to_string(100 + i / 250) + "." + std::to_string(1 + i % 250);
      rules.push_back(CacheRule(i + 1, address.c_str()));
    }
    return rules;
  }
};

// These are the five group rules, in the order each update must leave them; the cache rule jumps
// to the cache group.
const std::vector<std::string> kGroupRules = {
    "\"HVXID_SOLVIQUE_DNS_RULE\" ALLOW", "\"HVXID_SOLVIQUE_IGNOREDIPS\" ALLOW",
    "\"HVXID_SOLVIQUE_CACHE_RULE\" JUMP {50585450-0001-0004-0000-102030405060}",
    "\"HVXID_SOLVIQUE_ASKPP_RULE\" ASK_POINT_PRODUCT", "\"HVXID_SOLVIQUE_ENDALLOW_RULE\" ALLOW"};

// The cases run in order on one fixture, so each case tests replacing the group the case before it
// left behind.
TEST_F(SqRules, TheCacheGroupMirrorsTheCacheAndLeftoversAreDeleted) {
  // The "rules" column is the expected count. The test expects 250 entries to give 200, an INVALID
  // verdict to give a rule per entry, and a blocked verdict to give none.
  const struct {
    const char* what;
    std::size_t entries;
    DWORD verdict;
    unsigned rules;
  } cases[] = {
      {"five entries", 5, FW_ACTION_ALLOW, 5},
      {"shrunk to two", 2, FW_ACTION_ALLOW, 2},
      {"250 entries, of which 200 are looked at", 250, FW_ACTION_ALLOW, 200},
      {"none yet rated", 3, FW_ACTION_INVALID, 3},
      {"all rated as blocked", 4, FW_ACTION_BLOCK_AND_RESET_CONNECTION, 0},
      {"three again", 3, FW_ACTION_ALLOW, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CacheOf(c.entries, c.verdict);
    ASSERT_TRUE(bridge_.UpdateSqRules());
    // For "shrunk to two", rules 3 to 5 from the five-entry run must be gone, not just left
    // unused.
    EXPECT_THAT(Group(HVXID_SOLVIQUE_CACHE_GROUP), ElementsAreArray(CacheRules(c.rules)));
    EXPECT_THAT(Group(HVXID_SOLVIQUE_GROUP), ElementsAreArray(kGroupRules)) << "replaced in place";
  }
  // This records the largest count across all runs: 200 from the 250-entry case, not 250.
  EXPECT_EQ(bridge_.largestSqCacheAsk.load(), 200u);
}

// The blocked entry comes first, so the allowed entry can only be numbered 1 if a skipped entry
// takes no number.
TEST_F(SqRules, ACacheRuleTakesItsDirectionPortAndProtocolAndBlockedEntriesAreSkipped) {
  SolviqueCacheEntry blocked;
  blocked.address = V4(192, 0, 2, 1);
  blocked.verdict = FW_ACTION_BLOCK_AND_RESET_CONNECTION;
  SolviqueCacheEntry inbound;
  inbound.address = V4(198, 51, 100, 9);
  inbound.port = 5353;
  inbound.protocol = 17;
  inbound.inbound = 1;
  inbound.verdict = FW_ACTION_ALLOW;
  bridge_.sqCache = {blocked, inbound};
  ASSERT_TRUE(bridge_.UpdateSqRules());
  // The uid ends in 01000000, which is counter 1 in CacheRule's low-byte-first order.
  EXPECT_EQ(RuleText(u"{50585450-0001-0008-0002-000001000000}"),
            "rule {50585450-0001-0008-0002-000001000000} \"{50585450-0001-0008-0002-000001000000}\" ALLOW\n"
            "  match address remote 198.51.100.9\n  match port remote 5353\n  match direction inbound\n"
            "  match protocol 17\n");
}

// A refused append must not use up its number: the next run's deletion stops at the
// first gap, and a rule beyond it would keep allowing an address rated bad since.
TEST_F(SqRules, ARefusedCacheRuleTakesNoNumber) {
  CacheOf(5);
  // One AddRuleToGroup call is made to fail; the trailing note ties it to the third cache entry,
  // 198.51.100.3.
  ASSERT_TRUE(control().FailCall("IPolicyManager::AddRuleToGroup", 5, FWSTATUS_FAILURE, false));  // the third entry
  ASSERT_TRUE(bridge_.UpdateSqRules());
  // Numbers stay contiguous: entries .4 and .5 move up to take numbers 3 and 4.
  std::vector<std::string> expected = {CacheRule(1, "198.51.100.1"), CacheRule(2, "198.51.100.2"),
                                       CacheRule(3, "198.51.100.4"), CacheRule(4, "198.51.100.5")};
  EXPECT_THAT(Group(HVXID_SOLVIQUE_CACHE_GROUP), ElementsAreArray(expected));
  // With no gap left behind, the smaller run must delete the first run's rules 3 and 4 and keep
  // exactly two.
  CacheOf(2);
  ASSERT_TRUE(bridge_.UpdateSqRules());
  EXPECT_THAT(Group(HVXID_SOLVIQUE_CACHE_GROUP), ElementsAreArray(CacheRules(2)));
}

// The user's rules that are not Banned and not expired are never rated; every copied
// rule's address leaves the cache.
TEST_F(SqRules, TheUsersCurrentRulesAreIgnoredAddresses) {
  const ULONGLONG now = ptxtest::FakeClock::kDefaultSystemTicks;
  // An expiration equal to the fake clock's now still counts as current; the Work rule at now - 1
  // has already expired.
  AddIpV4Rule(NETWORK_TYPE_HOME, {10, 1, 0, 1}, {10, 1, 0, 9}).expiration = now;  // expires now: still counts
  AddIpV4Rule(NETWORK_TYPE_WORK, {10, 2, 0, 1}, {10, 2, 0, 1}).expiration = now - 1;
  // The Banned rule is left out of the ignored list, but its address is still expected among the
  // cache removals.
  AddIpV4Rule(NETWORK_TYPE_BANNED, {10, 3, 0, 1}, {10, 3, 0, 1});
  AddIpV6Rule(NETWORK_TYPE_PUBLIC, {0x20, 0x01, 0x0D, 0xB8}, 32);
  // The bridge reads its own copy of the rules, so the settings' rules are copied into it before
  // the update.
  for (const auto& rule : settings_.ipRules) bridge_.ipRules.push_back(*rule);
  ASSERT_TRUE(bridge_.UpdateSqRules());
  const std::string ignored = RuleText(u"HVXID_SOLVIQUE_IGNOREDIPS");
  // The built-in addresses end with "::1/128\n", which is 8 characters, so only the text after it
  // (the user's part) is compared.
  const std::string userPart = ignored.substr(ignored.find("::1/128\n") + 8);
  EXPECT_EQ(userPart, "  match address-range remote 10.1.0.1 10.1.0.9\n  match address-prefix remote 2001:db8::/32\n");
  std::vector<std::string> removed;
  for (const FireAddress& address : bridge_.sqCacheRemovals)
    removed.push_back(plat::Utf16ToUtf8(FireAddressToString(&address)));
  // All four copied rules are expected here, expired and Banned included, in the order they were
  // added. A range appears by its first address, and IPv6 is printed fully expanded.
  EXPECT_THAT(removed, ElementsAre("10.1.0.1", "10.2.0.1", "10.3.0.1", "2001:0db8:0000:0000:0000:0000:0000:0000"));
}

TEST_F(SqRules, InConnectedStandbyTheAskRuleIsSentDisabled) {
  // Suppression is set before the update so the ask rule is built in its disabled form.
  bridge_.sqAskSuppressed = TRUE;
  ASSERT_TRUE(bridge_.UpdateSqRules());
  // The ask rule keeps its match lines and is only marked disabled, while the end rule has no
  // matches at all.
  EXPECT_EQ(RuleText(u"HVXID_SOLVIQUE_ASKPP_RULE"),
            "rule {50585450-0001-0007-0001-102030405060} \"HVXID_SOLVIQUE_ASKPP_RULE\" ASK_POINT_PRODUCT disabled\n"
            "  match application \"*\"\n  match event-kind 2\n  match event-kind 0\n");
  EXPECT_EQ(RuleText(u"HVXID_SOLVIQUE_ENDALLOW_RULE"),
            "rule {50585450-0001-0008-0001-102030405060} \"HVXID_SOLVIQUE_ENDALLOW_RULE\" ALLOW\n");
}

// Rules that pass traffic past the rating only through their matches stay off without
// them; the end rule allows by design.
TEST_F(SqRules, WithoutMatchListsOnlyTheEndRuleAllows) {
  CacheOf(2);
  // The failure is cleared once the update has run, before the groups are read back.
  ASSERT_TRUE(control().FailCall("IRuleBuilder::GetMatchListBuilder", 1, FWSTATUS_FAILURE, true));
  ASSERT_TRUE(bridge_.UpdateSqRules());
  control().ClearFailures();
  // Only rules that need a match list are disabled. The cache jump and the end allow rule stay
  // enabled, with no match needed.
  EXPECT_THAT(Group(HVXID_SOLVIQUE_GROUP),
              ElementsAre("\"HVXID_SOLVIQUE_DNS_RULE\" ALLOW disabled", "\"HVXID_SOLVIQUE_IGNOREDIPS\" ALLOW disabled",
                          "\"HVXID_SOLVIQUE_CACHE_RULE\" JUMP {50585450-0001-0004-0000-102030405060}",
                          "\"HVXID_SOLVIQUE_ASKPP_RULE\" ASK_POINT_PRODUCT disabled",
                          "\"HVXID_SOLVIQUE_ENDALLOW_RULE\" ALLOW"));
  // Every cache rule needs matches, so none is expected even though two entries are cached.
  EXPECT_THAT(Group(HVXID_SOLVIQUE_CACHE_GROUP), ElementsAre());
}

TEST_F(SqRules, OnceShuttingDownNothingReachesTheCore) {
  bridge_.Uninit();
  // This baseline is taken after Uninit, so any later core access would raise the count.
  const unsigned managers = control().CallCount("IControl::GetPolicyManager");
  // The timer callback is called directly, the same way a timer would call it, with the bridge as
  // context.
  CFireCore::OnSqRuleUpdateTimer(&bridge_, TRUE);
  EXPECT_FALSE(bridge_.UpdateSqRules());
  EXPECT_EQ(control().CallCount("IControl::GetPolicyManager"), managers);
}

}  // namespace
}  // namespace firecore_test
