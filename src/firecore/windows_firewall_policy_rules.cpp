// The inbound rules of the current Windows Firewall (Windows Vista and later).
#include "firecore/windows_firewall_items.h"
#include "firecore/windows_firewall_rules.h"

#include <netfw.h>

#include <optional>

namespace {

using wfw::Flag;
using wfw::Got;
using wfw::Number;
using wfw::Text;

// The record of an inbound rule that opens local ports; nothing for any other rule.
std::optional<WindowsFirewallRule> Collect(INetFwRule* source) {
  // The fallback 0 is neither TCP, UDP nor ANY, so an unreadable protocol drops the rule. An
  // unreadable direction likewise falls back to 0, which is not NET_FW_RULE_DIR_IN.
  const LONG protocol = Number(source, &INetFwRule::get_Protocol, 0);
  const LONG profiles = Number(source, &INetFwRule::get_Profiles, 7);
  const LONG direction = Number(source, &INetFwRule::get_Direction, 0);
  const bool tcp = protocol == NET_FW_IP_PROTOCOL_TCP || protocol == NET_FW_IP_PROTOCOL_ANY;
  const bool udp = protocol == NET_FW_IP_PROTOCOL_UDP || protocol == NET_FW_IP_PROTOCOL_ANY;
  // Outbound rules and protocols other than TCP and UDP are dropped before any text is read.
  if (direction != NET_FW_RULE_DIR_IN || (!tcp && !udp)) return std::nullopt;

  WindowsFirewallRule rule;
  rule.group = Text(source, &INetFwRule::get_Grouping);
  rule.name = Text(source, &INetFwRule::get_Name);
  rule.applicationPath = Text(source, &INetFwRule::get_ApplicationName);
  rule.remoteAddresses = Text(source, &INetFwRule::get_RemoteAddresses);
  bool portsRead = false;
  const std::u16string ports = Text(source, &INetFwRule::get_LocalPorts, &portsRead);
  rule.serviceName = Text(source, &INetFwRule::get_ServiceName);
  rule.enabled = Flag(source, &INetFwRule::get_Enabled);
  // An unreadable action counts as block.
  rule.allow = Number(source, &INetFwRule::get_Action, NET_FW_ACTION_BLOCK) == NET_FW_ACTION_ALLOW;
  // Grouped rules are classed as service rules; ungrouped ones as program rules.
  rule.kind = rule.group.empty() ? kWindowsFirewallProgramRule : kWindowsFirewallServiceRule;
  rule.profiles = profiles;
  // Ports that cannot be read open nothing (an empty text would stand for every port).
  if (!portsRead) return std::nullopt;
  bool added = false;
  if (tcp) {
    // Because |= is used and not ||, a rule for ANY parses the same text into both sets. For
    // example, "80" puts 0x00500050 into both.
    added |= ParseLocalPorts(ports, rule.tcpPortRanges);
    rule.tcpPortsText = ports;
  }
  if (udp) {
    added |= ParseLocalPorts(ports, rule.udpPortRanges);
    rule.udpPortsText = ports;
  }
  // Text that yields no range, such as the named port "RPC", drops the whole rule.
  if (!added) return std::nullopt;
  return rule;
}

}  // namespace

void CWindowsFW::ReadPolicyRules(std::vector<WindowsFirewallRule>& rules) const {
  ATL::CComPtr<INetFwPolicy2> policy;
  HRESULT hr = Got(policy.CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_ALL), policy);
  if (FAILED(hr)) {
    Log(4, u"[WFW] Failed to create instance of CLSID_NetFwPolicy2 with error 0x%x", hr);
    return;
  }
  hr = wfw::ForEachItemOf<INetFwRule>(policy.p, &INetFwPolicy2::get_Rules, [&](INetFwRule* source) {
    // Rules that Collect rejects are skipped; the others are appended in enumeration order.
    if (auto rule = Collect(source)) rules.push_back(std::move(*rule));
  });
  if (FAILED(hr)) Log(4, u"[WFW] INetFwPolicy2::get_Rules failed with error 0x%x", hr);
}
