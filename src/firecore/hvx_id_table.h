// The fixed identifiers of the policy tree: every policy, group and rule that the bridge
// puts into the firewall core by a uid of its own, with the name shown in logs and given to
// the core. Index, name and uid are part of the contract with the core, which keeps the
// tree across restarts and is asked for its rules by these uids.
#pragma once

#include <windows.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every identifier in index order: X(name, uid text).
#define HVXID_TABLE(X)                                                               \
  X(HVXID_POLICY_APPLICATION, "{50585450-0001-0000-0000-102030405060}")              \
  X(HVXID_POLICY_NETWORK, "{50585450-0002-0000-0000-102030405060}")                  \
  X(HVXID_POLICY_IDS, "{50585450-0003-0000-0000-102030405060}")                      \
  X(HVXID_PROCESS_RULE_GROUP, "{50585450-0001-0001-0000-102030405060}")              \
  X(HVXID_APPLICATION_GROUP, "{50585450-0001-0002-0000-102030405060}")               \
  X(HVXID_SOLVIQUE_GROUP, "{50585450-0001-0003-0000-102030405060}")                  \
  X(HVXID_SOLVIQUE_CACHE_GROUP, "{50585450-0001-0004-0000-102030405060}")            \
  X(HVXID_OPEN_MODE, "{50585450-0001-0000-0001-102030405060}")                       \
  X(HVXID_LOCKDOWN_MODE, "{50585450-0001-0000-0002-102030405060}")                   \
  X(HVXID_CHECK_PROCESS, "{50585450-0001-0000-0003-102030405060}")                   \
  X(HVXID_CHECK_APPLICATION, "{50585450-0001-0000-0004-102030405060}")               \
  X(HVXID_SYSTEM_APPLICATIONS, "{50585450-0001-0000-0005-102030405060}")             \
  X(HVXID_ASK_POINTPRODUCT, "{50585450-0001-0000-0006-102030405060}")                \
  X(HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN, "{50585450-0001-0000-0013-102030405060}")    \
  X(HVXID_ALLOW_ARP, "{50585450-0001-0000-0007-102030405060}")                       \
  X(HVXID_ALLOW_LOOPBACK_APPLICATION, "{50585450-0001-0000-0008-102030405060}")      \
  X(HVXID_ALLOW_LOOPBACK_NETWORK, "{50585450-0001-0000-0012-102030405060}")          \
  X(HVXID_ALLOW_DHCP_APPLICATIONPOLICY, "{50585450-0001-0000-0014-102030405060}")    \
  X(HVXID_ALLOW_DHCP_NETWORKPOLICY, "{50585450-0001-0000-0015-102030405060}")        \
  X(HVXID_IP_RULES_GROUP, "{50585450-0002-0001-0000-102030405060}")                  \
  X(HVXID_TCP_PORTS_RULES_GROUP, "{50585450-0002-0002-0000-102030405060}")           \
  X(HVXID_UDP_PORTS_RULES_GROUP, "{50585450-0002-0003-0000-102030405060}")           \
  X(HVXID_STEALTH_GROUP, "{50585450-0002-0004-0000-102030405060}")                   \
  X(HVXID_CHECK_BLOCKED_IPS, "{50585450-0002-0000-0001-102030405060}")               \
  X(HVXID_CHECK_TRUSTED_IPS, "{50585450-0002-0000-0101-102030405060}")               \
  X(HVXID_CHECK_ICMP, "{50585450-0002-0000-4002-102030405060}")                      \
  X(HVXID_CHECK_ICMPv6, "{50585450-0002-0000-6002-102030405060}")                    \
  X(HVXID_ICMP_GROUP, "{50585450-0002-0000-5002-102030405060}")                      \
  X(HVXID_ICMP_ALLOW_LOCAL_IP, "{50585450-0002-0000-5003-102030405060}")             \
  X(HVXID_ICMP_BLOCK, "{50585450-0002-0000-5004-102030405060}")                      \
  X(HVXID_STEALTH_MODE, "{50585450-0002-0000-0003-102030405060}")                    \
  X(HVXID_CHECK_TCP_PORTS, "{50585450-0002-0000-0004-102030405060}")                 \
  X(HVXID_CHECK_UDP_PORTS, "{50585450-0002-0000-0005-102030405060}")                 \
  X(HVXID_CHECK_ALLOWED_PORTS, "{50585450-0002-0004-0001-102030405060}")             \
  X(HVXID_BLOCK_NON_SERVICE_PORTS, "{50585450-0002-0004-0002-102030405060}")         \
  X(HVXID_CHECK_STANDARD_IPS_BY_TCP, "{50585450-0002-0000-0006-102030405060}")       \
  X(HVXID_CHECK_STANDARD_IPS_BY_UDP, "{50585450-0002-0000-0007-102030405060}")       \
  X(HVXID_STANDARD_IP_GROUP, "{50585450-0002-0006-0000-102030405060}")               \
  X(HVXID_CHECK_STANDARD_IPS, "{50585450-0002-0006-0001-102030405060}")              \
  X(HVXID_TEREDO, "{50585450-0002-0000-0008-102030405060}")                          \
  X(HVXID_ALLOW_OTHER_PROTO, "{50585450-0001-0000-0011-102030405060}")               \
  X(HVXID_FORWARDED_PORTS_GROUP, "{50585450-0002-0005-0000-102030405060}")           \
  X(HVXID_UNKNOWN_APPS_GROUP, "{50585450-0002-0007-0000-102030405060}")              \
  X(HVXID_JUMP_UNKNOWN_APPS_RULE, "{50585450-0002-0007-0001-102030405060}")          \
  X(HVXID_CHECK_UNKNOWN_APPS, "{50585450-0002-0000-0009-102030405060}")              \
  X(HVXID_CHECK_FORWARDED_TCP_PORTS, "{50585450-0002-0005-0001-102030405060}")       \
  X(HVXID_CHECK_FORWARDED_UDP_PORTS, "{50585450-0002-0005-0002-102030405060}")       \
  X(HVXID_ALLOW_FORCEDECIDED_APPLICATIONS, "{50585450-0001-0000-0009-102030405060}") \
  X(HVXID_BOOTTIME_PROTECTION, "{50585450-0001-0000-0010-102030405060}")             \
  X(HVXID_DUMMY_ALLOW_RULE, "{50585450-0002-0007-0002-102030405060}")                \
  X(HVXID_BLOCK_UNKNOWN_APP_RULE, "{50585450-0002-0007-0003-102030405060}")          \
  X(HVXID_CHECK_TRANSIT_PACKETS_RULE, "{50585450-0002-0000-0012-102030405060}")      \
  X(HVXID_TRANSIT_PACKETS_GROUP, "{50585450-0002-0008-0000-102030405060}")           \
  X(HVXID_ALLOW_TRANSIT_PACKETS_RULE, "{50585450-0002-0008-0001-102030405060}")      \
  X(HVXID_SOLVIQUE_IGNOREDIPS, "{50585450-0001-0003-0001-102030405060}")             \
  X(HVXID_SOLVIQUE_CACHE_RULE, "{50585450-0001-0008-0002-000000000000}")             \
  X(HVXID_SOLVIQUE_BLOCK_RULE, "{50585450-0001-0004-0001-102030405060}")             \
  X(HVXID_SOLVIQUE_ALLOW_RULE, "{50585450-0001-0005-0001-102030405060}")             \
  X(HVXID_SOLVIQUE_DNS_RULE, "{50585450-0001-0006-0001-102030405060}")               \
  X(HVXID_SOLVIQUE_ASKPP_RULE, "{50585450-0001-0007-0001-102030405060}")             \
  X(HVXID_SOLVIQUE_ENDALLOW_RULE, "{50585450-0001-0008-0001-102030405060}")          \
  X(HVXID_NETWORK_APPLICATIONS_JUMP, "{50585450-0002-0009-0000-000000000000}")       \
  X(HVXID_NETWORK_APPLICATIONS_GROUP, "{50585450-0002-0009-0001-000000000000}")      \
  X(HVXID_IDS_PLUGIN, "{50585450-0003-FFFF-FFFF-102030405060}")                      \
  X(HVXID_IDS_TEST, "{50585450-0003-0000-0001-102030405060}")                        \
  X(HVXID_IDS_SMBDIE, "{50585450-0003-0000-0002-102030405060}")                      \
  X(HVXID_IDS_DNSRRDATA, "{50585450-0003-0000-0003-102030405060}")                   \
  X(HVXID_IDS_IPOPTIONSVALIDATION, "{50585450-0003-0000-0004-102030405060}")         \
  X(HVXID_IDS_PPTP, "{50585450-0003-0000-0005-102030405060}")                        \
  X(HVXID_IDS_FTPUSERPASSTOOLONG, "{50585450-0003-0000-0006-102030405060}")          \
  X(HVXID_IDS_IPSOURCEROUTE, "{50585450-0003-0000-0007-102030405060}")               \
  X(HVXID_IDS_CVE_2006_1314, "{50585450-0003-0000-000B-102030405060}")               \
  X(HVXID_IDS_CVE_2006_3942, "{50585450-0003-0000-000C-102030405060}")               \
  X(HVXID_IDS_CVE_2007_0217, "{50585450-0003-0000-000D-102030405060}")               \
  X(HVXID_IDS_CVE_2007_1204, "{50585450-0003-0000-000E-102030405060}")               \
  X(HVXID_IDS_CVE_2008_4834, "{50585450-0003-0000-000F-102030405060}")               \
  X(HVXID_IDS_CVE_2008_4835, "{50585450-0003-0000-0010-102030405060}")               \
  X(HVXID_IDS_CVE_2008_4038, "{50585450-0003-0000-0011-102030405060}")               \
  X(HVXID_IDS_CVE_2009_3103, "{50585450-0003-0000-0012-102030405060}")               \
  X(HVXID_IDS_CVE_2009_3637, "{50585450-0003-0000-0013-102030405060}")               \
  X(HVXID_IDS_CVE_2010_0016, "{50585450-0003-0000-0014-102030405060}")               \
  X(HVXID_IDS_CVE_2010_0020, "{50585450-0003-0000-0015-102030405060}")

// The index of each identifier in the table.
#define HVXID_INDEX(name, uid) name,
enum HvxIdIndex : std::size_t { HVXID_TABLE(HVXID_INDEX) HVXID_COUNT };
#undef HVXID_INDEX
static_assert(HVXID_COUNT == 82);

// One identifier: its name, its uid in registry form with braces, and the uid itself.
struct HvxIdEntry {
  std::u16string name;
  std::u16string guidText;
  GUID uid = GUID_NULL;
};

// Copies both texts and parses the uid from guidText (a text that does not parse leaves the
// uid null). Raises the COM error E_FAIL when the texts cannot be stored.
std::unique_ptr<HvxIdEntry> MakeHvxIdEntry(std::u16string_view name, std::u16string_view guidText);

// The table: entries by index, and by uid. Built once and not changed while it is read, so
// readers need no lock.
class HvxIdTable {
 public:
  // The uid at `index`; a shared all-zero uid for an index beyond the table or an empty slot.
  const GUID* GetUid(std::size_t index) const;
  // The entry at `index`, or null.
  const HvxIdEntry* GetEntry(std::size_t index) const;
  // The entry of `uid`, or null.
  const HvxIdEntry* FindEntry(REFGUID uid) const;
  // The index of `uid`'s entry, or nothing.
  std::optional<std::size_t> FindIndex(REFGUID uid) const;
  std::size_t size() const { return entries_.size(); }

 private:
  friend void BuildHvxIdTable(HvxIdTable& table);
  friend void ClearHvxIdTable(HvxIdTable& table);

  struct UidLess {
    bool operator()(const GUID& a, const GUID& b) const;
  };

  std::vector<std::unique_ptr<HvxIdEntry>> entries_;
  std::map<GUID, std::size_t, UidLess> indexByUid_;
};

// Sizes the table to 82 and makes every entry at its index, each also found by its uid.
void BuildHvxIdTable(HvxIdTable& table);
// Destroys every entry and empties both lookups.
void ClearHvxIdTable(HvxIdTable& table);
