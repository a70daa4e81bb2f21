// Finding the rules of a policy's groups that the settings no longer hold, and making them
// harmless in place. The settings' identifiers are indexed once per clean-up, so a group
// of any size is checked in one pass.
#pragma once

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

class CPTXSettings;

// A set of 16-byte identifiers (rule ids, program hashes, rule uids' bytes), kept sorted
// in one block so that making it costs no allocation per identifier.
class RuleIdSet {
 public:
  using Id = std::array<BYTE, 16>;
  explicit RuleIdSet(std::vector<Id> ids);
  bool Contains(const BYTE* bytes) const;

 private:
  std::vector<Id> m_ids;
};

// The hashes for which CPTXSettings::IsAppRuleActive is true.
RuleIdSet ActiveProgramHashes(const CPTXSettings& settings);
// The stored identifiers of the IP rules (CPTXSettings::HasIPRuleId).
RuleIdSet IpRuleIds(const CPTXSettings& settings);
// The TCP and UDP identifiers of the system-service ports, recomputed
// (CPTXSettings::HasSysPortRuleId).
RuleIdSet SysPortRuleIds(CPTXSettings& settings);

// The uids of the rules in the groups named of the policy (every group of one of those
// uids) whose bytes `keep` lacks, `spare` aside. Nothing (nullopt) when the core's
// policies cannot be listed; an empty list when the policy is missing.
std::optional<std::vector<GUID>> StaleGroupRules(HvxFire::IPolicyManager* manager, const GUID& policy,
                                                 std::initializer_list<GUID> groups, const RuleIdSet& keep,
                                                 const GUID* spare = nullptr);

// Replaces each rule in place by a disabled one named "Deleted rule" that would block only
// the service's own process, so that it can never apply; a rule with the same uid sent later
// replaces it again. Failures are logged with `failureText`.
void NeutraliseRules(HvxFire::IPolicyManager* manager, HvxFire::IRuleBuilder* rule, const GUID& policy,
                     const std::vector<GUID>& uids, LPCWSTR function, std::u16string_view failureText);
