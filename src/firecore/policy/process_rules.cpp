// Decisions about running processes: one rule per process in the process group, which
// the application policy reaches before the programs' rules, so the latest decision about
// a process wins over its program's stored rule.
#include "firecore/fire_core.h"
#include "firecore/fire_core_log.h"
#include "firecore/policy/policy_log.h"
#include "firecore/policy/rule_uids.h"
#include "shared/logging/logging.h"

namespace {

constexpr LPCWSTR kUpdateProcessRule = u"CFireCore::UpdateProcessRule";
constexpr WCHAR kProcessRuleName[] = u"Process rule";

// Gives fixed literals for the %s fields of the decision log line.
const WCHAR* YesNo(bool value) { return value ? u"yes" : u"no"; }

}  // namespace

// Returns false only when the policy manager cannot be loaded; a core that refuses the rule shows
// only in the log.
bool CFireCore::UpdateProcessRule(DWORD processId, bool edgeTraversal, bool allow, bool outboundOnly,
                                  bool checkReputation) {
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  CHvxRuleBuilder builder;
  if (!builder.Load(manager.Get())) return true;
  HvxFire::IRuleBuilder* rule = builder.Get();
  // The process id in the group's uid: one rule per process, replaced by the next decision.
  const GUID uid = UidWithFirstField(GetHvxId(HVXID_PROCESS_RULE_GROUP), processId);
  rule->Reset();
  rule->SetUid(&uid);
  rule->SetEnabled(TRUE);
  rule->SetTarget(nullptr);
  // A refusal resets the connection. An allow with a reputation check jumps into the reputation
  // group, whose rules then decide. Any other allow is a plain ALLOW.
  if (!allow) {
    rule->SetAction(FW_ACTION_BLOCK_AND_RESET_CONNECTION, nullptr, 0);
  } else if (checkReputation) {
    rule->SetAction(FW_ACTION_JUMP, &GetHvxId(HVXID_SOLVIQUE_GROUP), 0);
  } else {
    rule->SetAction(FW_ACTION_ALLOW, nullptr, 0);
  }
  rule->SetLog(0);
  rule->SetName(kProcessRuleName);
  if (HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder()) {
    matches->AddProcessId(processId, 0);
    if (outboundOnly) matches->AddDirection(FW_DIRECTION_OUTBOUND, 0);
  } else {
    // Without the process-id match the rule would not be tied to this process.
    DisableWithoutMatches(rule, kUpdateProcessRule, kProcessRuleName);
  }
  if (edgeTraversal) rule->SetEdgeTraversal(TRUE, 0);
  CheckCoreCall(
      kUpdateProcessRule, u"Add rule HVXID_PROCESS_RULE_GROUP into policy HVXID_POLICY_APPLICATION",
      manager->AddRuleToGroup(&GetHvxId(HVXID_POLICY_APPLICATION), &GetHvxId(HVXID_PROCESS_RULE_GROUP), rule));
  return true;
}

void CFireCore::ApplyProcessDecision(DWORD processId, const BYTE* md5, DWORD permission, BOOL mayAskAgain,
                                     BOOL checkReputation) {
  // Only the low byte is compared, so flag bits above it leave the access unchanged.
  const DWORD access = permission & 0xFF;
  // Every other access value, including unknown ones, counts as allowed.
  const bool allow = access != PERMISSION_BLOCK_OR_ASK && access != PERMISSION_DENY_ONCE;
  const bool outboundOnly = access == PERMISSION_OUTBOUND_ONLY;
  ETW_LOG(3, kFireCoreLogFile, u"CFireCore::ApplyProcessDecision",
          u"[APPEVENT] Update process rule for pid %d with allow=%s, fullaccess=%s, mayaskagain=%s", processId,
          YesNo(allow), YesNo(!outboundOnly), YesNo(mayAskAgain != 0));
  // The allow flag also sets edge traversal, so only allowed processes get it. The cache is
  // updated whatever the core answered.
  UpdateProcessRule(processId, allow, allow, outboundOnly, checkReputation != 0);
  m_processCache.Update(processId, md5, permission, mayAskAgain, checkReputation);
}
