#include "firecore/policy/fixed_rules.h"

#include <winsock2.h>

#include <algorithm>
#include <iterator>

namespace {

using M = FixedMatch;
constexpr HvxIdIndex kNoTarget = HVXID_COUNT;
constexpr DWORD kAllow = FW_ACTION_ALLOW;
constexpr DWORD kBlock = FW_ACTION_BLOCK_AND_RESET_CONNECTION;
constexpr DWORD kJump = FW_ACTION_JUMP;
constexpr DWORD kTcp = 6;
constexpr DWORD kUdp = 17;
constexpr DWORD kInbound = FW_DIRECTION_INBOUND;
constexpr DWORD kSyn = 0x02;

constexpr M kDhcp[] = {{M::LocalPort, 68}, {M::RemotePort, 67}, {M::Protocol, kUdp}};
constexpr M kAnyApplication[] = {{M::AnyApplication, 0}};
constexpr M kArp[] = {{M::EtherType, 0x0806}};
constexpr M kOtherProtocols[] = {{M::Protocol, 1}, {M::Protocol, 58}, {M::Protocol, 41}, {M::Protocol, 47}};
constexpr M kIcmpPing[] = {{M::Direction, kInbound}, {M::Protocol, 1}, {M::IcmpType, 8}};
constexpr M kIcmpv6Ping[] = {{M::Direction, kInbound}, {M::Protocol, 58}, {M::Icmpv6Type, 128}};
constexpr M kTcpOnly[] = {{M::Protocol, kTcp}};
constexpr M kUdpOnly[] = {{M::Protocol, kUdp}};
constexpr M kInboundSyn[] = {{M::Direction, kInbound}, {M::Protocol, kTcp}, {M::TcpFlags, kSyn}};
constexpr M kInboundOnly[] = {{M::Direction, kInbound}};
constexpr M kUnknownAppPackets[] = {
    {M::AnyApplication, 0, TRUE}, {M::Direction, kInbound}, {M::Protocol, kUdp}, {M::Protocol, kTcp}};
constexpr M kForwardedTcp[] = {{M::Direction, kInbound}, {M::Protocol, kTcp}, {M::ServicePort, 0}};
constexpr M kForwardedUdp[] = {{M::Direction, kInbound}, {M::Protocol, kUdp}, {M::ServicePort, 0}};
constexpr M kDns[] = {{M::RemotePort, 53}, {M::Protocol, kUdp}};
// Both kinds of event the core asks about: a new connection (2) and a listening endpoint (0).
constexpr M kAskAnyEvent[] = {{M::AnyApplication, 0}, {M::EventKind, 2}, {M::EventKind, 0}};
constexpr std::span<const M> kNone;

constexpr FixedRuleExtra kPlain = FixedRuleExtra::None;

// The loopback rules go out disabled: without the loopback addresses (added by the
// address rules) they would allow everything.
constexpr FixedRule kFixedRules[] = {
    {HVXID_OPEN_MODE, false, kAllow, kNoTarget, 0, kNone, false, kPlain},
    {HVXID_LOCKDOWN_MODE, false, kBlock, kNoTarget, 1, kNone, false, kPlain},
    {HVXID_ALLOW_LOOPBACK_APPLICATION, false, kAllow, kNoTarget, 0, kNone, false, kPlain},
    {HVXID_ALLOW_LOOPBACK_NETWORK, false, kAllow, kNoTarget, 0, kNone, false, kPlain},
    {HVXID_ALLOW_DHCP_APPLICATIONPOLICY, true, kAllow, kNoTarget, 0, kDhcp, false, kPlain},
    {HVXID_ALLOW_DHCP_NETWORKPOLICY, true, kAllow, kNoTarget, 0, kDhcp, false, kPlain},
    {HVXID_SOLVIQUE_BLOCK_RULE, false, kBlock, kNoTarget, 1, kNone, false, kPlain},
    {HVXID_SOLVIQUE_ALLOW_RULE, false, kAllow, kNoTarget, 1, kNone, false, kPlain},
    {HVXID_CHECK_PROCESS, true, kJump, HVXID_PROCESS_RULE_GROUP, 0, kNone, false, kPlain},
    {HVXID_CHECK_APPLICATION, true, kJump, HVXID_APPLICATION_GROUP, 0, kNone, false, kPlain},
    {HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN, true, FW_ACTION_ASK_POINT_PRODUCT, kNoTarget, 0, kAnyApplication, false,
     FixedRuleExtra::KnownDomains},
    {HVXID_ASK_POINTPRODUCT, true, FW_ACTION_ASK_POINT_PRODUCT, kNoTarget, 0, kAnyApplication, false, kPlain},
    {HVXID_ALLOW_ARP, true, kAllow, kNoTarget, 0, kArp, false, kPlain},
    {HVXID_ALLOW_OTHER_PROTO, true, kAllow, kNoTarget, 0, kOtherProtocols, false, kPlain},
    {HVXID_ALLOW_FORCEDECIDED_APPLICATIONS, false, kAllow, kNoTarget, 0, kNone, false, kPlain},
    {HVXID_BOOTTIME_PROTECTION, false, kBlock, kNoTarget, 1, kAnyApplication, true, kPlain},
    {HVXID_CHECK_BLOCKED_IPS, true, kJump, HVXID_IP_RULES_GROUP, 0, kNone, false, kPlain},
    {HVXID_CHECK_TRUSTED_IPS, false, kAllow, kNoTarget, 0, kNone, false, kPlain},
    {HVXID_NETWORK_APPLICATIONS_JUMP, true, kJump, HVXID_NETWORK_APPLICATIONS_GROUP, 0, kNone, false, kPlain},
    {HVXID_CHECK_ICMP, true, kJump, HVXID_ICMP_GROUP, 1, kIcmpPing, false, kPlain},
    {HVXID_CHECK_ICMPv6, true, kJump, HVXID_ICMP_GROUP, 1, kIcmpv6Ping, false, kPlain},
    {HVXID_ICMP_ALLOW_LOCAL_IP, false, kAllow, kNoTarget, 0, kNone, false, kPlain},
    {HVXID_ICMP_BLOCK, true, kBlock, kNoTarget, 1, kNone, false, kPlain},
    {HVXID_CHECK_STANDARD_IPS_BY_TCP, false, kJump, HVXID_STANDARD_IP_GROUP, 0, kTcpOnly, false, kPlain},
    {HVXID_CHECK_STANDARD_IPS_BY_UDP, false, kJump, HVXID_STANDARD_IP_GROUP, 0, kUdpOnly, false, kPlain},
    {HVXID_STEALTH_MODE, true, kJump, HVXID_STEALTH_GROUP, 0, kInboundSyn, false, kPlain},
    {HVXID_CHECK_TCP_PORTS, true, kJump, HVXID_TCP_PORTS_RULES_GROUP, 0, kTcpOnly, false, kPlain},
    {HVXID_CHECK_UDP_PORTS, true, kJump, HVXID_UDP_PORTS_RULES_GROUP, 0, kUdpOnly, false, kPlain},
    {HVXID_CHECK_ALLOWED_PORTS, false, kAllow, kNoTarget, 0, kNone, false, kPlain},
    {HVXID_BLOCK_NON_SERVICE_PORTS, true, kBlock, kNoTarget, 1, kNone, false, kPlain},
    {HVXID_CHECK_STANDARD_IPS, false, kJump, HVXID_UNKNOWN_APPS_GROUP, 0, kNone, false, kPlain},
    {HVXID_CHECK_TRANSIT_PACKETS_RULE, true, kJump, HVXID_TRANSIT_PACKETS_GROUP, 0, kInboundOnly, false, kPlain},
    {HVXID_ALLOW_TRANSIT_PACKETS_RULE, false, kAllow, kNoTarget, 0, kNone, false, kPlain},
    {HVXID_JUMP_UNKNOWN_APPS_RULE, true, kJump, HVXID_UNKNOWN_APPS_GROUP, 0, kNone, false, kPlain},
    {HVXID_CHECK_UNKNOWN_APPS, true, kJump, HVXID_FORWARDED_PORTS_GROUP, 0, kAnyApplication, false,
     FixedRuleExtra::InvertMatch},
    {HVXID_BLOCK_UNKNOWN_APP_RULE, true, FW_ACTION_BLOCK_PACKET, kNoTarget, 1, kUnknownAppPackets, false, kPlain},
    {HVXID_DUMMY_ALLOW_RULE, true, kAllow, kNoTarget, 0, kNone, false, kPlain},
    {HVXID_CHECK_FORWARDED_TCP_PORTS, false, kAllow, kNoTarget, 0, kForwardedTcp, false, kPlain},
    {HVXID_CHECK_FORWARDED_UDP_PORTS, false, kAllow, kNoTarget, 0, kForwardedUdp, false, kPlain},
    {HVXID_SOLVIQUE_DNS_RULE, true, kAllow, kNoTarget, 0, kDns, false, kPlain},
    {HVXID_SOLVIQUE_IGNOREDIPS, true, kAllow, kNoTarget, 0, kNone, false, kPlain},
    {HVXID_SOLVIQUE_CACHE_RULE, true, kJump, HVXID_SOLVIQUE_CACHE_GROUP, 0, kNone, false, kPlain},
    {HVXID_SOLVIQUE_ASKPP_RULE, true, FW_ACTION_ASK_POINT_PRODUCT, kNoTarget, 0, kAskAnyEvent, false, kPlain},
    {HVXID_SOLVIQUE_ENDALLOW_RULE, true, kAllow, kNoTarget, 0, kNone, false, kPlain},
};

USHORT NetworkOrder(DWORD port) { return htons(static_cast<USHORT>(port)); }

}  // namespace

const FixedRule* FindFixedRule(HvxIdIndex id) {
  const auto found = std::find_if(std::begin(kFixedRules), std::end(kFixedRules),
                                  [id](const FixedRule& rule) { return rule.id == id; });
  return found != std::end(kFixedRules) ? found : nullptr;
}

FWSTATUS AddFixedMatch(HvxFire::IMatchListBuilder* matches, const FixedMatch& match) {
  const BOOL negate = match.negate;
  switch (match.kind) {
    case M::LocalPort:
      return matches->AddPort(FW_SIDE_LOCAL, NetworkOrder(match.value), negate);
    case M::RemotePort:
      return matches->AddPort(FW_SIDE_REMOTE, NetworkOrder(match.value), negate);
    case M::Protocol:
      return matches->AddProtocol(static_cast<BYTE>(match.value), negate);
    case M::AnyApplication:
      return matches->AddApplication(u"*", 1, negate);
    case M::Direction:
      return matches->AddDirection(match.value, negate);
    case M::IcmpType:
      return matches->AddIcmpType(static_cast<BYTE>(match.value), negate);
    case M::Icmpv6Type:
      return matches->AddIcmpv6Type(static_cast<BYTE>(match.value), negate);
    case M::TcpFlags:
      return matches->AddTcpFlags(static_cast<BYTE>(match.value), negate);
    case M::EtherType:
      return matches->AddEtherType(static_cast<USHORT>(match.value), negate);
    case M::ServicePort:
      return matches->AddServicePort(NetworkOrder(match.value), negate);
    case M::EventKind:
      return matches->AddEventKind(match.value, negate);
  }
  return FWSTATUS_INVALID_MATCH_OP;
}
