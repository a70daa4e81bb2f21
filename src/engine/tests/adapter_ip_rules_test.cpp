// The IP rules of the machine's networks: finding the adapter without a rule (and the
// duplicates deleted on the way), adding or updating an adapter's rule, the level Windows
// gives a network, and the one-time link-local repair.
#include "engine/tests/engine_fixture.h"

#include <ptxtest/unique_handle.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace engine_test {
namespace {

// An adapter on 192.168.<subnet>.10/24 with the gateway's link-layer address given.
CPtxNetworkAdapter Adapter(const std::u16string& name, BYTE subnet, std::vector<BYTE> mac) {
  // An empty MAC vector gives an adapter without a gateway MAC, since the length comes from the
  // vector.
  CPtxNetworkAdapter adapter;
  adapter.isPrivate = TRUE;
  adapter.name = name;
  adapter.description = name + u" adapter";
  std::copy(mac.begin(), mac.end(), adapter.gatewayMac);
  adapter.gatewayMacLength = static_cast<DWORD>(mac.size());
  adapter.addresses.push_back({4, Record4(192, 168, subnet, 10)});
  adapter.masks.push_back(0xFFFFFF00);
  return adapter;
}

struct RuleSpec {
  const char16_t* from;
  const char16_t* to;
  const char16_t* mac;
  DWORD level;
  LONG autoCreated;
};

// Sets only the text fields, level and auto flag, then has the rule parse its text; every other
// field keeps the rule's default.
std::unique_ptr<CPTXIPRule> MakeRule(const RuleSpec& spec) {
  auto rule = std::make_unique<CPTXIPRule>();
  rule->fromText = spec.from;
  rule->toText = spec.to;
  rule->macText = spec.mac;
  rule->accessLevel = spec.level;
  rule->autoCreated = spec.autoCreated;
  rule->ParseTextFields();
  return rule;
}

// "from-to mac level auto" per rule, in order, then "autotrust N".
std::vector<std::string> Summary(const CPTXSettings& settings) {
  std::vector<std::string> lines;
  for (const auto& rule : settings.ipRules) {
    lines.push_back(plat::Utf16ToUtf8(rule->fromText + u"-" + rule->toText + u" " + rule->macText) + " L" +
                    std::to_string(rule->accessLevel) + (rule->autoCreated != 0 ? " auto" : ""));
  }
  lines.push_back("autotrust " + std::to_string(settings.autoTrustNetwork));
  return lines;
}
std::vector<std::string> Summary(RecordingEngine& engine) {
  // What the engine holds in memory; the overload given a freshly loaded CPTXSettings shows what
  // was saved.
  return engine.Read([](CPTXSettings& settings) { return Summary(settings); });
}

// False both when the key cannot be opened and when the value is absent; only presence is checked,
// not the value.
bool UpdateLinkLocalPresent() {
  ptxtest::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  return RegQueryValueExW(key.get(), u"UpdateLinkLocal", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// A failed ASSERT in this void helper ends only the helper, not the test.
void SetUpdateLinkLocal(DWORD value) {
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.get(), u"UpdateLinkLocal", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof value),
            ERROR_SUCCESS);
}

// The name of the adapter found, else "none".
std::string Found(const std::unique_ptr<CPtxNetworkAdapter>& adapter) {
  return adapter != nullptr ? plat::Utf16ToUtf8(adapter->name) : "none";
}

class AdapterIpRules : public EngineTest {};

TEST_F(AdapterIpRules, AdaptersRulesAndRepairs) {
  const std::vector<BYTE> macA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::vector<BYTE> macB = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  struct Case {
    const char* what;
    std::vector<CPtxNetworkAdapter> adapters;
    std::vector<RuleSpec> rules;
    std::function<std::string(RecordingEngine&)> act;
    std::string result;
    std::vector<std::string> rulesAfter;
    bool savedByTheAddition = false;  // an adapter found: AddAdapterIPRule saves next
  };
  const Case cases[] = {
      {"the second of two adapters lacks its rule",
       {Adapter(u"eth0", 1, macA), Adapter(u"eth1", 2, macB)},
       {{u"192.168.1.0", u"192.168.1.255", u"001122334455", 1, 1}},
       [](RecordingEngine& e) { return Found(e.RemoveDuplicateAdapterIPRules(u"")); },
       "eth1",
       {"192.168.1.0-192.168.1.255 001122334455 L1 auto", "autotrust 1"}},
      {"an adapter without gateway MAC keeps the old rule of its subnet and is skipped",
       {Adapter(u"eth0", 1, {})},
       {{u"192.168.1.0", u"192.168.1.255", u"", 1, 1}},
       [](RecordingEngine& e) { return Found(e.RemoveDuplicateAdapterIPRules(u"")); },
       "none",
       {"192.168.1.0-192.168.1.255  L1 auto", "autotrust 1"}},
      {"an auto-created rule of the subnet without MAC is a duplicate",
       {Adapter(u"eth0", 1, macA)},
       {{u"192.168.1.0", u"192.168.1.255", u"", 2, 1}, {u"192.168.1.0", u"192.168.1.255", u"", 2, 0}},
       [](RecordingEngine& e) { return Found(e.RemoveDuplicateAdapterIPRules(u"")); },
       "eth0",
       {"192.168.1.0-192.168.1.255  L2", "autotrust 1"},
       true},
      {"the ICS adapter's subnet: a Home rule is its rule, other auto-created ones go",
       {Adapter(u"ics", 1, macA), Adapter(u"eth1", 2, macB)},
       {{u"192.168.1.0", u"192.168.1.255", u"AABBCCDDEEFF", 1, 1},
        {u"192.168.1.0", u"192.168.1.255", u"", 2, 0},
        {u"192.168.1.0", u"192.168.1.255", u"", 0, 0},
        {u"192.168.2.0", u"192.168.2.255", u"001122334466", 1, 1}},
       [](RecordingEngine& e) { return Found(e.RemoveDuplicateAdapterIPRules(u"ICS")); },
       "none",
       {"192.168.1.0-192.168.1.255  L2", "192.168.1.0-192.168.1.255  L0", "192.168.2.0-192.168.2.255 001122334466 L1 auto",
        "autotrust 1"}},
      {"the ICS adapter matched by range updates the rule without MAC and adds none",
       {},
       {{u"192.168.1.0", u"192.168.1.255", u"", 2, 0}},
       [&](RecordingEngine& e) {
         // With no adapters committed, the ICS adapter's rule of the subnet without MAC takes
         // Home's level 0 and no rule is added; autotrust stays 1.
         e.AddAdapterIPRule(Adapter(u"ics", 1, macA), NETWORK_TYPE_HOME, TRUE, TRUE);
         return std::string();
       },
       "",
       {"192.168.1.0-192.168.1.255  L0", "autotrust 1"}},
      {"a network whose MAC only an IPv6 rule has: that rule is updated and an IPv4 rule added",
       {},
       {{u"fe80::/64", u"fe80::/64", u"001122334455", 2, 1}},
       [&](RecordingEngine& e) {
         // Work gives level 1: the IPv6 rule of the MAC drops from 2 to 1, an IPv4 rule of the
         // subnet with that MAC is appended, and autotrust ends at 0.
         e.AddAdapterIPRule(Adapter(u"eth0", 1, macA), NETWORK_TYPE_WORK, TRUE, FALSE);
         return std::string();
       },
       "",
       {"fe80::/64-fe80::/64 001122334455 L1 auto", "192.168.1.0-192.168.1.255 001122334455 L1 auto", "autotrust 0"}},
      {"an adapter rule of level 4 changes nothing",
       {},
       {{u"192.168.1.0", u"192.168.1.255", u"001122334455", 2, 1}},
       [&](RecordingEngine& e) {
         // Level 4 is passed as a raw number: the rule keeps L2 and autotrust stays 1.
         e.AddAdapterIPRule(Adapter(u"eth0", 1, macA), 4, TRUE, TRUE);
         return std::string();
       },
       "",
       {"192.168.1.0-192.168.1.255 001122334455 L2 auto", "autotrust 1"}},
      {"Windows' level without apply is only logged",
       {},
       {{u"192.168.1.0", u"192.168.1.255", u"001122334455", 2, 1}, {u"192.168.2.0", u"192.168.2.255", u"", 2, 0}},
       [](RecordingEngine& e) {
         // With apply FALSE both rules keep L2: the expected summary is the one set up.
         e.SyncIPRuleWithWindows(u"001122334455", NETWORK_TYPE_HOME, FALSE);
         return std::string();
       },
       "",
       {"192.168.1.0-192.168.1.255 001122334455 L2 auto", "192.168.2.0-192.168.2.255  L2", "autotrust 1"}},
      {"Windows' level applied to the rules of the MAC, ignoring case",
       {},
       {{u"192.168.1.0", u"192.168.1.255", u"00AABB334455", 2, 1}, {u"192.168.2.0", u"192.168.2.255", u"", 2, 0}},
       [](RecordingEngine& e) {
         // The lower-case MAC matches the stored upper-case one: only that rule goes to Home's
         // level 0, and the rule without MAC keeps L2.
         e.SyncIPRuleWithWindows(u"00aabb334455", NETWORK_TYPE_HOME, TRUE);
         return std::string();
       },
       "",
       {"192.168.1.0-192.168.1.255 00AABB334455 L0 auto", "192.168.2.0-192.168.2.255  L2", "autotrust 1"}},
      {"the link-local repair",
       {},
       {{u"fe80::/10", u"fe80::/10", u"", 2, 1},
        {u"fe80::/64", u"fe80::/64", u"", 2, 1},
        {u"192.168.1.0", u"192.168.1.255", u"", 1, 1},
        {u"192.168.2.0", u"192.168.2.255", u"001122334455", 1, 1},
        {u"192.168.3.0", u"192.168.3.255", u"", 1, 0}},
       [](RecordingEngine& e) {
         // With the request at 1, the expected rules lose the auto-created fe80::/10 rule and keep
         // fe80::/64. The auto rule without MAC goes from L1 to L0, while the MAC rule and the
         // hand-made rule stay as they were.
         SetUpdateLinkLocal(1);
         e.FixLinkLocalRules();
         return std::string(UpdateLinkLocalPresent() ? "value kept" : "value deleted");
       },
       "value deleted",
       {"fe80::/64-fe80::/64  L2 auto", "192.168.1.0-192.168.1.255  L0 auto",
        "192.168.2.0-192.168.2.255 001122334455 L1 auto", "192.168.3.0-192.168.3.255  L1", "autotrust 1"}},
      {"without the request the repair changes nothing and the value goes",
       {},
       {{u"fe80::/10", u"fe80::/10", u"", 2, 1}},
       [](RecordingEngine& e) {
         // A request of 0 leaves the fe80::/10 rule in place, yet the value is still deleted.
         SetUpdateLinkLocal(0);
         e.FixLinkLocalRules();
         return std::string(UpdateLinkLocalPresent() ? "value kept" : "value deleted");
       },
       "value deleted",
       {"fe80::/10-fe80::/10  L2 auto", "autotrust 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case commits its own adapters, replaces every rule, sets autotrust to 1 and saves
    // before acting, so no case sees the previous one's rules.
    engine.NetworkInfo().SetNewAdapters(c.adapters);
    engine.NetworkInfo().CommitAdapters();
    engine.Edit([&](CPTXSettings& settings) {
      settings.ipRules.clear();
      for (const RuleSpec& spec : c.rules) settings.ipRules.push_back(MakeRule(spec));
      settings.autoTrustNetwork = 1;
      // A failed ASSERT inside the lambda returns from the lambda only; the case goes on.
      ASSERT_EQ(settings.Save(0, 0, FALSE), S_OK);
    });
    EXPECT_EQ(c.act(engine), c.result);
    EXPECT_EQ(Summary(engine), c.rulesAfter);
    // Every change is saved: the file holds what the engine holds.
    if (!c.savedByTheAddition) {
      // Skipped only for the duplicate case whose adapter is found, where saving is left to
      // AddAdapterIPRule.
      EXPECT_EQ(Summary(CPTXSettings(FALSE, PTX_SETTINGS_RUNTIME, TRUE)), c.rulesAfter);
    }
  }
}

TEST_F(AdapterIpRules, ChangesAreSavedMarkedAndAnnouncedAfterTheLock) {
  engine.Edit([](CPTXSettings& settings) { settings.ipRules.clear(); });
  CPtxNetworkAdapter adapter = Adapter(u"eth0", 7, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F});
  engine.AddAdapterIPRule(adapter, NETWORK_TYPE_WORK, FALSE, FALSE);
  // One rule added to an empty list gives exactly one change.
  ASSERT_EQ(engine.Changes().size(), 1u);
  EXPECT_EQ(engine.Changes()[0].mask, static_cast<ULONG>(PTX_SETTINGS_DIRTY_IP));
  // The change is announced after the settings lock is released.
  EXPECT_FALSE(engine.Changes()[0].settingsLockHeld);
  const std::u16string added = engine.Read([](CPTXSettings& settings) { return settings.ipRules.back()->ToString(); });
  EXPECT_TRUE(engine.Logged(3, u"[PTXCore] Add IP rule: " + added));
  EXPECT_EQ(engine.Read([](CPTXSettings& settings) { return settings.ipRules.back()->description; }), u"eth0 adapter");

  // The saved file holds the rule: a fresh read finds it.
  CPTXSettings saved(FALSE, 0, TRUE);
  ASSERT_EQ(saved.ipRules.size(), 1u);
  EXPECT_EQ(saved.ipRules[0]->macText, u"0A0B0C0D0E0F");
  EXPECT_EQ(saved.ipRules[0]->expiration, kIpRuleNeverExpires);

  // The same network again: the rule is updated, not doubled.
  engine.AddAdapterIPRule(adapter, NETWORK_TYPE_HOME, FALSE, FALSE);
  EXPECT_EQ(engine.Read([](CPTXSettings& settings) { return settings.ipRules.size(); }), 1u);
  // Home's level is 0, as the logged text shows.
  EXPECT_TRUE(engine.Logged(3, u"Existing IP rule was updated with access level 0: " +
                                   engine.Read([](CPTXSettings& s) { return s.ipRules[0]->ToString(); })));

  // A Windows level equal to the rule's changes and announces nothing.
  engine.SyncIPRuleWithWindows(u"0A0B0C0D0E0F", NETWORK_TYPE_HOME, TRUE);
  // Still two: the second AddAdapterIPRule made the second change, and the sync adds none.
  EXPECT_EQ(engine.Changes().size(), 2u);
}

}  // namespace
}  // namespace engine_test
