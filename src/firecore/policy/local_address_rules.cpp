// The rules that follow the machine's own addresses: packets the machine forwards (whose
// local address is none of its own), pings to its own addresses, and loopback traffic.
#include "firecore/fire_core.h"
#include "firecore/policy/policy_log.h"
#include "shared/net/fire_address.h"

namespace {

// Names UpdateLocalAddressRules in every failed-call report.
constexpr LPCWSTR kUpdateLocalAddressRules = u"CFireCore::UpdateLocalAddressRules";

}  // namespace

// The four rules are rebuilt from their definitions and then given the machine's addresses.
// Returns false only when the manager or a builder cannot be loaded, and true with nothing sent
// when any match list is missing.
bool CFireCore::UpdateLocalAddressRules() {
  CHvxPolicyManager manager;
  if (!LoadPolicyManager(manager)) return false;
  CHvxRuleBuilder transit, localIcmp, loopbackApplication, loopbackNetwork;
  for (CHvxRuleBuilder* builder : {&transit, &localIcmp, &loopbackApplication, &loopbackNetwork}) {
    if (!builder->Load(manager.Get())) return false;
  }
  // Holds m_localAddressLock until return, so the address list is read under the lock.
  Fennrock::CSectionLock guard(m_localAddressLock.Get());
  DefineFixedRule(transit.Get(), HVXID_ALLOW_TRANSIT_PACKETS_RULE);
  DefineFixedRule(localIcmp.Get(), HVXID_ICMP_ALLOW_LOCAL_IP);
  DefineFixedRule(loopbackApplication.Get(), HVXID_ALLOW_LOOPBACK_APPLICATION);
  DefineFixedRule(loopbackNetwork.Get(), HVXID_ALLOW_LOOPBACK_NETWORK);
  HvxFire::IMatchListBuilder* transitMatches = transit->GetMatchListBuilder();
  HvxFire::IMatchListBuilder* icmpMatches = localIcmp->GetMatchListBuilder();
  HvxFire::IMatchListBuilder* applicationMatches = loopbackApplication->GetMatchListBuilder();
  HvxFire::IMatchListBuilder* networkMatches = loopbackNetwork->GetMatchListBuilder();
  // All four rules need match lists, since without them each would apply to everything.
  if (transitMatches == nullptr || icmpMatches == nullptr || applicationMatches == nullptr ||
      networkMatches == nullptr)
    return true;
  const GUID& networkPolicy = GetHvxId(HVXID_POLICY_NETWORK);
  // With no local addresses, the transit and ICMP rules are not sent, so the core keeps what it
  // last had.
  if (!m_localAddresses.empty()) {
    // Inverted: the rule allows what is addressed to none of the machine's addresses.
    transit->SetEnabled(TRUE);
    transit->SetInvertMatch(TRUE);
    localIcmp->SetEnabled(TRUE);
    for (const FireAddress& address : m_localAddresses) {
      transitMatches->AddAddress(FW_SIDE_LOCAL, &address, 0);
      icmpMatches->AddAddress(3, &address, 0);
      applicationMatches->AddAddress(FW_SIDE_REMOTE, &address, 0);
      networkMatches->AddAddress(FW_SIDE_REMOTE, &address, 0);
    }
    CheckCoreCall(kUpdateLocalAddressRules, u"Update policy HVXID_POLICY_NETWORK with allowing transit packets rule",
                  manager->UpdateRule(&networkPolicy, transit.Get()));
    CheckCoreCall(kUpdateLocalAddressRules, u"Update policy HVXID_POLICY_NETWORK with allowing local ip rule",
                  manager->UpdateRule(&networkPolicy, localIcmp.Get()));
  }
  const FireAddress loopbackV4 = MakeFireAddress(kFireAddressV4, {127, 0, 0, 1});
  const FireAddress loopbackV6 = MakeFireAddress(kFireAddressV6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  for (HvxFire::IRuleBuilder* rule : {loopbackApplication.Get(), loopbackNetwork.Get()}) {
    HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder();
    // The loopback rules are built disabled; they allow only once they hold the addresses.
    const bool taken = matches->AddAddress(FW_SIDE_REMOTE, &loopbackV4, 0) == FWSTATUS_SUCCESS &&
                       matches->AddAddress(FW_SIDE_REMOTE, &loopbackV6, 0) == FWSTATUS_SUCCESS &&
                       matches->AddDirection(FW_DIRECTION_INBOUND, 0) == FWSTATUS_SUCCESS;
    rule->SetEnabled(taken ? TRUE : FALSE);
  }
  // Both loopback rules are sent whatever their flag, so a refused match switches off a rule
  // enabled earlier.
  CheckCoreCall(kUpdateLocalAddressRules, u"Update policy HVXID_POLICY_APPLICATION with loopback rule",
                manager->UpdateRule(&GetHvxId(HVXID_POLICY_APPLICATION), loopbackApplication.Get()));
  CheckCoreCall(kUpdateLocalAddressRules, u"Update policy HVXID_POLICY_NETWORK with loopback rule",
                manager->UpdateRule(&networkPolicy, loopbackNetwork.Get()));
  return true;
}
