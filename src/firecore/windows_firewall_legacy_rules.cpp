// The first Windows Firewall's current profile (before Windows Vista): its authorized
// applications, globally open ports and services, as records.
#include "firecore/windows_firewall_items.h"
#include "firecore/windows_firewall_rules.h"

#include <netfw.h>
#include <win32/text/casefold.h>

#include <optional>

namespace {

using wfw::Flag;
using wfw::Got;
using wfw::Number;
using wfw::Text;

// The Remote Assistance service's type, which NET_FW_SERVICE_TYPE does not name.
constexpr LONG kRemoteAssistanceService = 999;
// The same group name is given to service type 999 and to the authorized application whose path
// matches the Remote Assistance program, so both records land in one group.
constexpr char16_t kRemoteAssistanceGroup[] = u"NET_FW_SERVICE_REMOTE_ASSISTANCE";
// readPort keeps only port numbers from 1 up to this bound; zero, negative or larger values are
// logged and dropped.
constexpr DWORD kHighestRulePort = 65535;

// The profiles that an item's scope reaches.
LONG ProfilesOfScope(LONG scope) {
  // NET_FW_SCOPE_ALL sets every bit (0x7FFFFFFF) and the local subnet gives domain | private = 3.
  // Any other scope, including the -1 fallback for an unreadable scope, gives 7, the three profile
  // bits.
  switch (scope) {
    case NET_FW_SCOPE_ALL: return kWindowsFirewallAllProfiles;
    case NET_FW_SCOPE_LOCAL_SUBNET: return kWindowsFirewallDomainProfile | kWindowsFirewallPrivateProfile;
    default: return 7;
  }
}

// Known service types name their group after their constant. An unknown type, or the -1 fallback
// for an unreadable type, gives an empty group.
const char16_t* GroupOfServiceType(LONG type) {
  switch (type) {
    case NET_FW_SERVICE_FILE_AND_PRINT: return u"NET_FW_SERVICE_FILE_AND_PRINT";
    case NET_FW_SERVICE_UPNP: return u"NET_FW_SERVICE_UPNP";
    case NET_FW_SERVICE_REMOTE_DESKTOP: return u"NET_FW_SERVICE_REMOTE_DESKTOP";
    case kRemoteAssistanceService: return kRemoteAssistanceGroup;
    default: return u"";
  }
}

// The fields every item of the first firewall fills: allowed, with its scope's profiles.
template <class Item>
WindowsFirewallRule CommonRecord(Item* item, int kind) {
  WindowsFirewallRule rule;
  rule.kind = kind;
  rule.enabled = Flag(item, &Item::get_Enabled);
  // allow is fixed to true; no property of the item is read for it.
  rule.allow = true;
  rule.name = Text(item, &Item::get_Name);
  rule.remoteAddresses = Text(item, &Item::get_RemoteAddresses);
  rule.profiles = ProfilesOfScope(Number(item, &Item::get_Scope, -1));
  return rule;
}

// "<system folder>\sessmgr.exe", the Remote Assistance program.
std::u16string RemoteAssistanceProgram() {
  WCHAR folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::u16string(folder, length) + u"\\sessmgr.exe";
}

}  // namespace

void CWindowsFW::ReadLegacyProfile(std::vector<WindowsFirewallRule>& rules) const {
  ATL::CComPtr<INetFwMgr> manager;
  // Got turns a success that leaves the pointer null into E_POINTER, so the -> calls below never
  // meet a null manager, policy or profile.
  HRESULT hr = Got(manager.CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_ALL), manager);
  // Log returns void, so this logs and leaves without appending anything.
  if (FAILED(hr)) return Log(4, u"[WFW] Failed to create instance of CLSID_NetFwMgr with error 0x%x", hr);
  ATL::CComPtr<INetFwPolicy> policy;
  hr = Got(manager->get_LocalPolicy(&policy), policy);
  if (FAILED(hr)) return Log(4, u"[WFW] INetFwMgr::get_LocalPolicy failed with error 0x%x", hr);
  ATL::CComPtr<INetFwProfile> profile;
  hr = Got(policy->get_CurrentProfile(&profile), profile);
  if (FAILED(hr)) return Log(4, u"[WFW] INetFwPolicy::get_CurrentProfile failed with error 0x%x", hr);

  // A port of the profile or of a service: its protocol (any when unreadable) and number;
  // nothing, logged, for a port that cannot be read or is no port.
  const auto readPort = [this](INetFwOpenPort* port) -> std::optional<std::pair<LONG, DWORD>> {
    // An unreadable protocol falls back to ANY, which addPort counts as both TCP and UDP.
    const LONG protocol = Number(port, &INetFwOpenPort::get_Protocol, NET_FW_IP_PROTOCOL_ANY);
    LONG number = 0;
    const HRESULT portRead = port->get_Port(&number);
    if (FAILED(portRead) || number <= 0 || static_cast<DWORD>(number) > kHighestRulePort) {
      Log(4, u"[WFW] INetFwOpenPort::get_Port returned error 0x%x and portNumber %d", portRead, number);
      return std::nullopt;
    }
    return std::pair{protocol, static_cast<DWORD>(number)};
  };
  // Each port is packed as a one-port range. For example, port 80 gives 80 << 16 | 80 =
  // 0x00500050. A protocol other than TCP, UDP or ANY adds to neither set.
  const auto addPort = [](WindowsFirewallRule& rule, std::pair<LONG, DWORD> port) {
    const auto [protocol, number] = port;
    if (protocol == NET_FW_IP_PROTOCOL_TCP || protocol == NET_FW_IP_PROTOCOL_ANY)
      rule.tcpPortRanges.insert(PackPortRange(number, number));
    if (protocol == NET_FW_IP_PROTOCOL_UDP || protocol == NET_FW_IP_PROTOCOL_ANY)
      rule.udpPortRanges.insert(PackPortRange(number, number));
  };

  // Read once, before the walk, rather than for each application.
  const std::u16string remoteAssistance = RemoteAssistanceProgram();
  hr = wfw::ForEachItemOf<INetFwAuthorizedApplication>(
      profile.p, &INetFwProfile::get_AuthorizedApplications, [&](INetFwAuthorizedApplication* item) {
        WindowsFirewallRule rule = CommonRecord(item, kWindowsFirewallProgramRule);
        rule.applicationPath = Text(item, &INetFwAuthorizedApplication::get_ProcessImageFileName);
        // A case-insensitive match reclassifies the application as a service rule in the Remote
        // Assistance group.
        if (!remoteAssistance.empty() && plat::EqualsNoCase(rule.applicationPath, remoteAssistance)) {
          rule.kind = kWindowsFirewallServiceRule;
          rule.group = kRemoteAssistanceGroup;
        }
        rules.push_back(std::move(rule));
      });
  // A failed collection is only logged; the open ports and services below are still read.
  if (FAILED(hr)) Log(4, u"[WFW] INetFwProfile::get_AuthorizedApplications failed with error 0x%x", hr);

  hr = wfw::ForEachItemOf<INetFwOpenPort>(profile.p, &INetFwProfile::get_GloballyOpenPorts, [&](INetFwOpenPort* item) {
    const auto port = readPort(item);
    // A port that readPort rejects produces no record at all.
    if (!port) return;
    WindowsFirewallRule rule = CommonRecord(item, kWindowsFirewallPortRule);
    addPort(rule, *port);
    rules.push_back(std::move(rule));
  });
  if (FAILED(hr)) Log(4, u"[WFW] INetFwProfile::get_GloballyOpenPorts failed with error 0x%x", hr);

  hr = wfw::ForEachItemOf<INetFwService>(profile.p, &INetFwProfile::get_Services, [&](INetFwService* item) {
    WindowsFirewallRule rule = CommonRecord(item, kWindowsFirewallServiceRule);
    rule.group = GroupOfServiceType(Number(item, &INetFwService::get_Type, -1));
    // Each readable port of the service is added to the same rule. The service's record is pushed
    // even when it has no usable port or this walk fails.
    const HRESULT portsRead = wfw::ForEachItemOf<INetFwOpenPort>(
        item, &INetFwService::get_GloballyOpenPorts, [&](INetFwOpenPort* portItem) {
          if (const auto port = readPort(portItem)) addPort(rule, *port);
        });
    if (FAILED(portsRead))
      Log(4, u"[WFW] INetFwService::get_GloballyOpenPorts failed with error 0x%x for service %s", portsRead,
          rule.name);
    rules.push_back(std::move(rule));
  });
  if (FAILED(hr)) Log(4, u"[WFW] INetFwProfile::get_Services failed with error 0x%x", hr);
}
