// The facade's settings pages: firewall state, drawers, re-enable periods, security level,
// smart recommendations, event log, HIPS and the IP reputation switch.
#include "uishim/facade/firewall_settings.h"

#include "shared/logging/logging.h"
#include "shared/os/localized_string.h"
#include "uishim/facade/method_inputs.h"
#include "uishim/facade/result_object.h"
#include "uishim/facade/save_switch.h"
#include "uishim/facade/script_inputs.h"
#include "uishim/facade/value_translations.h"

#include <atlsafe.h>

#include <optional>
#include <string>

namespace uishim {
namespace {

// A property written on its own configuration object; false (the failure reported) when
// the write fails.
bool Write(ULONG category, LONG property, const VARIANT& value, ULONG functionId, const VARIANT& vtDisp,
           LONG* plResult) {
  // The copy is needed because SetConfigValue clears the variant it is given.
  ATL::CComVariant copy(value);
  return CallSucceeded(CFirewallSettings::SetConfigValue(category, property, &copy, plResult), functionId, vtDisp,
                       plResult);
}

// A property read from its configuration object; false (the failure reported) when the
// read fails.
bool Read(ULONG category, LONG property, ATL::CComVariant& value, ULONG functionId, const VARIANT& vtDisp,
          LONG* plResult) {
  // `value` receives what the API returned. On failure, the script's result already carries the
  // error.
  return CallSucceeded(CFirewallSettings::GetConfigValue(category, property, &value, plResult), functionId, vtDisp,
                       plResult);
}

// A property read and put under `name` as the API returned it; false (the failure
// reported) when the read fails.
bool ReadAndPut(ULONG category, LONG property, LPCOLESTR name, ULONG functionId, const VARIANT& vtDisp,
                LONG* plResult) {
  ATL::CComVariant value;
  if (!Read(category, property, value, functionId, vtDisp, plResult)) return false;
  // The value goes out unconverted, in whatever VARIANT type the API used.
  PutResult(vtDisp, name, value);
  return true;
}

// Puts true under each name; used for the interface's visible, enabled and open flags.
void PutAllTrue(const VARIANT& vtDisp, std::initializer_list<LPCOLESTR> names) {
  for (LPCOLESTR name : names) PutResultBool(vtDisp, name, true);
}

// A level of the security settings read and translated for the interface; empty (the
// failure reported) when the read fails or the level is outside the table. `raw` keeps the
// value as the API returned it.
std::optional<LONG> ReadLevel(LONG property, std::optional<LONG> (*translate)(LONG), const char16_t* function,
                              const char16_t* invalidFormat, ULONG functionId, const VARIANT& vtDisp, LONG* plResult,
                              ATL::CComVariant& raw) {
  // A failed read has already been reported by Read.
  if (!Read(HVFWCONFIG_SECURITY_SETTINGS, property, raw, functionId, vtDisp, plResult)) return std::nullopt;
  const LONG apiLevel = LongOf(raw);
  const auto level = translate(apiLevel);
  // Reported with hr 0 and the raw API level in the log. `level` is empty here, so the caller
  // stops.
  if (!level) ReportInvalid(functionId, 0, function, invalidFormat, apiLevel, vtDisp, plResult);
  return level;
}

}  // namespace

// Each method here follows this pattern: a null plResult gives E_POINTER, and any other outcome
// returns S_OK, with success or failure told through vtDisp and *plResult.
STDMETHODIMP CFirewallSettings::GetState(VARIANT vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant value;
  if (!Read(HVFWCONFIG_ENABLEFIREWALLSETTINGS, HVFW_ENABLE_SETTING_ENABLE_FIREWALL, value, kFnGetState, vtDisp,
            plResult))
    return S_OK;
  // TrueOf treats a value that does not convert as off.
  PutResultBool(vtDisp, u"bOn", TrueOf(value));
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::GetDrawerList(VARIANT vtDisp, LONG*) {
  // No configuration is read, and plResult is neither checked nor written. Every drawer is
  // reported visible, enabled and open, and the remote ports of system services hidden.
  PutAllTrue(vtDisp, {u"bSecurityLevelsUiVisible",         u"bSecurityLevelsUiEnabled",
                      u"bSecurityLevelsOpen",              u"bSmartRecommendationsUiVisible",
                      u"bSmartRecommendationsUiEnabled",   u"bSmartRecommendationsOpen",
                      u"bEventLogUiVisible",               u"bEventLogUiEnabled",
                      u"bEventLogOpen",                    u"bProgramPermissionsUiVisible",
                      u"bProgramPermissionsUiEnabled",     u"bProgramPermissionsOpen",
                      u"bEmailAndDomainsAllowedUiVisible", u"bEmailAndDomainsAllowedUiEnabled",
                      u"bEmailAndDomainsAllowedOpen",      u"bIPFiltersUiVisible",
                      u"bIPFiltersUiEnabled",              u"bIPFiltersOpen",
                      u"bSystemServicesUiVisible",         u"bSystemServicesUiEnabled",
                      u"bSystemServicesOpen",              u"bSystemServicesHideRemotePorts",
                      u"bIntrusionDetectionUiVisible",     u"bIntrusionDetectionUiEnabled",
                      u"bIntrusionDetectionOpen",          u"bIPReputationUiVisible",
                      u"bIPReputationUiEnabled",           u"bIPReputationOpen"});
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::GetReenablePeriods(VARIANT vtDisp, LONG*) {
  ATL::CComSafeArray<VARIANT> periods;
  // Six entries: four from the minutes template, then strings 1071 and 1072. A failure of the
  // array returns its HRESULT without any report to vtDisp.
  HRESULT hr = periods.Create(6);
  if (FAILED(hr)) return hr;
  const std::u16string minutesText = LoadLocalizedString(1073);
  const char16_t* minutes[] = {u"15", u"30", u"45", u"60"};
  for (LONG k = 0; k < 4; ++k) {
    std::u16string text = minutesText;
    // Each occurrence is replaced. The search resumes at at+2, just past the two-character value,
    // so an inserted value is never matched again. Trace: "%minutes% min" with 15 gives "15 min".
    for (std::size_t at = text.find(u"%minutes%"); at != std::u16string::npos;
         at = text.find(u"%minutes%", at + 2)) {
      // 9 is the length of "%minutes%".
      text.replace(at, 9, minutes[k]);
    }
    hr = periods.SetAt(k, ATL::CComVariant(text.c_str()));
    if (FAILED(hr)) return hr;
  }
  if (FAILED(hr = periods.SetAt(4, ATL::CComVariant(LoadLocalizedString(1071).c_str())))) return hr;
  if (FAILED(hr = periods.SetAt(5, ATL::CComVariant(LoadLocalizedString(1072).c_str())))) return hr;
  ATL::CComVariant array;
  array.vt = VT_ARRAY | VT_VARIANT;
  // The variant now owns the safe array and frees it when it leaves scope. PutResult passes the
  // array by reference.
  array.parray = periods.Detach();
  PutResult(vtDisp, u"DisabledTimePeriods", array);
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::GetSecurityLevel(VARIANT vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant value;
  // Translates the API's numbering to the interface's; a level outside the table is reported.
  const auto level = ReadLevel(HVFW_SECURITY_SETTING_LEVEL, SecurityLevelFromApi, u"CFirewallSettings::GetSecurityLevel",
                               u"Invalid security vLevel=%d", kFnGetSecurityLevel, vtDisp, plResult, value);
  if (!level) return S_OK;
  // Sent as VT_INT.
  PutResult(vtDisp, u"Level", ATL::CComVariant(*level, VT_INT));
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::SetSecurityLevel(VARIANT pvLevel, VARIANT vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant vLevel;
  // A level that does not convert to VT_I4 ends the method before anything is written.
  if (!TakeInputs(kFnSetSecurityLevel, {{pvLevel, VT_I4, vLevel}}, vtDisp, plResult)) return S_OK;
  ETW_LOG(3, kLog, u"CFirewallSettings::SetSecurityLevel", u"SetSecurityLevel: vLevel.lVal=%u", vLevel.lVal);
  // Translates the interface's numbering to the API's. A value outside the table is reported and
  // nothing is written.
  const auto level = SecurityLevelToApi(vLevel.lVal);
  if (!level) {
    ReportInvalid(kFnSetSecurityLevel, 0, u"CFirewallSettings::SetSecurityLevel", u"Invalid parameter vLevel=%d",
                  vLevel.lVal, vtDisp, plResult);
    return S_OK;
  }
  // Only one property is written, so its own Apply saves it without a SaveSwitch.
  if (Write(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_LEVEL, ATL::CComVariant(*level, VT_INT),
            kFnSetSecurityLevel, vtDisp, plResult))
    NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::GetSmartRecomendations(VARIANT vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  // The visible flags go out first, so the script has them even when a later read fails.
  PutAllTrue(vtDisp, {u"bShowSmartRecosUiVisible", u"bAutomaticUiVisible", u"bEnableProtStartupUiVisible",
                      u"bAllowIcmpUiVisible", u"bEnableUdpUiVisible"});
  ATL::CComVariant level;
  // The raw API level is compared here, untranslated.
  if (!Read(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_LEVEL, level, kFnGetSmartRecomendations, vtDisp,
            plResult))
    return S_OK;
  // The stealth level answers no pings: their switch is not shown.
  if (LongOf(level) == 4) PutResultBool(vtDisp, u"bAllowIcmpUiVisible", false);
  ATL::CComVariant mode;
  if (!Read(HVFWCONFIG_ALERT_SETTINGS, HVFW_ALERT_SETTING_SMART_RECOMMENDATION, mode, kFnGetSmartRecomendations,
            vtDisp, plResult))
    return S_OK;
  // One API mode holds both flags that the interface shows.
  const SmartRecommendations smart = SmartModeFromApi(LongOf(mode));
  PutResultBool(vtDisp, u"bShowSmartRecos", smart.show);
  PutResultBool(vtDisp, u"bAutomatic", smart.automatic);
  // The reads stop at the first failure, which is reported. Success is told only when all three
  // are read.
  if (ReadAndPut(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_BOOT_TIME_PROTECTION, u"bEnableProtStartup",
                 kFnGetSmartRecomendations, vtDisp, plResult) &&
      ReadAndPut(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_ALLOW_ICMP, u"bAllowIcmp",
                 kFnGetSmartRecomendations, vtDisp, plResult) &&
      ReadAndPut(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_UDP_TRACKING, u"bEnableUdp",
                 kFnGetSmartRecomendations, vtDisp, plResult))
    NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::SetSmartRecomendations(VARIANT vbShowSmartRecos, VARIANT vbAutomatic,
                                                       VARIANT vbEnableProtStartup, VARIANT vbAllowIcmp,
                                                       VARIANT vbEnableUdp, VARIANT vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant show, automatic, protStartup, allowIcmp, enableUdp;
  // All five flags must convert before anything is written.
  if (!TakeInputs(kFnSetSmartRecomendations,
                  {{vbShowSmartRecos, VT_BOOL, show},
                   {vbAutomatic, VT_BOOL, automatic},
                   {vbEnableProtStartup, VT_BOOL, protStartup},
                   {vbAllowIcmp, VT_BOOL, allowIcmp},
                   {vbEnableUdp, VT_BOOL, enableUdp}},
                  vtDisp, plResult))
    return S_OK;
  ETW_LOG(3, kLog, u"CFirewallSettings::SetSmartRecomendations",
          u"Setting SmartRecomendations: vbShowSmartRecos.boolVal=%d, vbAutomatic.boolVal=%d, "
          u"vbEnableProtStartup.boolVal=%d, vbAllowIcmp.boolVal=%d, vbEnableUdp.boolVal=%d",
          show.boolVal, automatic.boolVal, protStartup.boolVal, allowIcmp.boolVal, enableUdp.boolVal);
  // With saving off, the first three writes are only stored.
  SaveSwitch saving;
  const ULONG mode = SmartModeToApi(show.boolVal != VARIANT_FALSE, automatic.boolVal != VARIANT_FALSE);
  constexpr ULONG fn = kFnSetSmartRecomendations;
  // A failed write ends the method with its failure reported. The SaveSwitch destructor then
  // switches saving back on.
  if (!Write(HVFWCONFIG_ALERT_SETTINGS, HVFW_ALERT_SETTING_SMART_RECOMMENDATION, ATL::CComVariant(mode), fn, vtDisp,
             plResult) ||
      !Write(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_BOOT_TIME_PROTECTION, protStartup, fn, vtDisp,
             plResult) ||
      !Write(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_ALLOW_ICMP, allowIcmp, fn, vtDisp, plResult))
    return S_OK;
  // Saving is switched on before the last write, so its Apply saves all four properties at once.
  // The result of switching on is not checked.
  saving.On();
  if (Write(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_UDP_TRACKING, enableUdp, fn, vtDisp, plResult))
    NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::GetEventLog(VARIANT vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  // The visible flags are all true and are set before any read.
  PutAllTrue(vtDisp, {u"bEnableUiVisible", u"bBlockedProgsUiVisible", u"bIcmpPingsUiVisible",
                      u"bBannedIpAddActivityUiVisible", u"bSystemPortEventsUiVisible", u"bIdsEventsUiVisible",
                      u"bUnknownPortEventsUiVisible", u"bDoNotLogOnPortUiVisible"});
  const struct {
    ULONG category;
    LONG property;
    LPCOLESTR name;
  } reads[] = {
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_ENABLE, u"bEnable"},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_BLOCKED_APPS, u"bBlockedProgs"},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_ICMP, u"bIcmpPings"},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_BANNED_IP, u"bBannedIpAddActivity"},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_SYSTEM_PORTS, u"bSystemPortEvents"},
      {HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_LOG_INTRUSIONS, u"bIdsEvents"},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_UNKNOWN_PORTS, u"bUnknownPortEvents"},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_IGNORE_PORTS, u"bDoNotLogOnPort"},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_IGNORED_PORT_LIST, u"sPort"},
  };
  // The nine reads run in table order. The first failure, reported by Read, ends the method
  // without success.
  for (const auto& read : reads) {
    if (!ReadAndPut(read.category, read.property, read.name, kFnGetEventLog, vtDisp, plResult)) return S_OK;
  }
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::SetEventLog(VARIANT vbEnable, VARIANT vbBlockedProgs, VARIANT vbIcmpPings,
                                            VARIANT vbBannedIpAddActivity, VARIANT vbSystemPortEvents,
                                            VARIANT vbIdsEvents, VARIANT vbUnknownPortEvents,
                                            VARIANT vbDoNotLogOnPort, VARIANT vsPort, VARIANT vtDisp,
                                            LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant enable, blocked, icmp, banned, systemPorts, ids, unknownPorts, doNotLog, ports;
  constexpr ULONG fn = kFnSetEventLog;
  // All nine inputs convert first; the port list must convert to text.
  if (!TakeInputs(fn,
                  {{vbEnable, VT_BOOL, enable},
                   {vbBlockedProgs, VT_BOOL, blocked},
                   {vbIcmpPings, VT_BOOL, icmp},
                   {vbBannedIpAddActivity, VT_BOOL, banned},
                   {vbSystemPortEvents, VT_BOOL, systemPorts},
                   {vbIdsEvents, VT_BOOL, ids},
                   {vbUnknownPortEvents, VT_BOOL, unknownPorts},
                   {vbDoNotLogOnPort, VT_BOOL, doNotLog},
                   {vsPort, VT_BSTR, ports}},
                  vtDisp, plResult))
    return S_OK;
  ETW_LOG(3, kLog, u"CFirewallSettings::SetEventLog",
          u"Setting log options: vbEnable.boolVal=%d, vbBlockedProgs.boolVal=%d, vbIcmpPings.boolVal=%d, "
          u"vbBannedIpAddActivity.boolVal=%d, vbSystemPortEvents.boolVal=%d, vbIdsEvents.boolVal=%d, "
          u"vbUnknownPortEvents.boolVal=%d, vbDoNotLogOnPort.boolVal=%d, vsPort.bstrVal=%s",
          enable.boolVal, blocked.boolVal, icmp.boolVal, banned.boolVal, systemPorts.boolVal, ids.boolVal,
          unknownPorts.boolVal, doNotLog.boolVal, ports.bstrVal != nullptr ? ports.bstrVal : u"");
  // Saving stays off for the seven writes of the table.
  SaveSwitch saving;
  const struct {
    ULONG category;
    LONG property;
    const ATL::CComVariant& value;
  } writes[] = {
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_ENABLE, enable},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_BLOCKED_APPS, blocked},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_ICMP, icmp},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_BANNED_IP, banned},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_SYSTEM_PORTS, systemPorts},
      {HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_LOG_INTRUSIONS, ids},
      {HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_UNKNOWN_PORTS, unknownPorts},
  };
  // The writes follow the order of the inputs. A failure ends the method, and the destructor
  // switches saving back on.
  for (const auto& write : writes) {
    if (!Write(write.category, write.property, write.value, fn, vtDisp, plResult)) return S_OK;
  }
  // The ignore-ports switch is the first write that is saved. The port list follows only when that
  // switch is on.
  saving.On();
  if (!Write(HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_IGNORE_PORTS, doNotLog, fn, vtDisp, plResult)) return S_OK;
  // After conversion to VT_BOOL, a true flag is VARIANT_TRUE. When the flag is off, the stored
  // port list is left as it was.
  if (doNotLog.boolVal == VARIANT_TRUE &&
      !Write(HVFWCONFIG_LOG_SETTINGS, HVFW_LOG_SETTING_IGNORED_PORT_LIST, ports, fn, vtDisp, plResult))
    return S_OK;
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::GetHips(VARIANT vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  // Both visible flags are set before any read.
  PutAllTrue(vtDisp, {u"bHipsEnableUiVisible", u"bHipsLevelUiVisible"});
  if (!ReadAndPut(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_HIPS_ENABLED, u"bHipsEnable", kFnGetHips, vtDisp,
                  plResult))
    return S_OK;
  ATL::CComVariant value;
  // `value` keeps the API's raw level and its VARIANT type.
  const auto level = ReadLevel(HVFW_SECURITY_SETTING_HIPS_LEVEL, HipsLevelFromApi, u"CFirewallSettings::GetHips",
                               u"Invalid HIPS vLevel=%d", kFnGetHips, vtDisp, plResult, value);
  if (!level) return S_OK;
  // The interface's level in the API's own type.
  const ATL::CComVariant interfaceLevel(*level);
  ATL::CComVariant shown;
  // The translated level goes back in the API's own VARIANT type. When that conversion fails, it
  // goes out as VT_I4.
  if (FAILED(VariantChangeType(&shown, &interfaceLevel, 0, value.vt))) shown = interfaceLevel;
  PutResult(vtDisp, u"iHipsLevel", shown);
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::SetHips(VARIANT vbHipsEnable, VARIANT viHipsLevels, VARIANT vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant enable, levelInput;
  // Both inputs convert before any write. The level is checked against the table only after the
  // enable write.
  if (!TakeInputs(kFnSetHips, {{vbHipsEnable, VT_BOOL, enable}, {viHipsLevels, VT_I4, levelInput}}, vtDisp,
                  plResult))
    return S_OK;
  ETW_LOG(3, kLog, u"CFirewallSettings::SetHips",
          u"Changing HIPS settings: vbHipsEnable.boolVal=%d, viHipsLevel.lVal=%u", enable.boolVal, levelInput.lVal);
  SaveSwitch saving;
  // Stored with saving off.
  if (!Write(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_HIPS_ENABLED, enable, kFnSetHips, vtDisp, plResult))
    return S_OK;
  // Saving is switched on before the level is checked, so an invalid level still leaves saving on.
  // The HRESULT of switching on is the one ReportInvalid reports.
  const HRESULT switched = saving.On();
  const auto level = HipsLevelToApi(levelInput.lVal);
  if (!level) {
    ReportInvalid(kFnSetHips, switched, u"CFirewallSettings::SetHips", u"Invalid HIPS vLevel=%d", levelInput.lVal,
                  vtDisp, plResult);
    return S_OK;
  }
  // With saving on, this Apply saves the enable flag and the level together.
  if (Write(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_HIPS_LEVEL, ATL::CComVariant(*level), kFnSetHips,
            vtDisp, plResult))
    NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::EnableIPReputation(VARIANT vEnable, VARIANT vtDisp, LONG* plResult) {
  if (plResult == nullptr) return E_POINTER;
  ATL::CComVariant enable;
  // The flag is taken as a VT_I4 number and written as that number, not as a VT_BOOL.
  if (!TakeInputs(kFnEnableIPReputation, {{vEnable, VT_I4, enable}}, vtDisp, plResult)) return S_OK;
  ETW_LOG(3, kLog, u"CFirewallSettings::EnableIPReputation", u"Changing IP reputation settings: vEnable.lVal=%d",
          enable.lVal);
  // The IP reputation list lock is held through the write and released when the method returns.
  ATL::CComCritSecLock<ATL::CComAutoCriticalSection> guard(ListLock(ShimList::IPReputation));
  if (Write(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE, enable, kFnEnableIPReputation,
            vtDisp, plResult))
    NotifySuccess(vtDisp);
  return S_OK;
}

}  // namespace uishim
