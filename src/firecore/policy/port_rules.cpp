// The system-service ports of the settings: per-service rules in the TCP and UDP port
// groups, the open ports of the stealth group, the standard-only and forwarded port
// checks; the Teredo port; and the neutralising of port rules the settings no longer hold.
#include <winsock2.h>

#include "firecore/fire_core.h"
#include "firecore/fire_core_log.h"
#include "firecore/policy/policy_log.h"
#include "firecore/policy/rule_uids.h"
#include "firecore/policy/stale_rules.h"
#include "shared/logging/logging.h"

namespace {

constexpr LPCWSTR kUpdatePortRules = u"CFireCore::UpdatePortRules";
constexpr char16_t kTcpFailure[] = u"Add rule HVXID_TCP_PORTS_RULES_GROUP into group HVXID_POLICY_NETWORK with tcp rules";
constexpr char16_t kUdpFailure[] = u"Add rule HVXID_UDP_PORTS_RULES_GROUP into group HVXID_POLICY_NETWORK with udp rules";
constexpr DWORD kPortRangeFlags = 4;

// The ranges of `ports` as local port ranges; how many the core took.
int AddPortRanges(HvxFire::IMatchListBuilder* matches, const CPortList& ports) {
  int taken = 0;
  for (const DWORD range : ports.Ranges()) {
    if (matches->AddPortRange(FW_SIDE_LOCAL, htons(LowPort(range)), htons(HighPort(range)), kPortRangeFlags) ==
        FWSTATUS_SUCCESS)
      ++taken;
  }
  return taken;
}

// A fixed port check whose matches are ports of the services: sent enabled only when the
// core took one of them.
struct PortCheck {
  CHvxRuleBuilder builder;
  HvxFire::IMatchListBuilder* matches = nullptr;
  bool used = false;

  void Add(const CPortList& ports) {
    if (matches != nullptr && AddPortRanges(matches, ports) > 0) used = true;
  }
};

// The per-service rule on `rule`, started afresh.
void StartServiceRule(HvxFire::IRuleBuilder* rule, const PortRuleId& id, DWORD action, DWORD log,
                      const std::u16string& name) {
  const GUID uid = UidFromBytes(id.data());
  rule->Reset();
  rule->SetUid(&uid);
  rule->SetEnabled(TRUE);
  rule->SetAction(action, nullptr, 0);
  rule->SetTarget(nullptr);
  rule->SetLog(log);
  rule->SetName(name.c_str());
}

}  // namespace

bool CFireCore::UpdatePortRules(CPTXSettings& settings) {
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  CHvxRuleBuilder tcpRule, udpRule;
  PortCheck standardTcp, standardUdp, forwardedTcp, forwardedUdp, allowedPorts;
  for (CHvxRuleBuilder* builder : {&tcpRule, &udpRule, &standardTcp.builder, &standardUdp.builder,
                                   &forwardedTcp.builder, &forwardedUdp.builder, &allowedPorts.builder}) {
    if (!builder->Load(manager.Get())) return true;
  }
  const std::pair<PortCheck*, HvxIdIndex> checks[] = {{&standardTcp, HVXID_CHECK_STANDARD_IPS_BY_TCP},
                                                      {&standardUdp, HVXID_CHECK_STANDARD_IPS_BY_UDP},
                                                      {&forwardedTcp, HVXID_CHECK_FORWARDED_TCP_PORTS},
                                                      {&forwardedUdp, HVXID_CHECK_FORWARDED_UDP_PORTS},
                                                      {&allowedPorts, HVXID_CHECK_ALLOWED_PORTS}};
  for (const auto& [check, id] : checks) {
    // A check whose fixed matches could not be given has no list: it stays disabled.
    if (DefineFixedRule(check->builder.Get(), id, false)) check->matches = check->builder->GetMatchListBuilder();
  }
  const GUID& networkPolicy = GetHvxId(HVXID_POLICY_NETWORK);
  const GUID& tcpGroup = GetHvxId(HVXID_TCP_PORTS_RULES_GROUP);
  const GUID& udpGroup = GetHvxId(HVXID_UDP_PORTS_RULES_GROUP);

  // The UDP block rule of a closed or standard-only service.
  auto blockUdp = [&](CSystemServicePort& port) {
    StartServiceRule(udpRule.Get(), port.GetUdpRuleId(), FW_ACTION_BLOCK_PACKET, 1, port.name);
    HvxFire::IMatchListBuilder* matches = udpRule->GetMatchListBuilder();
    if (matches == nullptr) return;
    if (settings.udpTracking != 0 || port.udpTracking != 0) matches->AddDirection(FW_DIRECTION_INBOUND, 0);
    if (AddPortRanges(matches, port.udpInPorts) > 0) {
      CheckCoreCall(kUpdatePortRules, kUdpFailure, manager->AddRuleToGroup(&networkPolicy, &udpGroup, udpRule.Get()));
    } else {
      port.udpRuleId.fill(0);
    }
  };

  for (const auto& service : settings.sysPorts) {
    CSystemServicePort& port = *service;
    port.tcpRuleId.fill(0);
    port.udpRuleId.fill(0);
    const bool forward = port.forward != 0;
    if (port.enabled != 0 && port.standardOnly != 0) {
      standardTcp.Add(port.tcpInPorts);
      standardUdp.Add(port.udpInPorts);
      if (forward) {
        forwardedTcp.Add(port.tcpInPorts);
        forwardedUdp.Add(port.udpInPorts);
      }
      const GUID uid = UidFromBytes(port.GetTcpRuleId().data());
      manager->DeleteRule(&networkPolicy, &uid);
      blockUdp(port);
    } else if (port.enabled != 0) {
      StartServiceRule(tcpRule.Get(), port.GetTcpRuleId(), FW_ACTION_ALLOW, 0, port.name);
      HvxFire::IMatchListBuilder* matches = tcpRule->GetMatchListBuilder();
      int taken = 0;
      if (matches != nullptr && allowedPorts.matches != nullptr) {
        allowedPorts.Add(port.tcpInPorts);
        taken = AddPortRanges(matches, port.tcpInPorts);
        if (forward) forwardedTcp.Add(port.tcpInPorts);
      }
      if (taken > 0) {
        matches->AddApplication(u"*", 1, 0);
        CheckCoreCall(kUpdatePortRules, kTcpFailure, manager->AddRuleToGroup(&networkPolicy, &tcpGroup, tcpRule.Get()));
      } else {
        port.tcpRuleId.fill(0);
      }
      if (forward) forwardedUdp.Add(port.udpInPorts);
    } else {
      const GUID uid = UidFromBytes(port.GetTcpRuleId().data());
      manager->DeleteRule(&networkPolicy, &uid);
      blockUdp(port);
    }
  }

  // The TCP block rules of closed and standard-only services, after the deletions above.
  for (const auto& service : settings.sysPorts) {
    CSystemServicePort& port = *service;
    if (port.enabled != 0 && port.standardOnly == 0) continue;
    StartServiceRule(tcpRule.Get(), port.GetTcpRuleId(), FW_ACTION_BLOCK_PACKET, 1, port.name);
    HvxFire::IMatchListBuilder* matches = tcpRule->GetMatchListBuilder();
    if (matches == nullptr) continue;
    if (AddPortRanges(matches, port.tcpInPorts) > 0) {
      CheckCoreCall(kUpdatePortRules, kTcpFailure, manager->AddRuleToGroup(&networkPolicy, &tcpGroup, tcpRule.Get()));
    } else {
      port.tcpRuleId.fill(0);
    }
  }

  const std::pair<PortCheck*, const char16_t*> updates[] = {
      {&standardTcp, u"Update policy HVXID_POLICY_NETWORK with rule_standard_tcp"},
      {&standardUdp, u"Update policy HVXID_POLICY_NETWORK with rule_standard_udp"},
      {&allowedPorts, u"Update policy HVXID_POLICY_NETWORK with rule_stealth_tcp"},
      {&forwardedTcp, u"Update policy HVXID_POLICY_NETWORK with rule_forwarded_tcp"},
      {&forwardedUdp, u"Update policy HVXID_POLICY_NETWORK with rule_forwarded_udp"}};
  for (const auto& [check, failureText] : updates) {
    check->builder->SetEnabled(check->used ? TRUE : FALSE);
    CheckCoreCall(kUpdatePortRules, failureText, manager->UpdateRule(&networkPolicy, check->builder.Get()));
  }
  return true;
}

bool CFireCore::UpdateTeredoRule(const CPTXSettings& settings) {
  // Only the engine's edge-traversal scan sets the flag, and nothing learns the Teredo
  // client's port, so the rule is never sent.
  constexpr LPCWSTR kFunction = u"CFireCore::UpdateTeredoRule";
  if (settings.m_dwEnableTeredo == 0) {
    ETW_LOG(1, kFireCoreLogFile, kFunction, u"Teredo port will NOT be opened because m_dwEnableTeredo = %d",
            settings.m_dwEnableTeredo);
  } else {
    ETW_LOG(1, kFireCoreLogFile, kFunction, u"Teredo port will NOT be opened because m_nTeredoPort = %d",
            static_cast<DWORD>(settings.m_nTeredoPort));
  }
  return false;
}

bool CFireCore::CleanUpPortRules(CPTXSettings& settings) {
  return NeutraliseStaleNetworkRules({GetHvxId(HVXID_TCP_PORTS_RULES_GROUP), GetHvxId(HVXID_UDP_PORTS_RULES_GROUP)},
                                     SysPortRuleIds(settings), u"CFireCore::CleanUpPortRules",
                                     u"Update policy HVXID_POLICY_NETWORK to disable non-exist port rule");
}
