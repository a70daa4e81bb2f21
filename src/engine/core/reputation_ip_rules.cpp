// The reputation IP rules: a remote address the reputation service rated bad gets a Banned
// IP rule ("sqflag" 1) that expires 30 days after its last hit. The number of these rules
// is bounded, the user's answer to the reputation alert may change a rule's access level,
// and a check every 12 hours asks the service again and deletes the rules it now rates
// good and those that expired.
#include "engine/core/ptx_core.h"

#include "engine/core/rule_time.h"
#include "shared/crypto/file_digest.h"
#include "shared/os/os_queries.h"
#include "shared/util/ptx_util.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

constexpr std::size_t kMaxReputationRules = 200;
constexpr ULONGLONG kReputationRuleLifetime = 2592000ULL * 10'000'000;  // 30 days of file time
constexpr DWORD kIpCheckMode = 7;
constexpr DWORD kRatedGood = 1;           // FW_ACTION_ allow
constexpr DWORD kBlockedAndReset = 6;     // FW_ACTION_ block and reset

// The record of a core address: IPv4 in each of the four address words, IPv6 whole; a
// record of family 0 for any other version.
AddressRecord RecordOf(const FireAddress& address) {
  AddressRecord record;
  if (address.version == 4) {
    record.family = kRuleFamilyIPv4;
    for (int word = 0; word < 4; ++word) std::memcpy(record.address + 4 * word, address.address, 4);
  } else if (address.version == 6) {
    record.family = kRuleFamilyIPv6;
    std::memcpy(record.address, address.address, sizeof record.address);
  }
  return record;
}

FireAddress FireAddressOf(const AddressRecord& record) {
  FireAddress address{};
  address.version = record.family == kRuleFamilyIPv6 ? 6 : 4;
  std::memcpy(address.address, record.address, record.family == kRuleFamilyIPv6 ? 16 : 4);
  return address;
}

// The same family and address (its first four bytes for IPv4).
bool SameAddress(const AddressRecord& a, const AddressRecord& b) {
  return a.family == b.family && std::memcmp(a.address, b.address, a.family == kRuleFamilyIPv6 ? 16 : 4) == 0;
}

bool HasExpired(const CPTXIPRule& rule, ULONGLONG now) {
  return rule.expiration != kIpRuleNeverExpires && rule.expiration <= now;
}

// A reputation rule still banning its address.
bool IsLiveReputationRule(const CPTXIPRule& rule, ULONGLONG now) {
  return rule.sqFlag != 0 && rule.accessLevel == NETWORK_TYPE_BANNED && !HasExpired(rule, now);
}

}  // namespace

// The Application Alerter asks the user and applies the answer through
// ApplySolviqueAccessLevel.
void CPTXCore::QueueReputationAlert(CHvxAppEvent& event) {
  m_alerter.AddAlert(&event, CPtxApplicationAlerter::kReputationAlert);
}

DWORD CPTXCore::RateReputationRule(const SolviqueConnection& connection) {
  return Solvique().CheckConnection(connection, kIpCheckMode);
}

void CPTXCore::AddSolviqueIPRule(CHvxAppEvent* event) {
  auto added = std::make_unique<CPTXIPRule>();
  added->enabled = 1;
  added->fromAddress = RecordOf(event->remoteAddress);
  added->toAddress = added->fromAddress;
  added->localAddress = RecordOf(event->localAddress);
  added->appPath = event->path;
  added->sqPortRemote = event->remotePort;
  added->sqPortLocal = event->localPort;
  added->sqProtocol = event->protocol;
  added->sqIncoming = event->inbound ? 1 : 0;
  added->UpdateTextFields();
  added->sqDateAccess = ReputationAccessTime();
  // The true UTC time 30 days ahead, whatever daylight saving does in between.
  added->expiration = GetSystemTimeAsFileTime64() + kReputationRuleLifetime;
  added->dateModified = LocalRuleDate();
  added->accessLevel = NETWORK_TYPE_BANNED;
  added->sqFlag = 1;
  added->GetRuleId();
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    added->description = m_solviqueRuleDescription;
    const ULONGLONG now = GetSystemTimeAsFileTime64();
    for (const auto& rule : settings.ipRules) {
      if (rule->enabled != 0 && rule->accessLevel == NETWORK_TYPE_BANNED && !HasExpired(*rule, now) &&
          SameAddress(rule->fromAddress, added->fromAddress))
        return;  // the address is banned already
    }
    if (settings.ipRules.size() > kMaxReputationRules) TrimReputationRules(settings);
    settings.ipRules.push_back(std::move(added));
    settings.Save(PTX_SETTINGS_DIRTY_IP, 0, FALSE);
    RebuildSettingsCaches();
  }
  MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP);
  FireSettingsChanged(PTX_SETTINGS_DIRTY_IP);
  // A program that was itself blocked and reset needs no alert about the address.
  if (!(event->needsPermission.load() && event->action.load() == kBlockedAndReset)) QueueReputationAlert(*event);
}

void CPTXCore::TrimReputationRules(CPTXSettings& settings) {
  std::vector<CPTXIPRule*> reputation;
  for (const auto& rule : settings.ipRules) {
    if (rule->sqFlag != 0) reputation.push_back(rule.get());
  }
  std::stable_sort(reputation.begin(), reputation.end(),
                   [](const CPTXIPRule* a, const CPTXIPRule* b) { return a->sqDateAccess < b->sqDateAccess; });
  std::set<const CPTXIPRule*> deleted;
  for (std::size_t count = reputation.size(), oldest = 0; count > kMaxReputationRules; --count, ++oldest) {
    CFireCore::Log(3, u"[PTXCore] Following rule will be deleted because Sq IP rules count (%d) exceeds limit: %s",
                   static_cast<DWORD>(count), reputation[oldest]->ToString());
    deleted.insert(reputation[oldest]);
  }
  std::erase_if(settings.ipRules, [&](const std::unique_ptr<CPTXIPRule>& rule) { return deleted.count(rule.get()) != 0; });
}

HRESULT CPTXCore::ApplySolviqueAccessLevel(CHvxAppEvent* event) {
  const AddressRecord remote = RecordOf(event->remoteAddress);
  if (remote.family == 0) return E_INVALIDARG;
  ULONG level = NETWORK_TYPE_BANNED;
  const HRESULT hr = OnSolviqueEvent(remote, level);
  if (FAILED(hr)) return hr;
  CFireCore::Log(3, u"Access Level %d received from response for %s to %s", level, event->path,
                 CPTXUtil::FormatIpAddress(remote.address, static_cast<USHORT>(remote.family)));
  if (level == NETWORK_TYPE_BANNED || !IsValidAccessLevel(level, event->path)) return hr;
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    const auto rule = std::find_if(settings.ipRules.begin(), settings.ipRules.end(), [&](const auto& candidate) {
      return SameAddress(candidate->fromAddress, remote) && SameAddress(candidate->toAddress, remote);
    });
    if (rule == settings.ipRules.end()) return hr;
    (*rule)->accessLevel = level;
    settings.Save(PTX_SETTINGS_DIRTY_IP, 0, FALSE);
    RebuildSettingsCaches();
  }
  MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP);
  FireSettingsChanged(PTX_SETTINGS_DIRTY_IP);
  return hr;
}

void CPTXCore::CheckSolviqueIPRules() {
  if (!IsFirewallEnabled()) {
    CFireCore::Log(3, u"[IP_CHECK] IP check was skipped becasue Firewall is OFF");
    return;
  }
  const ULONGLONG now = GetSystemTimeAsFileTime64();
  CFireCore::Log(3, u"[IP_CHECK] started, curren file time is %I64u", now);
  // The service is asked on copies, without the settings lock.
  std::vector<CPTXIPRule> copies;
  CopyIpRules(copies);
  std::erase_if(copies, [&](const CPTXIPRule& copy) { return !IsLiveReputationRule(copy, now); });
  std::vector<IpRuleId> ratedGood;
  for (CPTXIPRule& copy : copies) {
    if (!IsRunning()) break;
    SolviqueConnection connection;
    connection.remoteAddress = FireAddressOf(copy.fromAddress);
    connection.localAddress = FireAddressOf(copy.localAddress);
    connection.path = copy.appPath;
    if (!GetFileMd5(copy.appPath.c_str(), connection.md5, sizeof connection.md5))
      std::fill(std::begin(connection.md5), std::end(connection.md5), BYTE{0xFF});
    connection.protocol = copy.sqProtocol;
    connection.inbound = copy.sqIncoming != 0 ? 1 : 0;
    connection.remotePort = copy.sqPortRemote;
    connection.localPort = copy.sqPortLocal;
    if (RateReputationRule(connection) == kRatedGood) {
      copy.enabled = 0;
      ratedGood.push_back(copy.GetRuleId());
    }
  }
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    bool deleted = false;
    std::erase_if(settings.ipRules, [&](const std::unique_ptr<CPTXIPRule>& rule) {
      if (rule->sqFlag == 0 || rule->accessLevel != NETWORK_TYPE_BANNED) return false;
      if (HasExpired(*rule, now)) {
        CFireCore::Log(3, u"[IP_CHECK] Sq IP rule will be deleted because it expired: %s", rule->ToString());
      } else if (std::find(ratedGood.begin(), ratedGood.end(), rule->GetRuleId()) != ratedGood.end()) {
        CFireCore::Log(3, u"[IP_CHECK] Sq IP rule will be deleted because Sq returned good rating: %s", rule->ToString());
      } else {
        return false;
      }
      Solvique().RemoveCacheEntries(FireAddressOf(rule->fromAddress));
      deleted = true;
      return true;
    });
    if (deleted) settings.Save(PTX_SETTINGS_DIRTY_IP, 0, FALSE);
  }
  MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP);
  CFireCore::Log(3, u"[IP_CHECK] ended");
}
