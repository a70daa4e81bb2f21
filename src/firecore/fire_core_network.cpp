// The network information the core gives: IP configurations, gateways, existing policies.
#include "firecore/fire_core.h"

#include "firecore/fire_core_log.h"
#include "shared/logging/logging.h"

#include <algorithm>
#include <cstring>

namespace {

// The 32-bit words of an address in the form it is XORed into the fingerprint: the first
// one for IPv4, all four for IPv6.
DWORD AddressWords(const FireAddress& address) {
  // Only versions 4 and 6 contribute words; any other version gives zero words and so a value of
  // 0.
  const int words = address.version == 4 ? 1 : address.version == 6 ? 4 : 0;
  DWORD value = 0;
  for (int word = 0; word < words; ++word) {
    DWORD part = 0;
    // memcpy reads each four-byte slice without alignment demands; IPv6 folds its four words into
    // one, e.g. words A, B, C, D give A^B^C^D.
    std::memcpy(&part, address.address + 4 * word, sizeof(part));
    value ^= part;
  }
  return value;
}

}  // namespace

bool CFireCore::IsGatewayMacListed(const BYTE* bytes, DWORD length) {
  Fennrock::CSectionLock guard(m_gatewayMacLock.Get());
  // An empty list or a zero length counts as listed, so with no gateway MACs known every gateway
  // passes.
  if (m_gatewayMacs.empty() || length == 0) return true;
  std::array<BYTE, 16> mac{};
  // Copies at most 16 bytes into a zeroed array, so a six-byte MAC matches only a stored entry
  // that is zero past byte six.
  std::copy_n(bytes, std::min<DWORD>(length, static_cast<DWORD>(mac.size())), mac.begin());
  return std::find(m_gatewayMacs.begin(), m_gatewayMacs.end(), mac) != m_gatewayMacs.end();
}

bool CFireCore::IsPolicyPresent(REFGUID policyUid, DWORD policyType) {
  CHvxBase<HvxFire::IControl> control;
  ShareControl(control);
  if (!control) return false;
  CHvxPolicyManager manager;
  CHvxPolicyList policies;
  // Any failure along the chain (no control, no manager, no list) reports the policy as absent.
  if (!manager.Load(control.Get()) || !policies.Load(manager.Get(), policyType)) return false;
  const GUID* uids = policies->GetUids();
  const ULONGLONG count = policies->GetCount();
  return uids != nullptr && std::any_of(uids, uids + count, [&](const GUID& uid) { return IsEqualGUID(uid, policyUid); });
}

void CFireCore::ForceUpdateNetworkInformation() {
  ETW_LOG(3, kFireCoreLogFile, u"CFireCore::ForceUpdateNetworkInformation", u"Force updating network information");
  CHvxBase<HvxFire::IControl> control;
  ShareControl(control);
  CHvxIpConfigChanged ipConfig;
  if (control) ipConfig.Load(control.Get());
  CheckIpConfiguration(ipConfig.Get());
}

void CFireCore::CheckIpConfiguration(HvxFire::IIpConfigChanged* ipConfig) {
  // Does nothing until the core is loaded, leaving the stored count and fingerprint unchanged.
  if (!IsCoreLoaded()) return;
  DWORD count = 0;
  DWORD fingerprint = 0;
  if (ipConfig != nullptr) {
    CHvxBase<HvxFire::IIpAddressIterator> addresses;
    *addresses.Put() = ipConfig->GetIpAddressIterator();
    if (addresses) {
      addresses->Reset();
      while (HvxFire::ILocalIpAddress* local = addresses->GetNext()) {
        FireAddress address{};
        local->GetAddress(&address);
        fingerprint ^= AddressWords(address);
        fingerprint ^= address.version;
        ++count;
      }
    }
  }
  {
    Fennrock::CSectionLock guard(m_ipConfigLock.Get());
    // Addresses are compared only by count and XOR fingerprint, under the lock; when both match
    // the stored pair, nothing further is called.
    if (count == m_ipAddressCount && fingerprint == m_ipAddressXor) return;
    m_ipAddressCount = count;
    m_ipAddressXor = fingerprint;
  }
  OnIpConfiguration(ipConfig);
  // With no configuration, OnIpConfiguration still hears of the change, but local addresses,
  // gateway MACs and local-address rules are not refreshed.
  if (ipConfig == nullptr) return;
  GetLocalAddresses();
  GetGatewayMacAddresses();
  UpdateLocalAddressRules();
}
