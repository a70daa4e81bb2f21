// The intrusion-detection rules: each hands matching traffic to the core's IDS plug-in,
// and the settings' entries switch them.
#include <winsock2.h>

#include <span>

#include "firecore/fire_core.h"
#include "firecore/policy/policy_log.h"
#include "firecore/policy/rule_uids.h"

namespace {

constexpr LPCWSTR kUpdateIdsRules = u"CFireCore::UpdateIdsRules";
constexpr BYTE kIdsTcp = 6;
constexpr BYTE kIdsUdp = 17;
constexpr BYTE kAnyProtocol = 0;
constexpr USHORT kNetbios[] = {139};
constexpr USHORT kNetbiosAndSmb[] = {139, 445};
constexpr USHORT kPptp[] = {1723};
constexpr USHORT kFtp[] = {21};
constexpr USHORT kUpnp[] = {2869};

// The conditions of each rule, from HVXID_IDS_TEST on: a protocol (none: 0) and the
// service ports (host order here).
struct IdsMatches {
  BYTE protocol;
  std::span<const USHORT> ports;
};
constexpr IdsMatches kIdsMatches[] = {
    {kIdsTcp, kNetbios},        // HVXID_IDS_TEST
    {kIdsTcp, kNetbios},        // HVXID_IDS_SMBDIE
    {kIdsUdp, {}},              // HVXID_IDS_DNSRRDATA
    {kAnyProtocol, {}},      // HVXID_IDS_IPOPTIONSVALIDATION
    {kIdsTcp, kPptp},           // HVXID_IDS_PPTP
    {kIdsTcp, kFtp},            // HVXID_IDS_FTPUSERPASSTOOLONG
    {kAnyProtocol, {}},      // HVXID_IDS_IPSOURCEROUTE
    {kIdsTcp, kNetbiosAndSmb},  // HVXID_IDS_CVE_2006_1314
    {kIdsTcp, kNetbiosAndSmb},  // HVXID_IDS_CVE_2006_3942
    {kIdsTcp, kFtp},            // HVXID_IDS_CVE_2007_0217
    {kIdsTcp, kUpnp},           // HVXID_IDS_CVE_2007_1204
    {kIdsTcp, kNetbiosAndSmb},  // HVXID_IDS_CVE_2008_4834
    {kIdsTcp, kNetbiosAndSmb},  // HVXID_IDS_CVE_2008_4835
    {kIdsTcp, kNetbiosAndSmb},  // HVXID_IDS_CVE_2008_4038
    {kIdsTcp, kNetbiosAndSmb},  // HVXID_IDS_CVE_2009_3103
    {kIdsTcp, kNetbiosAndSmb},  // HVXID_IDS_CVE_2009_3637
    {kIdsTcp, kNetbiosAndSmb},  // HVXID_IDS_CVE_2010_0016
    {kIdsTcp, kNetbiosAndSmb},  // HVXID_IDS_CVE_2010_0020
};
static_assert(std::size(kIdsMatches) == HVXID_IDS_CVE_2010_0020 - HVXID_IDS_TEST + 1);

bool IsIdsRule(std::size_t index) { return index >= HVXID_IDS_TEST && index <= HVXID_IDS_CVE_2010_0020; }

}  // namespace

bool CFireCore::BuildIdsRule(HvxFire::IRuleBuilder* rule, std::size_t index, const GUID* uid) {
  rule->Reset();
  if (uid != nullptr) index = FindHvxIdIndex(*uid);
  if (!IsIdsRule(index)) return false;
  const HvxIdEntry& entry = GetHvxIdEntry(index);
  rule->SetUid(&entry.uid);
  rule->SetAction(FW_ACTION_CALL_PLUGIN, &GetHvxId(HVXID_IDS_PLUGIN), 0);
  rule->SetName(entry.name.c_str());
  rule->SetEnabled(FALSE);
  rule->SetTarget(nullptr);
  rule->SetLog(2);
  const auto pluginData = UidBytes(entry.uid);
  rule->SetPluginData(pluginData.data(), static_cast<DWORD>(pluginData.size()));
  const IdsMatches& wanted = kIdsMatches[index - HVXID_IDS_TEST];
  if (wanted.protocol != kAnyProtocol) {
    // Without a match list the rule still goes in: it only hands traffic to the plug-in.
    if (HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder()) {
      matches->AddProtocol(wanted.protocol, 0);
      for (const USHORT port : wanted.ports) matches->AddServicePort(htons(port), 0);
    }
  }
  if (index == HVXID_IDS_TEST) rule->SetEnabled(FALSE);
  return true;
}

bool CFireCore::UpdateIdsRules(const CPTXSettings& settings) {
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  CHvxRuleBuilder rule;
  if (!rule.Load(manager.Get())) return true;
  const GUID& idsPolicy = GetHvxId(HVXID_POLICY_IDS);
  bool testSeen = false;
  for (const auto& entry : settings.idsRules) {
    if (entry->id == 1) testSeen = true;
    // A rule's uid holds 16 bits of the id; a wider id names no rule.
    if (entry->id > 0xFFFF) continue;
    const GUID uid = IdsRuleUid(static_cast<WORD>(entry->id));
    if (!BuildIdsRule(rule.Get(), 0, &uid)) continue;
    rule->SetEnabled(entry->value != 0 && settings.hipsEnabled != 0 ? TRUE : FALSE);
    CheckCoreCall(kUpdateIdsRules, u"Update policy HVXID_POLICY_IDS", manager->UpdateRule(&idsPolicy, rule.Get()));
  }
  if (!testSeen) {
    CHvxRuleBuilder test;
    if (test.Load(manager.Get()) && BuildIdsRule(test.Get(), HVXID_IDS_TEST, nullptr)) {
      test->SetEnabled(FALSE);
      CheckCoreCall(kUpdateIdsRules, u"Update policy HVXID_POLICY_IDS with rule HVXID_IDS_TEST",
                    manager->UpdateRule(&idsPolicy, test.Get()));
    }
  }
  return true;
}
