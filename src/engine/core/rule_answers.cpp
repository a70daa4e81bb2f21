// The core's questions answered from the settings: which rule decided, what a rule is,
// what permission a program has, what verdict an address gets, and the blocked programs.
#include "engine/core/ptx_core.h"

#include "firecore/hvx_id_table.h"
#include "shared/logging/log_names.h"
#include "shared/os/os_queries.h"

#include <algorithm>
#include <cstring>

namespace {

// Compares the GUID's 16 raw bytes with `id`, which must point to at least 16 bytes.
bool SameId(const GUID& uid, const BYTE* id) { return std::memcmp(&uid, id, 16) == 0; }

AddressRecord ToAddressRecord(const FireAddress& address) {
  AddressRecord record;
  // Version 4 gives family 2 and version 6 gives 23, the values rule_time.h names
  // kRuleFamilyIPv4/kRuleFamilyIPv6. Any other version gives 0, and the whole address array is
  // still copied.
  record.family = address.version == 4 ? 2 : address.version == 6 ? 23 : 0;
  std::memcpy(record.address, address.address, sizeof(record.address));
  return record;
}

bool IsSystemProcessPath(const std::u16string& path) {
  auto equalsIgnoringCase = [&path](std::u16string_view name) {
    return path.size() == name.size() &&
           std::equal(path.begin(), path.end(), name.begin(), [](char16_t a, char16_t b) {
             // Only ASCII a–z are folded, by subtracting 32, so "system process" matches "SYSTEM
             // PROCESS" while other characters must match exactly.
             auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
             return upper(a) == upper(b);
           });
  };
  return equalsIgnoringCase(u"SYSTEM") || equalsIgnoringCase(u"SYSTEM PROCESS");
}

}  // namespace

// App rules are searched first, then IP rules, then system ports, and the first match sets the
// text. A null or unmatched uid leaves `text` empty.
void CPTXCore::DescribeRule(std::u16string& text, const GUID& uid) {
  text.clear();
  if (uid == GUID_NULL) return;
  CSettingsGuard guard;
  CPTXSettings& settings = *LockSettings(guard, TRUE);
  for (const auto& rule : settings.appRules) {
    if (SameId(uid, rule->md5Hash.data())) {
      text = plat::FormatW(u"App Rule: %s (%s)", rule->path, GetPermissionName(rule->permission));
      return;
    }
  }
  for (const auto& rule : settings.ipRules) {
    if (SameId(uid, rule->GetRuleId().data())) {
      text = plat::FormatW(u"IP Rule: %s", rule->ToString());
      return;
    }
  }
  for (const auto& port : settings.sysPorts) {
    if (SameId(uid, port->GetTcpRuleId().data()) || SameId(uid, port->GetUdpRuleId().data())) {
      text = plat::FormatW(u"System Ports Rule: %s (tcp=%s, udp=%s, enabled=%d, standard=%d)", port->name,
                           port->tcpIn, port->udpIn, port->enabled, port->standardOnly);
      return;
    }
  }
}

// An IDS match in `matchedUids` gives 32 even when `ruleUid` is an IP or port rule. Otherwise IP
// rules give 4, port rules 5, the unknown-program rule 7, and anything else 1.
DWORD CPTXCore::GetDecisionReason(HvxFire::IEventLog*, const GUID& ruleUid, const std::vector<GUID>& matchedUids,
                                  GUID* idsRule) {
  CSettingsGuard guard;
  CPTXSettings* settings = LockSettings(guard, TRUE);
  // Without settings the result is 0 and `idsRule` is left untouched.
  if (settings == nullptr) return 0;
  const GUID& idsPlugin = GetHvxId(HVXID_IDS_PLUGIN);
  const GUID& idsPolicy = GetHvxId(HVXID_POLICY_IDS);
  for (const GUID& matched : matchedUids) {
    GUID masked = matched;
    // Bytes 6 to 9: the policy's sub-group and rule number.
    auto* bytes = reinterpret_cast<BYTE*>(&masked);
    // With these bytes forced to 0xFF, any matched id that differs from the IDS plugin id only
    // there compares equal to it.
    std::fill(bytes + 6, bytes + 10, BYTE{0xFF});
    // The policy id itself is excluded. The first other match is returned and copied into
    // `idsRule` when one is given.
    if (masked == idsPlugin && matched != idsPolicy) {
      if (idsRule != nullptr) *idsRule = matched;
      return 32;
    }
  }
  if (ruleUid == GetHvxId(HVXID_CHECK_BLOCKED_IPS)) return 4;
  for (const auto& rule : settings->ipRules) {
    if (SameId(ruleUid, rule->GetRuleId().data())) return 4;
  }
  for (HvxIdIndex index : {HVXID_TCP_PORTS_RULES_GROUP, HVXID_UDP_PORTS_RULES_GROUP, HVXID_CHECK_TCP_PORTS,
                           HVXID_CHECK_UDP_PORTS}) {
    if (ruleUid == GetHvxId(index)) return 5;
  }
  for (const auto& port : settings->sysPorts) {
    if (SameId(ruleUid, port->GetTcpRuleId().data()) || SameId(ruleUid, port->GetUdpRuleId().data())) return 5;
  }
  if (ruleUid == GetHvxId(HVXID_BLOCK_UNKNOWN_APP_RULE)) return 7;
  return 1;
}

BOOL CPTXCore::GetApplicationRulePermission(HvxFire::IEventLog* event, DWORD& permission, DWORD& qxPermission,
                                            BOOL& sqEnabled) {
  CSettingsGuard guard;
  const CPTXSettings& settings = *LockSettings(guard, TRUE);
  // `sqEnabled` is set before any other outcome, so it holds a value even when FALSE is returned.
  sqEnabled = settings.GetEnableSq() != 0 ? TRUE : FALSE;
  if (IsSystemProcessPath(GetEventProcessPath(event))) {
    permission = PERMISSION_FULL;
    qxPermission = 1;
    return TRUE;
  }
  const BYTE* md5 = event->GetMd5();
  if (md5 == nullptr) return FALSE;
  // The first rule with the event's hash decides, and later duplicates are ignored.
  for (const auto& rule : settings.appRules) {
    if (std::memcmp(rule->md5Hash.data(), md5, 16) != 0) continue;
    sqEnabled = sqEnabled && rule->enableSq != 0 ? TRUE : FALSE;
    // Such a rule returns FALSE with `permission` and `qxPermission` untouched, after `sqEnabled`
    // has already been narrowed.
    if ((rule->permission & FLAG_FORCE_DECIDER) != 0) return FALSE;
    // Only the low 8 bits are reported, so flag bits above them never reach the caller.
    permission = rule->permission & 0xFF;
    qxPermission = rule->communityPermission;
    return TRUE;
  }
  return FALSE;
}

// A nonzero cached verdict wins. Otherwise the first enabled, unexpired rule that contains the
// address decides: 6 if banned, 1 for other known levels. If no rule applies the result is 0.
DWORD CPTXCore::GetRemoteAddressVerdict(const FireAddress& remoteAddress, USHORT remotePort, BOOL inbound,
                                        BYTE protocol) {
  const DWORD cached = CheckReputationCache(remoteAddress, remotePort, inbound, protocol);
  if (cached != 0) return cached;
  const AddressRecord address = ToAddressRecord(remoteAddress);
  const ULONGLONG now = GetSystemTimeAsFileTime64();
  CSettingsGuard guard;
  const CPTXSettings& settings = *LockSettings(guard, TRUE);
  for (const auto& rule : settings.ipRules) {
    if (rule->enabled == 0) continue;
    // A rule whose expiration equals the current file time already counts as expired.
    if (rule->expiration != kIpRuleNeverExpires && rule->expiration <= now) continue;
    if (!rule->Contains(address)) continue;
    // An access level this engine does not know decides nothing (as the push leaves it out).
    if (rule->accessLevel > NETWORK_TYPE_BANNED) continue;
    return rule->accessLevel == NETWORK_TYPE_BANNED ? 6 : 1;
  }
  return 0;
}
