// The blocked programs' events, the reputation rules hit by traffic, the standby answer and
// the two address lists the bridge keeps.
#include "engine/core/ptx_core.h"

#include "engine/core/rule_time.h"
#include "firecore/fire_names.h"
#include "shared/net/fire_address.h"
#include "shared/os/os_queries.h"
#include "shared/util/text_utils.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Stored in blockedProcessId when the block is not bound to one process.
constexpr DWORD kNoProcess = 0xFFFFFFFF;  // "blockedprocid" -1
// Thirty days (2,592,000 seconds) in the 100-nanosecond units of a file time, matching
// GetSystemTimeAsFileTime64.
constexpr ULONGLONG kThirtyDays = 2592000ULL * 10'000'000;
// The standby grace period is 120 seconds, measured in milliseconds of system up time here and in
// seconds since construction in the next constant.
constexpr ULONGLONG kStandbyGraceMs = 120000;
constexpr LONGLONG kStandbyGraceSeconds = 120;

// An address of a known version that is not all zero.
bool IsPresent(const FireAddress* address) {
  return address != nullptr && (address->version == 4 || address->version == 6) && !FireAddressIsZero(address);
}

}  // namespace

// Returns FALSE when the event has no rule uid, the rule is not a blocked application, or logging
// is off and no process changed. Otherwise it returns TRUE, including when an inbound event lacks
// usable addresses and nothing is recorded.
BOOL CPTXCore::CheckBlockedApplication(HvxFire::IEventLog* event, const std::u16string& ruleNames) {
  const GUID* ruleUid = event->GetRuleUid();
  if (ruleUid == nullptr) return FALSE;
  Md5Hash key{};
  // The key is the first key.size() bytes of the rule GUID, which m_blockedApps maps to the
  // blocked rule.
  std::memcpy(key.data(), ruleUid, key.size());
  const ULONGLONG processId = event->GetProcessId();
  BOOL processChanged = FALSE;
  BOOL logged = FALSE;
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    const auto found = m_blockedApps.find(key);
    if (found == m_blockedApps.end()) return FALSE;
    CPTXAppRule& rule = *found->second;
    CFireCore::Log(3, u"Application (%s) is blocked, BlockedProcessId = %d, current process id = %d", rule.path,
                   static_cast<LONG>(rule.blockedProcessId), static_cast<LONG>(processId));
    // A rule bound to another process is unbound to kNoProcess. A rule already unbound, or bound
    // to this process, is left as it is.
    if (rule.blockedProcessId != kNoProcess && rule.blockedProcessId != static_cast<DWORD>(processId)) {
      rule.blockedProcessId = kNoProcess;
      // Mask 2 adds to the change mask: a save with 0 would clear a change still waiting
      // for its push, which would then find the settings clean and drop it.
      settings.Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE);
      processChanged = TRUE;
    }
    logged = IsLogBlockedAppEnabled();
  }
  // The change event is sent only after the settings lock is left.
  if (processChanged) FireSettingsChanged(PTX_SETTINGS_DIRTY_APPLICATION);
  // With blocked-application logging off, only a process change is reported.
  if (!logged) {
    if (!processChanged) return FALSE;
    m_networkEvents.AddBlockedApplication(event, processChanged);
    return TRUE;
  }
  // Process changes and outbound events go to the blocked-application list. Inbound events become
  // a traffic event below.
  if (processChanged || event->GetDirection() == FW_DIRECTION_OUTBOUND) {
    m_networkEvents.AddBlockedApplication(event, processChanged);
    return TRUE;
  }
  const FireAddress* source = event->GetSource();
  const FireAddress* destination = event->GetDestination();
  // Both addresses must be IPv4 or IPv6 and nonzero; otherwise nothing is recorded, but the event
  // still counts as handled.
  if (!IsPresent(source) || !IsPresent(destination)) return TRUE;
  FireCoreTrafficEvent record;
  record.size = sizeof(record);
  record.reason = PTXP_RULE_MADE_DECISION_BY_APPLICATION_RULE;
  const ULONGLONG* time = event->GetTime();
  record.timestamp = time != nullptr ? *time : 0;
  record.inbound = event->GetDirection() == FW_DIRECTION_INBOUND ? TRUE : FALSE;
  record.protocol = event->GetProtocol();
  record.sourcePort = event->GetSourcePort();
  record.destinationPort = event->GetDestinationPort();
  record.source = *source;
  record.destination = *destination;
  record.processId = processId;
  record.processPath = GetEventProcessPath(event);
  // For ruleNames "Rule A" the text is "PTXP_RULE_MADE_DECISION_BY_APPLICATION_RULE:Rule A".
  record.reasonText = plat::FormatW(u"%s:%s", u"PTXP_RULE_MADE_DECISION_BY_APPLICATION_RULE", ruleNames);
  // OnTrafficEvent still filters the record through the logging settings.
  OnTrafficEvent(&record);
  return TRUE;
}

void CPTXCore::OnSqRuleMatched(HvxFire::IEventLog* event, BOOL blocked) {
  // The remote end is the source of an inbound event and the destination of any other event.
  const FireAddress* remote =
      event->GetDirection() == FW_DIRECTION_INBOUND ? event->GetSource() : event->GetDestination();
  const std::u16string path = GetEventProcessPath(event);
  // Events with no remote address, no process path, or from this process itself are ignored.
  if (remote == nullptr || path.empty() || event->GetProcessId() == GetCurrentProcessId()) return;
  AddressRecord address;
  // 2 and 23 are the Windows AF_INET and AF_INET6 values; any other version gives 0.
  address.family = remote->version == 4 ? 2 : remote->version == 6 ? 23 : 0;
  std::memcpy(address.address, remote->address, sizeof(address.address));
  DWORD remoteIpv4 = 0;
  // The first four bytes of the address, which SendTestResponse is given for each rule hit.
  std::memcpy(&remoteIpv4, remote->address, sizeof(remoteIpv4));
  std::vector<BOOL> connections;  // per rule hit: whether it was an allowed one
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    // The same clocks as the rule's creation: "sqdateaccess" only orders the rules.
    const LONGLONG accessTime = ReputationAccessTime();
    const ULONGLONG now = GetSystemTimeAsFileTime64();
    const DATE localDate = LocalRuleDate();
    for (const auto& rule : settings.ipRules) {
      // Every reputation rule (sqFlag nonzero) that contains the remote address is updated, not
      // only the first one.
      if (rule->sqFlag == 0 || !rule->Contains(address)) continue;
      rule->sqDateAccess = accessTime;
      // A blocked hit makes the rule expire thirty days from now, and an allowed hit makes it
      // never expire.
      rule->expiration = blocked ? now + kThirtyDays : kIpRuleNeverExpires;
      rule->dateModified = localDate;
      rule->appPath = path;
      SendTestResponse(11, remoteIpv4);
      connections.push_back(rule->accessLevel == NETWORK_TYPE_PUBLIC ? TRUE : FALSE);
      // Only the dirty mask is set here; nothing is saved.
      settings.dirtyMask |= PTX_SETTINGS_DIRTY_IP;
    }
  }
  // Reported to the suite after the lock is left.
  for (BOOL allowed : connections) ReportIPReputationConnection(allowed);
}

// Returns TRUE while the mode reported through m_hvUtil is on. The exception is the first two
// minutes of up time, if the core was also built less than two minutes ago. A missing function or
// a failed query gives FALSE.
BOOL CPTXCore::IsSqAskRuleSuppressed() {
  const hvutil::IsCSModeOnFn isCsModeOn = m_hvUtil.IsCSModeOn();
  DWORD on = 0;
  if (isCsModeOn == nullptr || isCsModeOn(&on) != 0) return FALSE;
  if (on != 0 && GetTickCount64() < kStandbyGraceMs && SolviqueNow() - m_constructionTime < kStandbyGraceSeconds) {
    return FALSE;
  }
  return on != 0 ? TRUE : FALSE;
}

void CPTXCore::GetGatewayMacAddresses() {
  // The list is made whole before it replaces the old one: the IP rules are matched
  // against it on other threads, and a list half made drops the rules of the networks
  // not in it yet.
  decltype(m_gatewayMacs) macs;
  {
    // The adapter list is read under the network-info lock, which is released before the MAC lock
    // is taken.
    Fennrock::CSectionLock network(m_networkInfo.Lock());
    for (const CPtxNetworkAdapter& adapter : m_networkInfo.Adapters()) {
      if (adapter.gatewayMacLength == 0) continue;
      std::array<BYTE, 16> entry{};
      // Adapters without a gateway MAC are skipped. At most 8 bytes of each MAC are copied into
      // the 16-byte entry and the rest stays zero, so a 6-byte MAC fills bytes 0 to 5.
      std::copy_n(adapter.gatewayMac, std::min<DWORD>(adapter.gatewayMacLength, 8), entry.begin());
      macs.push_back(entry);
    }
  }
  Fennrock::CSectionLock guard(m_gatewayMacLock.Get());
  // Under the MAC lock, readers see either the old list or the whole new one.
  m_gatewayMacs = std::move(macs);
  if (m_gatewayMacs.empty()) {
    CFireCore::Log(3, u"[MAC selector] there is NO mac address associated with current networks");
    return;
  }
  std::u16string text = u"[MAC selector] MAC Address of connected networks: ";
  const auto count = static_cast<LONG>(m_gatewayMacs.size());
  for (LONG i = 0; i < count; ++i) {
    text += plat::FormatW(u"(%d of %d): %s ", i + 1, count,
                          FormatMacAddress(m_gatewayMacs[static_cast<std::size_t>(i)].data(), 8));
  }
  CFireCore::Log(3, u"%s", text);
}

void CPTXCore::GetLocalAddresses() {
  // The network-info lock is held for the whole call, while the local-address lock is taken
  // separately for each change and for the log.
  Fennrock::CSectionLock network(m_networkInfo.Lock());
  {
    Fennrock::CSectionLock guard(m_localAddressLock.Get());
    m_localAddresses.clear();
  }
  for (const CPtxNetworkAdapter& adapter : m_networkInfo.Adapters()) {
    for (const AdapterAddress& entry : adapter.addresses) {
      FireAddress address{};
      // Any kind other than 4 is taken as IPv6.
      address.version = entry.kind == 4 ? 4 : 6;
      std::memcpy(address.address, entry.address.address, sizeof(address.address));
      Fennrock::CSectionLock guard(m_localAddressLock.Get());
      m_localAddresses.push_back(address);
    }
  }
  Fennrock::CSectionLock guard(m_localAddressLock.Get());
  const auto count = static_cast<LONG>(m_localAddresses.size());
  if (count == 0) {
    CFireCore::Log(3, u"[Local Addresses] there is NO IP address associated with current networks");
    return;
  }
  for (LONG i = 0; i < count; ++i) {
    CFireCore::Log(1, u"[Local Addresses] Local IP Address (%d of %d): %s", i + 1, count,
                   FireAddressToString(&m_localAddresses[static_cast<std::size_t>(i)]));
  }
}
