// The settings' IP rules in the tree: where each kind of range ends, what is ignored and
// logged, the neutralising of banned rules the settings no longer hold, the link-local
// range of the connected networks, and the rules of the machine's own addresses.
#include <gmock/gmock.h>

#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <functional>
#include <optional>
#include <string>

#include "firecore/policy/rule_uids.h"
#include "policy_fixture.h"
#include "shared/tests/logging/log_capture.h"

namespace firecore_test {
namespace {

using ::testing::Contains;

// The helpers read the core's snapshot text of one named rule; an empty result means the core
// holds no such rule.
class IpRules : public PolicyTest {
 protected:
  // The uid text of the banned rule of an IP rule.
  static std::u16string BannedUid(CPTXIPRule& rule) {
    // 39 holds the 38-character braced uid and its terminator.
    WCHAR text[39] = {};
    // The banned rule's uid is made from the IP rule's own id bytes, so each Banned range has its
    // own rule in the core.
    StringFromGUID2(UidFromBytes(rule.GetRuleId().data()), text, 39);
    return text;
  }
  std::string Trusted() { return RuleText(u"HVXID_CHECK_TRUSTED_IPS"); }
  std::string Standard() { return RuleText(u"HVXID_CHECK_STANDARD_IPS"); }
  std::string SqBlock() { return RuleText(u"HVXID_SOLVIQUE_BLOCK_RULE"); }
  std::string SqAllow() { return RuleText(u"HVXID_SOLVIQUE_ALLOW_RULE"); }
  // Neutralised rules are bound to the running test process's id, so this text changes from run to
  // run.
  std::string Process() { return " match process-id " + std::to_string(GetCurrentProcessId()) + "\n"; }
};

// These are the forms the two range rules take when no range of their kind is present: kept in
// place, but disabled.
constexpr char kTrustedOff[] = "rule {50585450-0002-0000-0101-102030405060} \"HVXID_CHECK_TRUSTED_IPS\" ALLOW disabled\n";
constexpr char kStandardOff[] =
    "rule {50585450-0002-0006-0001-102030405060} \"HVXID_CHECK_STANDARD_IPS\" JUMP "
    "{50585450-0002-0007-0000-102030405060} disabled\n";
// There is no newline here, because each case appends either " disabled log=1\n" or its match
// lines.
constexpr char kSqBlock[] =
    "rule {50585450-0001-0004-0001-102030405060} \"HVXID_SOLVIQUE_BLOCK_RULE\" BLOCK_AND_RESET_CONNECTION";
constexpr char kSqAllow[] = "rule {50585450-0001-0005-0001-102030405060} \"HVXID_SOLVIQUE_ALLOW_RULE\" ALLOW";

// Each kind of range in its rule; every rule that needs matches stays off without them.
TEST_F(IpRules, EachKindOfRangeEndsInItsRule) {
  const std::string none;
  const struct {
    const char* what;
    BOOL sqEnabled;
    std::function<void()> setup;
    std::string trusted, standard, sqBlock, sqAllow;
    std::u16string bannedName;  // a banned rule expected in the IP group
  } cases[] = {
      {"an IPv4 Home range", FALSE,
       [this] { AddIpV4Rule(NETWORK_TYPE_HOME, {10, 0, 0, 1}, {10, 0, 0, 9}); },
       "rule {50585450-0002-0000-0101-102030405060} \"HVXID_CHECK_TRUSTED_IPS\" ALLOW\n"
       "  match address-range remote 10.0.0.1 10.0.0.9\n",
       kStandardOff, std::string(kSqBlock) + " disabled log=1\n", std::string(kSqAllow) + " disabled log=1\n", u""},
      {"an IPv6 Home range", FALSE,
       [this] { AddIpV6Rule(NETWORK_TYPE_HOME, {0x20, 0x01, 0x0D, 0xB8, 0, 1}, 48); },
       "rule {50585450-0002-0000-0101-102030405060} \"HVXID_CHECK_TRUSTED_IPS\" ALLOW\n"
       "  match address-prefix remote 2001:db8:1::/48\n",
       kStandardOff, std::string(kSqBlock) + " disabled log=1\n", std::string(kSqAllow) + " disabled log=1\n", u""},
      {"a Work range", FALSE,
       [this] { AddIpV4Rule(NETWORK_TYPE_WORK, {192, 168, 0, 0}, {192, 168, 0, 255}); }, kTrustedOff,
       "rule {50585450-0002-0006-0001-102030405060} \"HVXID_CHECK_STANDARD_IPS\" JUMP "
       "{50585450-0002-0007-0000-102030405060}\n  match address-range remote 192.168.0.0 192.168.0.255\n",
       std::string(kSqBlock) + " disabled log=1\n", std::string(kSqAllow) + " disabled log=1\n", u""},
      {"a Public range without the reputation flag", TRUE,
       [this] { AddIpV4Rule(NETWORK_TYPE_PUBLIC, {172, 16, 0, 1}, {172, 16, 0, 2}); }, kTrustedOff,
       kStandardOff, std::string(kSqBlock) + " disabled log=1\n", std::string(kSqAllow) + " disabled log=1\n", u""},
      {"a reputation Public range", TRUE,
       [this] { AddIpV4Rule(NETWORK_TYPE_PUBLIC, {198, 51, 100, 7}, {198, 51, 100, 7}).sqFlag = 1; },
       kTrustedOff, kStandardOff, std::string(kSqBlock) + " disabled log=1\n",
       std::string(kSqAllow) + " log=1\n  match address-range remote 198.51.100.7 198.51.100.7\n", u""},
      {"a reputation Banned range while the service is off", FALSE,
       [this] {
         // A reputation Banned range with the service off leaves the block rule disabled.
         AddIpV4Rule(NETWORK_TYPE_BANNED, {192, 0, 2, 66}, {192, 0, 2, 66}).sqFlag = 1;
         AddProgram(u"C:\\own.exe", 0x21, PERMISSION_FULL).enableSq = 0;
       },
       kTrustedOff, kStandardOff, std::string(kSqBlock) + " disabled log=1\n",
       std::string(kSqAllow) + " disabled log=1\n", u""},
      {"a reputation Banned range spares the programs that do not use the service", TRUE,
       [this] {
         // With the service on, the block rule takes the range and negates the hash of each
         // program whose enableSq is 0, so rated.exe stays under the block while own.exe is
         // spared.
         AddIpV4Rule(NETWORK_TYPE_BANNED, {192, 0, 2, 66}, {192, 0, 2, 66}).sqFlag = 1;
         AddProgram(u"C:\\own.exe", 0x21, PERMISSION_FULL).enableSq = 0;
         AddProgram(u"C:\\rated.exe", 0x22, PERMISSION_FULL);
       },
       kTrustedOff, kStandardOff,
       std::string(kSqBlock) +
           " log=1\n  match address-range remote 192.0.2.66 192.0.2.66\n"
           "  match application-hash 21212121212121212121212121212121 negate\n",
       std::string(kSqAllow) + " disabled log=1\n", u""},
      {"a program without the service but no reputation Banned range", TRUE,
       [this] {
         // A reputation range that is not Banned only feeds the allow rule, so the program without
         // the service changes nothing.
         AddIpV4Rule(NETWORK_TYPE_PUBLIC, {198, 51, 100, 7}, {198, 51, 100, 7}).sqFlag = 1;
         AddProgram(u"C:\\own.exe", 0x21, PERMISSION_FULL).enableSq = 0;
       },
       kTrustedOff, kStandardOff, std::string(kSqBlock) + " disabled log=1\n",
       std::string(kSqAllow) + " log=1\n  match address-range remote 198.51.100.7 198.51.100.7\n", u""},
      {"a Banned range", FALSE,
       [this] { AddIpV4Rule(NETWORK_TYPE_BANNED, {203, 0, 113, 0}, {203, 0, 113, 255}, u"banned"); },
       kTrustedOff, kStandardOff, std::string(kSqBlock) + " disabled log=1\n",
       std::string(kSqAllow) + " disabled log=1\n", u"banned"},
      {"a Banned range that expires now", FALSE,
       [this] {
         // An expiration equal to the fake clock's current ticks still counts as live, so the
         // banned rule is made; one tick earlier counts as expired in the later test.
         AddIpV4Rule(NETWORK_TYPE_BANNED, {203, 0, 113, 0}, {203, 0, 113, 255}, u"expires now").expiration =
             ptxtest::FakeClock::kDefaultSystemTicks;
       },
       kTrustedOff, kStandardOff, std::string(kSqBlock) + " disabled log=1\n",
       std::string(kSqAllow) + " disabled log=1\n", u"expires now"},
      {"an unknown access level", FALSE,
       [this] { AddIpV4Rule(4, {203, 0, 113, 0}, {203, 0, 113, 255}, u"level four"); }, kTrustedOff,
       kStandardOff, std::string(kSqBlock) + " disabled log=1\n", std::string(kSqAllow) + " disabled log=1\n", u""},
  };
  // Each case resets the snapshot, both rule lists and sqEnabled, and rebuilds the tree before its
  // setup, so no case sees another's rules.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(control().LoadSnapshot("", nullptr));
    settings_.ipRules.clear();
    settings_.appRules.clear();
    bridge_.sqEnabled = c.sqEnabled;
    BuildAll();
    c.setup();
    EXPECT_TRUE(bridge_.UpdateIpRules(settings_));
    EXPECT_EQ(Trusted(), c.trusted);
    EXPECT_EQ(Standard(), c.standard);
    EXPECT_EQ(SqBlock(), c.sqBlock);
    EXPECT_EQ(SqAllow(), c.sqAllow);
    for (const auto& rule : settings_.ipRules) {
      // Only the expected banned description has a rule of its own; an empty description is looked
      // up as "-", which no rule is named.
      const bool banned = !c.bannedName.empty() && rule->description == c.bannedName;
      EXPECT_EQ(RuleText(rule->description.empty() ? u"-" : rule->description).empty(), !banned);
      const IpRuleId zero{};
      // Level 4 ranges get no id either, so a rule id is tied to the Banned level.
      EXPECT_EQ(rule->ruleId != zero, rule->accessLevel == NETWORK_TYPE_BANNED) << "only Banned ranges carry an id";
    }
  }
}

// A Banned range becomes a block-and-reset rule that logs, uses its description as its name and
// uses the uid made from its id.
TEST_F(IpRules, ABannedRangeBlocksAndResetsWithItsDescriptionAsName) {
  BuildAll();
  CPTXIPRule& v6 = AddIpV6Rule(NETWORK_TYPE_BANNED, {0x20, 0x01, 0x0D, 0xB8}, 32, u"banned v6");
  ASSERT_TRUE(bridge_.UpdateIpRules(settings_));
  EXPECT_EQ(RuleText(u"banned v6"), "rule " + plat::Utf16ToUtf8(BannedUid(v6)) +
                                        " \"banned v6\" BLOCK_AND_RESET_CONNECTION log=1\n"
                                        "  match address-prefix remote 2001:db8::/32\n");
}

// A rule made by an earlier push whose IP rule is now disabled, expired, bound to another
// network or of an unknown level is logged and neutralised in place by the clean-up.
TEST_F(IpRules, IgnoredRulesAreLoggedAndTheirEarlierRulesNeutralised) {
  BuildAll();
  // A single connected network, so that a rule bound to another MAC does not match it.
  SetGatewayMacs({{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}});
  const struct {
    const char* what;
    std::function<void(CPTXIPRule&)> change;
    const char* line;
  } cases[] = {
      {"disabled", [](CPTXIPRule& r) { r.enabled = 0; }, "Ignored following IP rule because it is not enabled: "},
      {"expired", [](CPTXIPRule& r) { r.expiration = ptxtest::FakeClock::kDefaultSystemTicks - 1; },
       "Ignored following IP rule because it expired: "},
      {"on another network",
       [](CPTXIPRule& r) {
         // A different first byte means the rule's MAC matches no connected gateway.
         r.macBytes[0] = 0x02;
         r.macLength = 6;
       },
       "[MAC selector] Ignored following IP rule because it doesn't match connected lans: "},
      {"of an unknown level", [](CPTXIPRule& r) { r.accessLevel = 4; },
       "Ignored following IP rule because its access level is unknown: "},
  };
  // Each case bans a different single address.
  BYTE last = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.ipRules.clear();
    CPTXIPRule& rule = AddIpV4Rule(NETWORK_TYPE_BANNED, {203, 0, 113, last}, {203, 0, 113, last}, u"was banned");
    ++last;
    const std::u16string uid = BannedUid(rule);
    ASSERT_TRUE(bridge_.UpdateIpRules(settings_));
    // The clean-up after the first push keeps the rule, since its IP rule is still valid.
    ASSERT_TRUE(bridge_.CleanUpIpRules(settings_));
    ASSERT_NE(RuleText(uid).find("\"was banned\" BLOCK_AND_RESET_CONNECTION log=1"), std::string::npos);
    c.change(rule);
    // The capture starts after the change, so only the second push's lines are seen.
    ptxtest::LogCapture log;
    ASSERT_TRUE(bridge_.UpdateIpRules(settings_));
    ASSERT_TRUE(bridge_.CleanUpIpRules(settings_));
    // Each ignored rule is logged at level 3 as its reason followed by the rule's ToString text.
    EXPECT_THAT(log.LinesOf(u"CFireCore::UpdateIpRules"),
                Contains(ptxtest::LogLine{3, u"CFireCore::UpdateIpRules", c.line + plat::Utf16ToUtf8(rule.ToString())}));
    // The rule keeps its uid but is renamed "Deleted rule", disabled and bound to this process.
    EXPECT_EQ(RuleText(uid), "rule " + plat::Utf16ToUtf8(uid) + " \"Deleted rule\" BLOCK_AND_RESET_CONNECTION disabled\n " +
                                 Process());
  }
  // A rule with the same range again takes the neutralised rule's place.
  settings_.ipRules.clear();
  CPTXIPRule& again = AddIpV4Rule(NETWORK_TYPE_BANNED, {203, 0, 113, 1}, {203, 0, 113, 1}, u"banned again");
  ASSERT_TRUE(bridge_.UpdateIpRules(settings_));
  EXPECT_NE(RuleText(BannedUid(again)).find("\"banned again\" BLOCK_AND_RESET_CONNECTION log=1"), std::string::npos);
}

// AddLinkLocalRule appends one fe80::/10 rule. Its level is the lowest-numbered level among
// enabled auto-created rules bound to a connected network. Work and Home give 0, and a disabled
// Home leaves Work's 1. With no such rule, or below version 6.0, it adds nothing and returns
// false.
TEST_F(IpRules, TheLinkLocalRangeTakesTheMostTrustingLevelOfTheConnectedNetworks) {
  const struct {
    const char* what;
    const char* version;  // major.minor
    std::vector<std::pair<DWORD, bool>> autoRules;  // level, enabled
    bool otherLan;  // the auto-created rules are bound to a network that is not connected
    std::optional<DWORD> level;
  } cases[] = {
      {"Work and Home networks", "6.1", {{NETWORK_TYPE_WORK, true}, {NETWORK_TYPE_HOME, true}}, false, 0},
      {"a Public network", "6.0", {{NETWORK_TYPE_PUBLIC, true}}, false, NETWORK_TYPE_PUBLIC},
      {"a disabled Home rule", "6.1", {{NETWORK_TYPE_HOME, false}, {NETWORK_TYPE_WORK, true}}, false, 1},
      {"no auto-created rule", "6.1", {}, false, std::nullopt},
      {"a network not connected", "6.1", {{NETWORK_TYPE_HOME, true}}, true, std::nullopt},
      {"before version 6.0", "5.2", {{NETWORK_TYPE_HOME, true}}, false, std::nullopt},
  };
  SetGatewayMacs({{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string version = c.version;
    plat::SetMachineSetting("os.major", version.substr(0, 1));
    plat::SetMachineSetting("os.minor", version.substr(2));
    settings_.ipRules.clear();
    // A user-made rule is not auto-created, so it never sets the link-local level.
    AddIpV4Rule(NETWORK_TYPE_HOME, {10, 0, 0, 1}, {10, 0, 0, 1});  // made by the user
    for (const auto& [level, enabled] : c.autoRules) {
      CPTXIPRule& rule = AddIpV4Rule(level, {192, 168, 1, 0}, {192, 168, 1, 255});
      rule.autoCreated = 1;
      rule.enabled = enabled;
      if (c.otherLan) {
        rule.macBytes[0] = 0x02;
        rule.macLength = 6;
      }
    }
    const std::size_t before = settings_.ipRules.size();
    EXPECT_EQ(bridge_.AddLinkLocalRule(settings_), c.level.has_value());
    ASSERT_EQ(settings_.ipRules.size(), before + (c.level ? 1 : 0));
    if (!c.level) continue;
    const CPTXIPRule& linkLocal = *settings_.ipRules.back();
    // 23 is AF_INET6 in Winsock.
    EXPECT_EQ(linkLocal.fromAddress.family, 23u);
    EXPECT_EQ(linkLocal.fromAddress.address[0], 0xFE);
    EXPECT_EQ(linkLocal.fromAddress.address[1], 0x80);
    EXPECT_EQ(linkLocal.toAddress.address[1], 0x80);
    // The extent of the range is carried by the prefix length of 10; the to-address checked above
    // starts like the from-address.
    EXPECT_EQ(linkLocal.ipv6PrefixLength, 10);
    EXPECT_EQ(linkLocal.accessLevel, *c.level);
  }
}

TEST_F(IpRules, WithoutLocalAddressesOnlyTheLoopbackRulesAreSent) {
  BuildAll();
  const std::string before = control().Snapshot();
  const unsigned updates = control().CallCount("IPolicyManager::UpdateRule");
  ASSERT_TRUE(bridge_.UpdateLocalAddressRules());
  EXPECT_EQ(control().CallCount("IPolicyManager::UpdateRule"), updates + 2);
  const std::string loopback =
      " ALLOW\n  match address remote 127.0.0.1\n  match address remote ::1\n  match direction inbound\n";
  EXPECT_EQ(RuleText(u"HVXID_ALLOW_LOOPBACK_APPLICATION"),
            "rule {50585450-0001-0000-0008-102030405060} \"HVXID_ALLOW_LOOPBACK_APPLICATION\"" + loopback);
  EXPECT_EQ(RuleText(u"HVXID_ALLOW_LOOPBACK_NETWORK"),
            "rule {50585450-0001-0000-0012-102030405060} \"HVXID_ALLOW_LOOPBACK_NETWORK\"" + loopback);
  // Both snapshots drop the two loopback rules, so any other change would show.
  EXPECT_EQ(WithoutRules(control().Snapshot(), {u"HVXID_ALLOW_LOOPBACK_APPLICATION", u"HVXID_ALLOW_LOOPBACK_NETWORK"}),
            WithoutRules(before, {u"HVXID_ALLOW_LOOPBACK_APPLICATION", u"HVXID_ALLOW_LOOPBACK_NETWORK"}));
}

// When adding an address fails, both loopback rules end up disabled, yet the update still reports
// success. Without a core it reports failure.
TEST_F(IpRules, TheLoopbackRulesStayOffWithoutTheirAddresses) {
  BuildAll();
  bridge_.SetLocalAddresses({V4(192, 168, 1, 10)});
  ASSERT_TRUE(control().FailCall("IMatchListBuilder::AddAddress", 2, FWSTATUS_FAILURE, true));
  ASSERT_TRUE(bridge_.UpdateLocalAddressRules());
  control().ClearFailures();
  for (const char16_t* name : {u"HVXID_ALLOW_LOOPBACK_APPLICATION", u"HVXID_ALLOW_LOOPBACK_NETWORK"})
    EXPECT_NE(RuleText(name).find(" disabled"), std::string::npos) << RuleText(name);
  EXPECT_FALSE(EngineDouble().UpdateLocalAddressRules()) << "no core";
}

// The network monitor's path refreshes the address rules when the addresses change.
TEST_F(IpRules, ANewIpConfigurationRefreshesTheLocalAddressRules) {
  BuildAll();
  const unsigned updates = control().CallCount("IPolicyManager::UpdateRule");
  bridge_.ForceUpdateNetworkInformation();
  // At least two updates, because the refill may update other rules as well.
  EXPECT_GE(control().CallCount("IPolicyManager::UpdateRule"), updates + 2);
  EXPECT_NE(RuleText(u"HVXID_ALLOW_LOOPBACK_NETWORK").find("match address remote 127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace firecore_test
