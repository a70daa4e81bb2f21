// The refresh's decisions: the networks not seen before, the network Internet Connection
// Sharing shares, and the categories Windows gave the connected networks.
#include "engine/network/network_monitor.h"

#include "engine/core/ptx_core.h"
#include "engine/network/sync_recorder.h"
#include "shared/registry/reg_key.h"
#include "shared/util/text_utils.h"

#include <atlbase.h>
#include <netlistmgr.h>
#include <win32/text/casefold.h>

#include <cstdio>
#include <vector>

namespace {

// Each value under this key is one rule's text, and SharedInterface scans those values.
constexpr char16_t kIcsRulesKey[] =
    u"SYSTEM\\CurrentControlSet\\services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";
constexpr char16_t kNetworkKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Network";
// The trailing backslash lets the braced profile GUID be appended directly.
constexpr char16_t kProfilesKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles\\";
// A value named after a profile's GUID under this key sets that network's category to 2.
constexpr char16_t kHomeGroupWorkKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\HomeGroup\\NetworkLocations\\Work";
// The managed and unmanaged signature keys are read in that order. A network matched under both
// ends with the unmanaged gateway MAC, because the later write wins.
constexpr char16_t kManagedKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Signatures\\Managed";
constexpr char16_t kUnmanagedKey[] =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Signatures\\Unmanaged";
// Sub-keys searched below the network key for the shared connection's interface.
constexpr int kMaxNetworkKeyDepth = 8;

// One connected network as Windows describes it.
struct WindowsNetwork {
  GUID id{};
  DWORD category = 0;
  DWORD macLength = 0;
  BYTE mac[8] = {};
  // State 2 is set whenever a gateway MAC is read, even if no category was read, so state 2 does
  // not imply state 1 happened.
  DWORD state = 0;  // 0 enumerated, 1 category read, 2 gateway MAC read
};

std::u16string GuidText(const GUID& id) {
  WCHAR text[40] = {};
  // The braced GUID needs 39 characters including the terminator, which fits in 40. The result is
  // ignored; on failure the text stays empty.
  StringFromGUID2(id, text, 40);
  return text;
}

// The access level of a Windows category: private 0, domain (or home-group work) 1, else 2.
DWORD LevelOfCategory(DWORD category) { return category == 1 ? 0 : category == 2 ? 1 : 2; }

// The MAC as the synchronisation record names it: upper-case hexadecimal, no separators,
// at most its first six bytes.
std::u16string MacName(const BYTE* mac, DWORD length) {
  std::u16string name;
  char digits[3];
  for (DWORD i = 0; i < length && i < 6; ++i) {
    // Each byte becomes two upper-case hex characters plus a terminator in the 3-char buffer.
    // Example: bytes 00 1A 2B give "001A2B". An 8-byte MAC keeps only its first six bytes.
    std::snprintf(digits, sizeof digits, "%02X", mac[i]);
    name += static_cast<char16_t>(digits[0]);
    name += static_cast<char16_t>(digits[1]);
  }
  return name;
}

// The "Name" of the "Connection" sub-key of the key named `guid` below `key`, searched
// recursively; `stop` is set once that key was found (its name read or not).
std::u16string FindConnectionName(HKEY key, const std::u16string& guid, int depth, bool& stop) {
  // The loop ends when the key is found, when enumeration ends, or at depth 8, where it returns
  // empty at once.
  for (DWORD index = 0; !stop && depth < kMaxNetworkKeyDepth; ++index) {
    WCHAR name[MAX_PATH + 1] = {};
    DWORD length = MAX_PATH;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::u16string subKey(name, length);
    // SharedInterface returns upper-case text, so the key-name comparison has to ignore case.
    if (plat::EqualsNoCase(subKey, guid)) {
      // `stop` is set before Name is read, so a found key without a Name still ends the whole
      // search with an empty result.
      stop = true;
      WCHAR connection[MAX_PATH + 1] = {};
      DWORD bytes = MAX_PATH * sizeof(WCHAR);
      if (RegGetValueW(key, (subKey + u"\\Connection").c_str(), u"Name", RRF_RT_REG_SZ, nullptr, connection, &bytes) !=
          ERROR_SUCCESS) {
        return {};
      }
      return connection;
    }
    Fennrock::CRegKey child;
    // Sub-keys that cannot be opened are skipped rather than ending the search.
    if (child.Open(key, subKey.c_str(), KEY_READ) != ERROR_SUCCESS) continue;
    std::u16string found = FindConnectionName(child.GetHandle(), guid, depth + 1, stop);
    // A recursive call returns only when it found the key; otherwise the search moves on to the
    // next sibling.
    if (stop) return found;
  }
  return {};
}

// The braced interface GUID of the first sharing rule ("Svc=SharedAccess" and "IF={...}",
// ignoring case); empty when none.
std::u16string SharedInterface() {
  Fennrock::CRegKey rules;
  if (rules.Open(HKEY_LOCAL_MACHINE, kIcsRulesKey, KEY_READ) != ERROR_SUCCESS) return {};
  for (DWORD index = 0;; ++index) {
    WCHAR name[MAX_PATH + 1] = {};
    DWORD nameLength = MAX_PATH;
    std::vector<WCHAR> data(8190 / sizeof(WCHAR) + 1);
    // The size is reset on every pass because RegEnumValueW overwrites it. Values larger than 8190
    // bytes fail, are skipped below and do not stop enumeration.
    DWORD bytes = 8190;
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(rules.GetHandle(), index, name, &nameLength, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &bytes);
    // Running out of values is the only way the loop ends without a result.
    if (status == ERROR_NO_MORE_ITEMS) return {};
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    // Upper-casing makes the searches below case-insensitive. Going through c_str() stops the text
    // at its first null, which drops the counted terminator.
    const std::u16string text = plat::ToUpper(std::u16string(data.data(), bytes / sizeof(WCHAR)).c_str());
    if (text.find(u"SVC=SHAREDACCESS") == std::u16string::npos) continue;
    const auto part = text.find(u"IF=");
    if (part == std::u16string::npos) continue;
    const auto open = text.find(u'{', part);
    const auto close = open == std::u16string::npos ? open : text.find(u'}', open);
    if (close == std::u16string::npos) continue;
    // The result keeps its braces and is upper-case, for example "{...}" as it appeared after
    // "IF=".
    return text.substr(open, close - open + 1);
  }
}

}  // namespace

// ---- New networks ---------------------------------------------------------------------------

void CPtxNetworkMonitor::DetectNewNetworks() {
  // The ICS name is looked up once per refresh, before any adapter is examined.
  const std::u16string icsName = GetIcsConnectionName();
  CPtxNetworkInfo& network = m_engine.NetworkInfo();
  if (!network.HasUsableAdapter(TRUE)) return;
  const DWORD adapters = network.GetAdapterCount();
  // There is at most one pass per adapter, and each pass takes one new adapter from the engine.
  // The firewall and suppression checks repeat every pass, so a change mid-loop stops it.
  for (DWORD pass = 0; pass < adapters && IsRunning(); ++pass) {
    if (!m_engine.IsFirewallEnabled()) {
      Log(3, u"[NETMON] Skipped new network detection because Firewall is OFF");
      return;
    }
    if (m_engine.IsSuppressNewNetwork()) {
      Log(3, u"[NETMON] Skipped new network detection because it is suppressed by option");
      return;
    }
    // The engine hands over ownership of the next new adapter, or null when none is left.
    const std::unique_ptr<CPtxNetworkAdapter> adapter = m_engine.RemoveDuplicateAdapterIPRules(icsName);
    if (adapter == nullptr) {
      Log(1, u"[NETMON] PTXCore reported no new adpater found");
      return;
    }
    Log(3, u"[NETMON] Following adpater is identified as new: %s (ICS=%s)", adapter->ToString(), icsName);
    // A failed decision ends the loop, and the remaining passes are skipped.
    if (!DecideNetwork(*adapter, icsName)) return;
  }
}

bool CPtxNetworkMonitor::DecideNetwork(const CPtxNetworkAdapter& adapter, const std::u16string& icsName) {
  const std::u16string text = adapter.ToString();
  // Decisions are tried in order: ICS, qualification, auto-trust, then OnNewNetwork. The ICS
  // adapter is trusted only when more than one adapter exists, and the name comparison ignores
  // case.
  if (!icsName.empty() && plat::EqualsNoCase(icsName, adapter.name) && m_engine.NetworkInfo().GetAdapterCount() > 1) {
    m_engine.AddAdapterIPRule(adapter, NETWORK_TYPE_HOME, TRUE, TRUE);
    Log(3, u"[NETMON] Following network was added as trused because of ICS: %s", text);
    return true;
  }
  // Passing 1 makes the adapter qualify only if it also has a gateway MAC and a non-zero IPv4
  // gateway.
  if (!adapter.HasIPv4Address(1)) {
    m_engine.AddAdapterIPRule(adapter, NETWORK_TYPE_WORK, FALSE, FALSE);
    Log(3, u"[NETMON] Following network was added as standard because it was not qualified for alert: %s", text);
    return true;
  }
  // Auto-trust never applies to wireless adapters.
  if (m_engine.IsAutoTrustNetwork() && adapter.medium != FW_PHYSICAL_MEDIUM_WIRELESS) {
    m_engine.AddAdapterIPRule(adapter, NETWORK_TYPE_HOME, TRUE, FALSE);
    Log(3, u"[NETMON] Firewall auto-added following adapter because of auto-trust option: %s", text);
    return true;
  }
  // WORK is the starting level, which OnNewNetwork may replace. On failure no rule is added, and
  // returning false stops DetectNewNetworks.
  DWORD level = NETWORK_TYPE_WORK;
  const HRESULT hr = m_engine.OnNewNetwork(adapter, &level);
  if (FAILED(hr)) {
    Log(4, u"[NETMON] OnNewNetwork returned error 0x%x for adapter: %s", hr, text);
    return false;
  }
  Log(3, u"[NETMON] OnNewNetwork returned access level %d for adapter: %s", level, text);
  m_engine.AddAdapterIPRule(adapter, level, FALSE, FALSE);
  return true;
}

std::u16string CPtxNetworkMonitor::GetIcsConnectionName() {
  // With m_osVersion below 600, ICS is not looked up at all.
  if (m_osVersion < 600) return {};
  SERVICE_STATUS status{};
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, u"SharedAccess", SERVICE_QUERY_STATUS) : nullptr;
  // A service that is running or start-pending counts as running; a failed open or query counts as
  // not running.
  const bool running = service != nullptr && QueryServiceStatus(service, &status) &&
                       (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_START_PENDING);
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  if (!running) {
    Log(3, u"[NETMON_ICS] ICS service is NOT running");
    return {};
  }
  Log(3, u"[NETMON_ICS] ICS service is running");
  std::u16string name;
  const std::u16string shared = SharedInterface();
  if (!shared.empty()) {
    Fennrock::CRegKey network;
    bool stop = false;
    // The registry search runs only when a sharing rule named an interface, and it starts at depth
    // 0.
    if (network.Open(HKEY_LOCAL_MACHINE, kNetworkKey, KEY_READ) == ERROR_SUCCESS)
      name = FindConnectionName(network.GetHandle(), shared, 0, stop);
  }
  if (name.empty()) {
    Log(3, u"[NETMON_ICS] ICS is NOT enabled");
  } else {
    Log(3, u"[NETMON_ICS] ICS is enabled on \"%s\"", name);
  }
  return name;
}

// ---- Windows's categories -----------------------------------------------------------------

void CPtxNetworkMonitor::SyncWindowsNetworks() {
  std::vector<WindowsNetwork> networks;
  ATL::CComPtr<INetworkListManager> manager;
  // COM must already be initialised on the calling thread for this call to succeed.
  const HRESULT created = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                           reinterpret_cast<void**>(&manager));
  ATL::CComPtr<IEnumNetworks> connected;
  if (FAILED(created)) {
    Log(4, u"[NETMON_SYNC] Failed to get instance of CLSID_NetworkListManager with error 0x%x", created);
  } else if (SUCCEEDED(manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &connected)) && connected != nullptr) {
    while (true) {
      ATL::CComPtr<INetwork> network;
      ULONG fetched = 0;
      // Next returns S_FALSE at the end, so anything other than S_OK ends enumeration.
      if (connected->Next(1, &network, &fetched) != S_OK || network == nullptr) break;
      WindowsNetwork record;
      // A network whose id cannot be read is left out entirely.
      if (FAILED(network->GetNetworkId(&record.id))) continue;
      Log(3, u"[NETMON_SYNC] NetworkListManager enumerated network with id %s", GuidText(record.id));
      networks.push_back(record);
    }
  }

  for (WindowsNetwork& record : networks) {
    const std::u16string id = GuidText(record.id);
    DWORD category = 0;
    DWORD bytes = sizeof category;
    // If no category is found, the record keeps category 0 and state 0.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, (kProfilesKey + id).c_str(), u"Category", RRF_RT_REG_DWORD, nullptr,
                     &category, &bytes) == ERROR_SUCCESS) {
      record.category = category;
      record.state = 1;
      Log(3, u"[NETMON_SYNC] Category %d was read for profile %s", category, id);
    }
    Fennrock::CRegKey work;
    // A home-group entry overrides the registry category with 2 but leaves the state unchanged.
    if (work.Open(HKEY_LOCAL_MACHINE, kHomeGroupWorkKey, KEY_READ) == ERROR_SUCCESS &&
        work.QueryValue(id.c_str(), nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      record.category = 2;
      Log(3, u"[NETMON_SYNC] Homegroup was matched for profile %s and category set to 2", id);
    }
  }

  const std::pair<const char16_t*, const char16_t*> signatures[] = {
      {kManagedKey, u"[NETMON_SYNC] MAC address %s was read for profile %s from managed node"},
      {kUnmanagedKey, u"[NETMON_SYNC] MAC address %s was read for profile %s from unmanaged node"}};
  for (const auto& [path, message] : signatures) {
    Fennrock::CRegKey signatureKey;
    const bool opened = signatureKey.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) == ERROR_SUCCESS;
    for (DWORD index = 0; opened; ++index) {
      WCHAR name[129] = {};
      DWORD length = 128;
      if (signatureKey.EnumKey(index, name, &length) != ERROR_SUCCESS) break;
      Fennrock::CRegKey signature;
      WCHAR profile[41] = {};
      // 80 bytes is 40 WCHARs, which holds a braced GUID of 38 characters plus its terminator.
      DWORD bytes = 80;
      GUID id{};
      if (signature.Open(signatureKey.GetHandle(), std::u16string(name, length).c_str(), KEY_READ) != ERROR_SUCCESS ||
          RegGetValueW(signature.GetHandle(), nullptr, u"ProfileGuid", RRF_RT_REG_SZ, nullptr, profile, &bytes) !=
              ERROR_SUCCESS ||
          FAILED(CLSIDFromString(profile, &id))) {
        continue;
      }
      // Every record with this profile id takes the signature's gateway MAC.
      for (WindowsNetwork& record : networks) {
        if (record.id != id) continue;
        BYTE mac[8] = {};
        DWORD macBytes = sizeof mac;
        // The value must fit the 8-byte buffer; on success macBytes holds its actual size.
        if (RegGetValueW(signature.GetHandle(), nullptr, u"DefaultGatewayMac", RRF_RT_REG_BINARY, nullptr, mac,
                         &macBytes) != ERROR_SUCCESS) {
          continue;
        }
        // All eight bytes are copied, zeros included, while macLength records how many were read.
        std::copy(std::begin(mac), std::end(mac), record.mac);
        record.macLength = macBytes;
        record.state = 2;
        Log(3, message, FormatMacAddress(record.mac, record.macLength), GuidText(record.id));
      }
    }
  }

  const auto count = static_cast<DWORD>(networks.size());
  Log(3, u"[NETMON_SYNC] %d networks were enumerated", count);
  for (DWORD i = 0; i < count; ++i) {
    const WindowsNetwork& record = networks[i];
    Log(3, u"[NETMON_SYNC] Enumerated network %d/%d: state=%d, gatewaymac=%s (size=%d), category=%d", i + 1, count,
        record.state, FormatMacAddress(record.mac, record.macLength), record.macLength, record.category);
  }

  CSyncRecorder recorder;
  for (const WindowsNetwork& record : networks) {
    // Only networks whose gateway MAC was read are synchronised.
    if (record.state != 2) continue;
    // Example: category 1 gives level 0, category 2 gives level 1, and category 0 (never read)
    // gives level 2.
    const DWORD level = LevelOfCategory(record.category);
    const std::u16string name = MacName(record.mac, record.macLength);
    const bool changed = recorder.IsChanged(name, level);
    // The recorder is written only when the level differs from its record, but the engine is
    // called either way with the changed flag.
    if (changed) recorder.Write(name, level);
    m_engine.SyncIPRuleWithWindows(name, level, changed ? TRUE : FALSE);
  }
}
