/*
 * Implements the two rule collections that change the template's behaviour. Removing an IP rule
 * also pends the removal of every committed rule bound to the same gateway MAC. The
 * intrusion-detection collection answers every membership operation with HVERROR_READ_ONLY and
 * still returns S_OK.
 */
#include "ptxapi/collections/rule_collections.h"

#include <cstring>

void CHvFWIPRuleCollection::PendRemovalOf(const ATL::CComPtr<IHvConfig>& member) {
  // The rule's gateway MAC, when the rule is bound to one.
  BYTE mac[kMaxMacLength] = {};
  bool bound = false;
  // The MAC is copied under the lock and the lock is then dropped, so later comparisons use a
  // stable copy. A null record leaves bound false, and only the member itself is pended.
  if (const CPTXIPRule* rule = dynamic_cast<CHvFWIpRule*>(member.p)->GetData(FALSE)) {
    Fennrock::CSectionLock guard(ApiSettingsLock());
    bound = rule->macLength != 0;
    std::memcpy(mac, rule->macBytes, sizeof mac);
  }
  if (bound) {
    std::vector<ATL::CComPtr<IHvConfig>> sameGateway;
    for (const auto& other : Committed()) {
      if (other == member) continue;
      const CPTXIPRule* rule = dynamic_cast<CHvFWIpRule*>(other.p)->GetData(FALSE);
      if (rule == nullptr) continue;
      Fennrock::CSectionLock guard(ApiSettingsLock());
      if (rule->macLength != 0 && std::memcmp(rule->macBytes, mac, sizeof mac) == 0) sameGateway.push_back(other);
    }
    // Matches are gathered first and pended only after the walk over Committed ends; the member
    // itself is pended last.
    for (const auto& other : sameGateway) PendRemoval(other);
  }
  PendRemoval(member);
}

STDMETHODIMP CHvFWIDSSettingCollection::CreateNew(VARIANT*, LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  *plResult = HVERROR_READ_ONLY;
  return S_OK;
}

HRESULT CHvFWIDSSettingCollection::AddToSettings(IHvConfig*, LONG* plResult) {
  *plResult = HVERROR_READ_ONLY;
  return S_OK;
}

HRESULT CHvFWIDSSettingCollection::RemoveFromSettings(IHvConfig*, LONG* plResult) {
  *plResult = HVERROR_READ_ONLY;
  return S_OK;
}

HRESULT CHvFWIDSSettingCollection::RemoveAllFromSettings(LONG* plResult) {
  *plResult = HVERROR_READ_ONLY;
  return S_OK;
}
