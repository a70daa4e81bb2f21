// The new-network event: the network's access level from Windows' own category of it,
// or from the user on Windows before 6.1.
#include "engine/handler/alert_calls.h"
#include "engine/handler/handler_log.h"
#include "engine/handler/ptxp_api_impl.h"

#include "shared/logging/logging.h"
#include "shared/os/os_queries.h"
#include "shared/registry/reg_key.h"
#include "shared/settings/ptx_settings.h"
#include "shared/util/service_ut_helper.h"
#include "shared/util/text_utils.h"

#include <win32/text/casefold.h>

using ptx_handler::ErrorText;
using ptx_handler::kHandlerFile;

namespace {

// The alert id passed to ShouldShowAlert for the new-network alert. It is reached only before 6.1,
// and only when the OEM setting is off.
constexpr char16_t kNewNetworkAlertId[] = u"{2BDCA38A-332B-493f-AD2F-C8B6B24AC27E}";
// The signature keys are searched Managed first, then Unmanaged. Each subkey is read for a
// DefaultGatewayMac and a ProfileGuid value.
constexpr char16_t kEventManagedKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Signatures\\Managed";
constexpr char16_t kEventUnmanagedKey[] =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Signatures\\Unmanaged";
// Holds one subkey per profile GUID, each carrying the Category value that
// GetNetworkProfileCategory reads.
constexpr char16_t kEventProfilesKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles";
// HomeGroup location keys; LocationLists looks under them for a value named by the profile GUID.
constexpr char16_t kEventHomeKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\HomeGroup\\NetworkLocations\\Home";
constexpr char16_t kEventWorkKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\HomeGroup\\NetworkLocations\\Work";
constexpr REGSAM kNetworkListAccess = 0x2001F;
// The event's gateway MAC is formatted from 8 bytes, and the registry value is read into a buffer
// of the same size.
constexpr DWORD kEventMacBytes = 8;
// Buffer sizes, in characters, for the ProfileGuid string and for the enumerated subkey names.
constexpr ULONG kProfileGuidChars = 260;
constexpr DWORD kKeyNameChars = 256;

// Access levels.
constexpr LONG kLevelHome = 0;
// Work is the fallback level whenever the category cannot be found or the alert gives no answer.
constexpr LONG kLevelWork = 1;
constexpr LONG kLevelPublic = 2;
// What the raiser's SetTrusted takes: 10 plus the level.
constexpr LONG kTrustedBase = 10;

// Values of a profile's Category as this code maps them; any other value maps to Work.
constexpr DWORD kWindowsCategoryPublic = 0;
constexpr DWORD kWindowsCategoryPrivate = 1;

// Windows 7 (6.1) and later decide the category of a network themselves.
bool WindowsDecidesCategories() { return GetOsVersionNumber() >= 601; }

// Whether the HomeGroup locations key holds a value named after the profile.
bool LocationLists(LPCWSTR locationsKey, const std::u16string& profileGuid) {
  // A key that cannot be opened counts as the profile not being listed.
  Fennrock::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, locationsKey, kNetworkListAccess) != ERROR_SUCCESS) return false;
  // With no type or data buffers, the query succeeds only when the value exists; its content is
  // never read.
  return RegQueryValueExW(key.GetHandle(), profileGuid.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The user's answer to the network alert: 1 Home, 2 Public, any other Work.
LONG LevelOfAnswer(ULONG answer) { return answer == 1 ? kLevelHome : answer == 2 ? kLevelPublic : kLevelWork; }

}  // namespace

// Calls SetTrusted whenever an action is given, even after the alert fails. It returns the alert's
// failure HRESULT, or S_OK.
STDMETHODIMP CPtxpAPIImpl::OnNewNetworkEvent(HVFW_NETWORK* network, IHvFWNewNetworkEventAction* action) {
  constexpr char16_t kFunction[] = u"CPtxpAPIImpl::OnNewNetworkEvent";
  ETW_LOG(1, kHandlerFile, kFunction, u"PtxEvt received new network event");
  if (network == nullptr) return E_POINTER;
  DWORD noNetworkAlert = 0;
  {
    // The settings object lives only inside this scope; only its OEM flag is kept.
    const CPTXSettings settings(TRUE, 0, TRUE);
    noNetworkAlert = settings.noNetworkAlert;
  }

  HRESULT hr = S_OK;
  LONG level = kLevelWork;
  // On 6.1 and later, or when the OEM flag is set, no alert is shown and the level comes from the
  // profile category stored by Windows.
  if (WindowsDecidesCategories() || noNetworkAlert != 0) {
    CPTXServiceUTHelper::SendResponse(13, {});
    level = GetNetworkAccessCategory(network->MACAddressOfGateway);
    ETW_LOG(3, kHandlerFile, kFunction,
            u"We are running on Windows 7 or later, or OEM setting m_dwDoNotShowNewNetworkAlert is true, category ID "
            u"read from windows regisry: %d",
            static_cast<int>(level));
    // -1 means no signature matched the gateway MAC with a readable category, and Work is used
    // then.
    if (level == -1) level = kLevelWork;
  } else if (ShouldShowAlert(kNewNetworkAlertId, u"New Network Alert")) {
    const ptx_handler::AlertProgramCalls watched;  // a program that takes nothing fails the alert
    ATL::CComPtr<IQarnAlter> alert;
    hr = CreatePtxAlert(&alert);
    if (SUCCEEDED(hr)) {
      ULONG answer = 0;
      hr = alert->ShowNetworkAlert(0, network, &answer);
      if (SUCCEEDED(hr)) {
        level = LevelOfAnswer(answer);
        ETW_LOG(3, kHandlerFile, kFunction, u"Network access level from alert: %d", static_cast<int>(level));
      } else {
        ETW_LOG(4, kHandlerFile, kFunction, u"PtxAlert failed to show network alert: 0x%x [%s]", hr, ErrorText(hr));
      }
    }
  }
  // Reached with level still Work when the settings hide the alert, when creating the alert fails,
  // or when the alert call fails.
  LONG result = 0;
  // SetTrusted takes 10 plus the level: Public (2) becomes 12, and the Work fallback becomes 11.
  // The result is not checked.
  if (action != nullptr) action->SetTrusted(level + kTrustedBase, &result);
  return hr;
}

LONG CPtxpAPIImpl::GetNetworkAccessCategory(const BYTE* mac) {
  const std::u16string macText = FormatMacAddress(mac, kEventMacBytes);
  ETW_LOG(3, kHandlerFile, u"CPtxpAPIImpl::GetNetworkAccessCategory", u"[NETMON_SYNC_EVT] Event MAC address is %s",
          macText);
  // The Unmanaged signatures are searched only when no Managed signature yields a category.
  LONG level = -1;
  if (GetNetworkCategory(macText, kEventManagedKey, &level) || GetNetworkCategory(macText, kEventUnmanagedKey, &level))
    return level;
  // -1 tells the caller nothing was found; the caller replaces it with Work.
  return -1;
}

bool CPtxpAPIImpl::GetNetworkCategory(const std::u16string& macText, LPCWSTR signaturesKey, LONG* level) {
  constexpr char16_t kFunction[] = u"CPtxpAPIImpl::GetNetworkCategory";
  Fennrock::CRegKey signatures;
  LONG status = signatures.Open(HKEY_LOCAL_MACHINE, signaturesKey, kNetworkListAccess);
  if (status != ERROR_SUCCESS) {
    ETW_LOG(4, kHandlerFile, kFunction, u"[NETMON_SYNC_EVT] Failed to open registry key %s with error %d",
            signaturesKey, static_cast<int>(status));
    return false;
  }
  ETW_LOG(3, kHandlerFile, kFunction, u"[NETMON_SYNC_EVT] Enumerating subkeys under %s", signaturesKey);
  // Runs until EnumKey fails, which ends the search with false. A match whose category can be read
  // returns true from inside the loop.
  for (DWORD index = 0;; ++index) {
    WCHAR name[kKeyNameChars] = {};
    DWORD nameLength = kKeyNameChars;
    if (signatures.EnumKey(index, name, &nameLength) != ERROR_SUCCESS) return false;
    // A 1-based subkey position, used only in log lines.
    const int node = static_cast<int>(index) + 1;
    Fennrock::CRegKey network;
    status = network.Open(signatures.GetHandle(), name, kNetworkListAccess);
    BYTE mac[kEventMacBytes] = {};
    // On return macBytes holds the number of bytes actually read, and the gateway text is
    // formatted from that count.
    ULONG macBytes = kEventMacBytes;
    DWORD type = 0;
    if (status == ERROR_SUCCESS) status = network.QueryValue(u"DefaultGatewayMac", &type, mac, &macBytes);
    // A value of the wrong type is handled like a failed read: it is logged and the next subkey is
    // tried.
    if (status == ERROR_SUCCESS && type != REG_BINARY) status = ERROR_INVALID_DATA;
    if (status != ERROR_SUCCESS) {
      ETW_LOG(4, kHandlerFile, kFunction,
              u"[NETMON_SYNC_EVT] Failed to read value DefaultGatewayMac from subnode %d under %s with error %d", node,
              signaturesKey, static_cast<int>(status));
      continue;
    }
    const std::u16string gatewayText = FormatMacAddress(mac, macBytes);
    ETW_LOG(3, kHandlerFile, kFunction, u"[NETMON_SYNC_EVT] Gateway mac address %s was read from subnode %d under %s",
            gatewayText, node, signaturesKey);
    // The formatted texts are compared without case, so a match does not depend on the letter case
    // of the hex digits.
    if (!plat::EqualsNoCase(gatewayText, macText)) continue;
    WCHAR profile[kProfileGuidChars] = {};
    ULONG profileChars = kProfileGuidChars;
    status = network.QueryStringValue(u"ProfileGuid", profile, &profileChars);
    if (status != ERROR_SUCCESS) {
      ETW_LOG(4, kHandlerFile, kFunction,
              u"[NETMON_SYNC_EVT] Failed to read value ProfileGuid from subnode %d under %s with error %d", node,
              signaturesKey, static_cast<int>(status));
      continue;
    }
    // A profile whose category cannot be read does not end the search; later subkeys with the same
    // gateway are still tried.
    if (GetNetworkProfileCategory(profile, level)) {
      ETW_LOG(3, kHandlerFile, kFunction,
              u"[NETMON_SYNC_EVT] Category %d was read and mapped from profile %s with mac address %s",
              static_cast<int>(*level), std::u16string(profile), macText);
      return true;
    }
  }
}

bool CPtxpAPIImpl::GetNetworkProfileCategory(const std::u16string& profileGuid, LONG* level) {
  constexpr char16_t kFunction[] = u"CPtxpAPIImpl::GetNetworkProfileCategory";
  Fennrock::CRegKey profiles;
  // Each failure below logs and returns false, leaving *level untouched.
  LONG status = profiles.Open(HKEY_LOCAL_MACHINE, kEventProfilesKey, kNetworkListAccess);
  if (status != ERROR_SUCCESS) {
    ETW_LOG(4, kHandlerFile, kFunction, u"[NETMON_SYNC_EVT] Failed to open registry key %s with error %d",
            kEventProfilesKey, static_cast<int>(status));
    return false;
  }
  Fennrock::CRegKey profile;
  status = profile.Open(profiles.GetHandle(), profileGuid.c_str(), kNetworkListAccess);
  if (status != ERROR_SUCCESS) {
    ETW_LOG(4, kHandlerFile, kFunction, u"[NETMON_SYNC_EVT] Failed to open registry key %s\\%s with error %d",
            kEventProfilesKey, profileGuid, static_cast<int>(status));
    return false;
  }
  DWORD category = 0;
  // bytes limits the read to one DWORD, and a value of any other type is rejected below.
  ULONG bytes = sizeof category;
  DWORD type = 0;
  status = profile.QueryValue(u"Category", &type, &category, &bytes);
  if (status == ERROR_SUCCESS && type != REG_DWORD) status = ERROR_INVALID_DATA;
  if (status != ERROR_SUCCESS) {
    ETW_LOG(4, kHandlerFile, kFunction,
            u"[NETMON_SYNC_EVT] Failed to query value Category from registry key %s\\%s with error %d", kEventProfilesKey,
            profileGuid, static_cast<int>(status));
    return false;
  }
  ETW_LOG(3, kHandlerFile, kFunction, u"[NETMON_SYNC_EVT] Category with value of %d was read from registry key %s\\%s",
          static_cast<int>(category), kEventProfilesKey, profileGuid);
  // Public (0) maps to Public. Private (1) maps to Work only when the profile is listed under Work
  // and not under Home; otherwise it maps to Home, so a profile listed in both or in neither is
  // Home. Any other category is Work.
  if (category == kWindowsCategoryPublic) {
    *level = kLevelPublic;
  } else if (category == kWindowsCategoryPrivate) {
    *level = !LocationLists(kEventHomeKey, profileGuid) && LocationLists(kEventWorkKey, profileGuid) ? kLevelWork : kLevelHome;
  } else {
    *level = kLevelWork;
  }
  return true;
}
