// Sending the fixed rules' definitions to a rule builder, in the standard setter sequence.
#include "firecore/fire_core.h"
#include "firecore/policy/fixed_rules.h"

int CFireCore::LoadPolicyManager(CHvxPolicyManager& manager) {
  CHvxBase<HvxFire::IControl> control;
  ShareControl(control);
  return control ? manager.Load(control.Get()) : 0;
}

bool CFireCore::DefineFixedRule(HvxFire::IRuleBuilder* rule, HvxIdIndex id) {
  const FixedRule* definition = FindFixedRule(id);
  return definition != nullptr && DefineFixedRule(rule, id, definition->enabled);
}

bool CFireCore::DefineFixedRule(HvxFire::IRuleBuilder* rule, HvxIdIndex id, bool enabled) {
  const FixedRule* definition = FindFixedRule(id);
  if (definition == nullptr) return false;
  const HvxIdEntry& entry = GetHvxIdEntry(id);
  const GUID* target = definition->target != HVXID_COUNT ? &GetHvxId(definition->target) : nullptr;
  rule->Reset();
  rule->SetUid(&entry.uid);
  rule->SetEnabled(enabled ? TRUE : FALSE);
  rule->SetTarget(nullptr);
  rule->SetAction(definition->action, target, 0);
  rule->SetLog(definition->log);
  rule->SetName(entry.name.c_str());
  if (definition->extra == FixedRuleExtra::InvertMatch) rule->SetInvertMatch(TRUE);
  if (definition->matches.empty()) return true;
  HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder();
  if (matches == nullptr) return definition->sentWithoutMatches;
  for (const FixedMatch& match : definition->matches) AddFixedMatch(matches, match);
  if (definition->extra == FixedRuleExtra::KnownDomains) AddKnownDomains(matches);
  return true;
}

void CFireCore::AddKnownDomains(HvxFire::IMatchListBuilder* matches) {
  for (const std::u16string& suffix : m_solvique.SpecialDomains())
    matches->AddDomain(FW_SIDE_REMOTE, suffix.c_str(), 0);
}
