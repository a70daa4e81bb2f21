/*
 * Checks how the engine answers questions about its rules from the current settings: the reason
 * code for a decision, the text that describes a rule, an application rule's permissions, the
 * verdict for a remote address, a copy of the IP rules, and the refresh of reputation rules when
 * traffic hits them. Each test first puts rules into the settings through `Edit`, then calls one
 * engine method and checks what it returns or writes. Most tests run a table of cases in a loop
 * and attach the case name to each failure, so a failing row can be found without a debugger.
 */
#include "engine/tests/engine_fixture.h"

#include "firecore/hvx_id_table.h"
#include "shared/os/os_queries.h"

#include <win32/files/machine.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

namespace engine_test {
namespace {

class RuleAnswers : public EngineTest {
 protected:
  // An IP rule of one address with its id.
  static std::unique_ptr<CPTXIPRule> IpRule(const AddressRecord& address, DWORD accessLevel, BYTE idSeed) {
    auto rule = std::make_unique<CPTXIPRule>();
    rule->fromAddress = address;
    rule->toAddress = address;
    rule->accessLevel = accessLevel;
    // The id comes from `Hash(idSeed)`, so rules built with different seeds have different ids;
    // `ACopyOfEveryIpRule` relies on this when it finds the second rule by `Hash(2)`.
    rule->ruleId = Hash(idSeed);
    return rule;
  }
  // Builds a service port rule with TCP 80 and UDP 53 inbound, enabled;
  // `RulesAreDescribedFromTheSettings` expects exactly these values in the description text.
  static std::unique_ptr<CSystemServicePort> Port(const std::u16string& name) {
    auto port = std::make_unique<CSystemServicePort>();
    port->name = name;
    port->tcpIn = u"80";
    port->udpIn = u"53";
    port->enabled = 1;
    return port;
  }
  // Returns the GUID the engine holds for a fixed rule index, so the cases below do not have to
  // hard-code GUIDs.
  const GUID& Id(HvxIdIndex index) { return engine.GetHvxId(index); }
};

TEST_F(RuleAnswers, DecisionReasons) {
  engine.Edit([](CPTXSettings& settings) {
    settings.ipRules.push_back(IpRule(Record4(10, 0, 0, 1), NETWORK_TYPE_BANNED, 0x40));
    settings.sysPorts.clear();
    settings.sysPorts.push_back(Port(u"Web"));
  });
  // The ids are read after the edit because both come from the stored rule objects rather than
  // from the helper's arguments.
  const GUID ipRuleId = engine.Read([](CPTXSettings& s) { return AsGuid(s.ipRules.back()->GetRuleId()); });
  const GUID portTcpId = engine.Read([](CPTXSettings& s) { return AsGuid(s.sysPorts[0]->GetTcpRuleId()); });
  const GUID idsRule = Id(HVXID_IDS_SMBDIE);
  struct Case {
    const char* name;
    GUID rule;
    std::vector<GUID> matched;
    DWORD reason;
    GUID outId;
  };
  // Reason codes as the cases pin them: an IDS rule among the matches gives 32 and is reported
  // through `out`; IP rules and the blocked-addresses check give 4; port rules and port groups
  // give 5; the unknown-program block gives 7; anything else gives 1. The first row shows that the
  // matched list is searched before the decided rule. The second row shows that the IDS policy id
  // in that list does not count as an IDS match.
  const Case cases[] = {
      {"an IDS rule among the matches wins over an IP rule", ipRuleId, {Id(HVXID_CHECK_BLOCKED_IPS), idsRule}, 32,
       idsRule},
      {"the IDS policy itself is no IDS decision", Id(HVXID_ALLOW_ARP), {Id(HVXID_POLICY_IDS)}, 1, GUID_NULL},
      {"the blocked addresses check", Id(HVXID_CHECK_BLOCKED_IPS), {}, 4, GUID_NULL},
      {"an IP rule of the settings", ipRuleId, {}, 4, GUID_NULL},
      {"a port group", Id(HVXID_UDP_PORTS_RULES_GROUP), {}, 5, GUID_NULL},
      {"a service's port rule", portTcpId, {}, 5, GUID_NULL},
      {"the unknown-program block", Id(HVXID_BLOCK_UNKNOWN_APP_RULE), {}, 7, GUID_NULL},
      {"anything else", Id(HVXID_ALLOW_ARP), {}, 1, GUID_NULL},
  };
  for (const Case& c : cases) {
    // `out` is reset for each case so that a value left over from an earlier row cannot make the
    // `outId` check pass.
    GUID out = GUID_NULL;
    // No event is passed, so the reason depends only on the rule id and the matched list.
    EXPECT_EQ(engine.GetDecisionReason(nullptr, c.rule, c.matched, &out), c.reason) << c.name;
    EXPECT_EQ(out, c.outId) << c.name;
  }
}

TEST_F(RuleAnswers, RulesAreDescribedFromTheSettings) {
  engine.Edit([](CPTXSettings& settings) {
    settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\app.exe", 2, 0, Hash(1)));
    settings.sysPorts.clear();
    settings.sysPorts.push_back(Port(u"Web"));
  });
  const GUID udpId = engine.Read([](CPTXSettings& s) { return AsGuid(s.sysPorts[0]->GetUdpRuleId()); });
  // Starts with non-empty text so the checks show that `DescribeRule` overwrites its output and
  // does not append to it.
  std::u16string text = u"stale";
  engine.DescribeRule(text, AsGuid(Hash(1)));
  // `rfind` with position 0 tests only for a prefix, because the text after the opening
  // parenthesis is not fixed by this test.
  EXPECT_EQ(text.rfind(u"App Rule: C:\\app.exe (", 0), 0u) << plat::Utf16ToUtf8(text);
  engine.DescribeRule(text, udpId);
  EXPECT_EQ(text, u"System Ports Rule: Web (tcp=80, udp=53, enabled=1, standard=0)");
  // An id that no rule in the settings has clears the text.
  engine.DescribeRule(text, AsGuid(Hash(99)));
  EXPECT_EQ(text, u"");
  // The text is refilled before the `GUID_NULL` call, so this check proves that the call itself
  // empties it.
  text = u"stale";
  engine.DescribeRule(text, GUID_NULL);
  EXPECT_EQ(text, u"");
}

TEST_F(RuleAnswers, ApplicationRulePermissions) {
  engine.Edit([](CPTXSettings& settings) {
    settings.enableSq = 1;
    // The 0x100 bit in the permission marks this rule as force-decided; its reputation flag is
    // switched off while the global one stays on.
    auto forced = CPTXAppRule::CreateForPathAndHash(u"C:\\forced.exe", 0x102, 7, Hash(1));
    forced->enableSq = 0;
    settings.appRules.push_back(std::move(forced));
    // The low byte of 0x201 is 1, which is the permission the plain case expects.
    auto plain = CPTXAppRule::CreateForPathAndHash(u"C:\\plain.exe", 0x201, 5, Hash(2));
    settings.appRules.push_back(std::move(plain));
  });
  struct Case {
    const char* name;
    std::u16string path;
    std::optional<Md5Hash> md5;
    BOOL decided;
    DWORD permission;
    DWORD qxPermission;
    BOOL sqEnabled;
  };
  // A row with 99 for both permissions shows that the call left them as they were. The "no rule"
  // row still expects `sqEnabled` TRUE although the call started from FALSE, so the flag is
  // written from the global `enableSq` even when no rule matches.
  const Case cases[] = {
      {"the system process", u"system process", std::nullopt, TRUE, PERMISSION_FULL, 1, TRUE},
      {"a force-decided rule decides nothing but clears reputation", u"C:\\forced.exe", Hash(1), FALSE, 99, 99, FALSE},
      {"a plain rule gives its low byte", u"C:\\plain.exe", Hash(2), TRUE, 1, 5, TRUE},
      {"no rule", u"C:\\other.exe", Hash(3), FALSE, 99, 99, TRUE},
  };
  for (const Case& c : cases) {
    FakeEvent event;
    event.imagePath = c.path;
    event.hasMd5 = c.md5.has_value();
    if (c.md5) event.md5 = *c.md5;
    // These sentinel values show which of the outputs the call actually writes.
    DWORD permission = 99;
    DWORD qxPermission = 99;
    BOOL sqEnabled = FALSE;
    EXPECT_EQ(engine.GetApplicationRulePermission(&event, permission, qxPermission, sqEnabled), c.decided) << c.name;
    EXPECT_EQ(permission, c.permission) << c.name;
    EXPECT_EQ(qxPermission, c.qxPermission) << c.name;
    EXPECT_EQ(sqEnabled, c.sqEnabled) << c.name;
  }
}

TEST_F(RuleAnswers, RemoteAddressVerdicts) {
  const ULONGLONG now = GetSystemTimeAsFileTime64();
  struct Case {
    const char* name;
    DWORD cached;
    DWORD accessLevel;
    ULONGLONG expiration;
    LONG enabled;
    DWORD verdict;
  };
  // The "later" row expires one second ahead (10'000'000 ticks), and the "expired" row one tick in
  // the past. Access level 4 is outside the levels the verdict knows, so it gives 0, the same as
  // having no rule.
  const Case cases[] = {
      {"the cache wins", 6, NETWORK_TYPE_HOME, kIpRuleNeverExpires, 1, 6},
      {"a banned rule blocks", 0, NETWORK_TYPE_BANNED, kIpRuleNeverExpires, 1, 6},
      {"a trusted rule allows", 0, NETWORK_TYPE_HOME, kIpRuleNeverExpires, 1, 1},
      {"a rule expiring later decides", 0, NETWORK_TYPE_WORK, now + 10'000'000, 1, 1},
      {"an expired rule never decides", 0, NETWORK_TYPE_BANNED, now - 1, 1, 0},
      {"a disabled rule never decides", 0, NETWORK_TYPE_BANNED, kIpRuleNeverExpires, 0, 0},
      {"an unknown access level decides nothing", 0, 4, kIpRuleNeverExpires, 1, 0},
  };
  for (const Case& c : cases) {
    // A non-zero cached verdict is returned before any rule is looked at, as the first row shows
    // with a Home rule that would otherwise give 1.
    engine.cachedVerdict = c.cached;
    // Each case replaces the whole rule list, so no rule from an earlier row can decide this one.
    engine.Edit([&](CPTXSettings& settings) {
      settings.ipRules.clear();
      auto rule = IpRule(Record4(10, 0, 0, 1), c.accessLevel, 1);
      rule->expiration = c.expiration;
      rule->enabled = c.enabled;
      settings.ipRules.push_back(std::move(rule));
    });
    EXPECT_EQ(engine.GetRemoteAddressVerdict(V4(10, 0, 0, 1), 443, FALSE, 6), c.verdict) << c.name;
  }
  // An address no rule holds.
  EXPECT_EQ(engine.GetRemoteAddressVerdict(V4(10, 0, 0, 2), 443, FALSE, 6), 0u);
}

TEST_F(RuleAnswers, ACopyOfEveryIpRule) {
  engine.Edit([](CPTXSettings& settings) {
    settings.ipRules.clear();
    settings.ipRules.push_back(IpRule(Record4(10, 0, 0, 1), NETWORK_TYPE_HOME, 1));
    settings.ipRules.push_back(IpRule(Record4(10, 0, 0, 2), NETWORK_TYPE_BANNED, 2));
  });
  // `copies` starts with one element. The result of 3 and the banned rule at index 2 show that the
  // copies are appended after it and that the new size is returned.
  std::vector<CPTXIPRule> copies(1);
  EXPECT_EQ(engine.CopyIpRules(copies), 3u);
  EXPECT_EQ(copies[2].accessLevel, NETWORK_TYPE_BANNED);
  EXPECT_EQ(copies[2].ruleId, Hash(2));
  // `IsSqEnabled` reports the settings' `enableSq`, whatever its value is here.
  EXPECT_EQ(engine.IsSqEnabled(), engine.Read([](CPTXSettings& s) { return static_cast<BOOL>(s.enableSq); }));
}

TEST_F(RuleAnswers, ReputationRulesHitByTrafficAreRefreshed) {
  plat::SetMachineSetting("timezone_bias_minutes", "-120");  // two hours east of UTC
  SYSTEMTIME local{};
  local.wYear = 2026;
  local.wMonth = 1;
  local.wDay = 1;
  local.wHour = 2;  // the fake clock's 2026-01-01 00:00 UTC
  DATE expectedDate = 0;
  // The expected `dateModified` is the local wall-clock time turned into an OLE `DATE`, so the
  // check also covers the time-zone bias set above.
  ASSERT_TRUE(SystemTimeToVariantTime(&local, &expectedDate));
  // Taken before the hit; the expiration check below needs it to equal the engine's own reading of
  // the clock.
  const ULONGLONG before = GetSystemTimeAsFileTime64();
  engine.Edit([](CPTXSettings& settings) {
    settings.ipRules.clear();
    // Two reputation rules for the same address, one allowed and one banned, show that every
    // matching rule with `sqFlag` is refreshed, whatever its access level.
    auto allowed = IpRule(Record4(10, 0, 0, 9), NETWORK_TYPE_PUBLIC, 1);
    allowed->sqFlag = 1;
    settings.ipRules.push_back(std::move(allowed));
    auto blocked = IpRule(Record4(10, 0, 0, 9), NETWORK_TYPE_BANNED, 2);
    blocked->sqFlag = 1;
    settings.ipRules.push_back(std::move(blocked));
    settings.ipRules.push_back(IpRule(Record4(10, 0, 0, 9), NETWORK_TYPE_PUBLIC, 3));  // not a reputation rule
    // The mask is cleared so that the check after the hit sees only the bits the hit sets.
    settings.dirtyMask = 0;
  });
  FakeEvent event;
  event.direction = FW_DIRECTION_INBOUND;
  event.source = V4(10, 0, 0, 9);
  event.destination = V4(192, 168, 1, 2);
  event.imagePath = u"C:\\app.exe";
  event.processId = 4242;
  // The second argument marks the connection as blocked; a blocked hit pushes expiration 30 days
  // ahead (2592000 s × 10'000'000 ticks).
  engine.OnSqRuleMatched(&event, TRUE);

  engine.Read([&](CPTXSettings& settings) {
    // Only the IP bit is set, because nothing but IP rules changed.
    EXPECT_EQ(settings.dirtyMask, PTX_SETTINGS_DIRTY_IP);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(settings.ipRules[i]->appPath, u"C:\\app.exe");
      EXPECT_EQ(settings.ipRules[i]->expiration, before + 2592000ULL * 10'000'000);
      EXPECT_DOUBLE_EQ(settings.ipRules[i]->dateModified, expectedDate);
    }
    // The rule without `sqFlag` matches the same address but is left untouched.
    EXPECT_EQ(settings.ipRules[2]->appPath, u"");
    return 0;
  });
  EXPECT_EQ(engine.ReputationConnections(), (std::vector<BOOL>{TRUE, FALSE}));
  const DWORD remote = 0x0900000A;  // 10.0.0.9 as it lies in memory
  // Two responses with code 11 carry the remote address as a raw DWORD; their count matches the
  // two reputation rules that were refreshed.
  EXPECT_EQ(engine.TestResponses(), (std::vector<std::pair<DWORD, DWORD>>{{11, remote}, {11, remote}}));
  // Not blocked: the rules never expire. The engine's own process changes nothing.
  engine.OnSqRuleMatched(&event, FALSE);
  // After an unblocked hit the first rule's expiration is back at `kIpRuleNeverExpires`, replacing
  // the 30-day value set by the blocked hit.
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.ipRules[0]->expiration; }), kIpRuleNeverExpires);
  event.processId = GetCurrentProcessId();
  engine.OnSqRuleMatched(&event, TRUE);
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.ipRules[0]->expiration; }), kIpRuleNeverExpires);
  // The total of four connections is counted across all three calls.
  EXPECT_EQ(engine.ReputationConnections().size(), 4u);
}

}  // namespace
}  // namespace engine_test
