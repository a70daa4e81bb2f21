// The engine's object: construction, the settings lock and its accessors, the dirty
// marking, the reload and the requests that wake the engine thread.
#include "engine/core/ptx_core.h"

#include "reputation/qxapi_helper.h"
#include "shared/os/os_queries.h"

#include <atlbase.h>
#include <objbase.h>

#include <algorithm>

// Every event is auto-reset except the threads' stop event, which is manual-reset so that it stays
// set for every worker thread. A handle whose creation failed stays null, and RunLoop leaves it
// out of the wait. The start delay counts from construction until something sets it again.
CPTXCore::CPTXCore(DWORD serviceMode)
    : CPtxThread(u"PTXCore"),
      CFireCore(this),
      m_networkMonitor(*this),
      m_networkInfo(static_cast<IPtxNetworkInfoOwner&>(*this)),
      m_appEvents(this),
      m_alerter(this),
      m_networkEvents(static_cast<IPtxNetworkEventsHost&>(*this)),
      m_osVersion(GetOsVersionNumber()),
      m_serviceMode(serviceMode),
      m_hNetworkCheckEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hPostScanEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hResetDefaultsEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hPushRetryTimer(CreateWaitableTimerW(nullptr, FALSE, nullptr)),
      m_hThreadsStopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_pWindowsFw(std::make_unique<CWindowsFW>(static_cast<CFireCore*>(this))),
      m_constructionTime(SolviqueNow()) {
  // GetVersionExW needs the size filled in first; giving the EX structure's size asks for the
  // extended fields.
  m_osInfo.dwOSVersionInfoSize = sizeof m_osInfo;
  GetVersionExW(&m_osInfo);
  m_timeStartOrResume = m_constructionTime;
}

CPTXCore::~CPTXCore() {
  // No detection may reach the engine while its parts go.
  ClearInstance();
  CHips::Uninit();
  UnregisterForPowerNotifications();
  if (m_powrprof != nullptr) FreeLibrary(m_powrprof);
  RevokeWindowsFirewallRegistration();
}

// Only ASCII A to Z are folded, so "C:\\A" and "c:\\a" are equal (neither is less), while other
// letters compare by code unit.
bool CaseInsensitiveLess::operator()(const std::u16string& a, const std::u16string& b) const {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char16_t x, char16_t y) { return lower(x) < lower(y); });
}

std::unique_ptr<CPTXSettings> CPTXCore::OpenRuntimeSettings(BOOL readNow) {
  // The first argument is true only when the engine is not in service mode (`m_serviceMode` 0).
  return std::make_unique<CPTXSettings>(m_serviceMode == 0, PTX_SETTINGS_RUNTIME, readNow);
}

CPTXSettings* CPTXCore::LockSettings(CSettingsGuard& guard, BOOL create) {
  // A lock the guard already holds is left first, so each guard holds the section once. Without
  // `create` the result can be null.
  guard.Leave();
  EnterCriticalSection(&m_settingsLock.Get());
  guard.m_lock = &m_settingsLock.Get();
  if (create && m_pSettings == nullptr) {
    // New settings are read at once, and the caches derived from them are rebuilt under the same
    // lock.
    m_pSettings = OpenRuntimeSettings(TRUE);
    RebuildSettingsCaches();
  }
  return m_pSettings.get();
}

namespace {

// One value of the locked settings.
template <class Read>
auto ReadLocked(CPTXCore& core, Read read) {
  // The guard lives until the lambda's value is returned, so the value is read under the lock.
  CSettingsGuard guard;
  return read(*core.LockSettings(guard, TRUE));
}

}  // namespace

BOOL CPTXCore::IsFirewallEnabled() {
  return ReadLocked(*this, [](CPTXSettings& s) { return s.GetEnableFirewall() ? TRUE : FALSE; });
}
BOOL CPTXCore::IsWinFwSyncEnabled() {
  return ReadLocked(*this, [](CPTXSettings& s) { return static_cast<BOOL>(s.enableWinFwSync); });
}
BOOL CPTXCore::IsAutoTrustNetwork() {
  return ReadLocked(*this, [](CPTXSettings& s) { return static_cast<BOOL>(s.autoTrustNetwork); });
}
BOOL CPTXCore::IsSuppressNewNetwork() {
  return ReadLocked(*this, [](CPTXSettings& s) { return static_cast<BOOL>(s.suppressNewNetwork); });
}
BOOL CPTXCore::IsCtrlFdlCheckDisabled() {
  return ReadLocked(*this, [](CPTXSettings& s) { return static_cast<BOOL>(s.disableCtrlFdlChk); });
}
BOOL CPTXCore::IsLearningModeOn() {
  return ReadLocked(*this, [](CPTXSettings& s) { return static_cast<BOOL>(s.learningMode); });
}
DWORD CPTXCore::GetSecurityLevel() {
  return ReadLocked(*this, [](CPTXSettings& s) { return s.securityLevel; });
}
DWORD CPTXCore::GetSmartRecommendation() {
  return ReadLocked(*this, [](CPTXSettings& s) { return s.smartRecommendation; });
}
BOOL CPTXCore::IsLogBlockedAppEnabled() {
  return ReadLocked(*this, [](CPTXSettings& s) {
    // All three must hold: the firewall on, logging on and blocked-app logging on.
    return s.GetEnableFirewall() && s.enableLogging != 0 && s.logBlockedApp != 0 ? TRUE : FALSE;
  });
}
BOOL CPTXCore::IsLogIdsEnabled() {
  return ReadLocked(*this, [](CPTXSettings& s) {
    return s.GetEnableFirewall() && s.enableLogging != 0 && s.logIds != 0 ? TRUE : FALSE;
  });
}
BOOL CPTXCore::IsSqEnabled() {
  return ReadLocked(*this, [](CPTXSettings& s) { return static_cast<BOOL>(s.GetEnableSq()); });
}
// Lookups follow the same switch as reputation itself.
BOOL CPTXCore::IsSqLookupEnabled() { return IsSqEnabled(); }

void CPTXCore::MarkSettingsDirty(BOOL mark, DWORD mask) {
  if (mark) {
    CSettingsGuard guard;
    LockSettings(guard, TRUE)->dirtyMask |= mask;
  }
  // The thread is woken even without `mark`, so a caller can ask for a push without marking
  // anything.
  SetEvent(WakeEvent());
}

DWORD CPTXCore::ReloadSettings(BOOL wake) {
  DWORD mask = 0;
  {
    CSettingsGuard guard;
    // The lock is taken without `create`, so nothing is read twice; the new object is read only
    // after it is made.
    LockSettings(guard, FALSE);
    std::unique_ptr<CPTXSettings> fresh = OpenRuntimeSettings(FALSE);
    const HRESULT read = fresh->Read();
    // A failed read replaces the settings only when there were none. In that case the new object
    // is installed anyway and its mask returned.
    if (FAILED(read) && m_pSettings != nullptr) {
      CFireCore::Log(4, u"[PTXCore] Reloading the settings failed with 0x%x, the settings in use are kept", read);
    } else {
      mask = fresh->dirtyMask;
      m_pSettings = std::move(fresh);
      RebuildSettingsCaches();
    }
  }
  // The wake comes after the lock is left.
  if (wake) SetEvent(WakeEvent());
  return mask;
}

void CPTXCore::RequestNetworkCheck() { SetEvent(m_hNetworkCheckEvent.get()); }

void CPTXCore::RequestPostScanMerge() { SetEvent(m_hPostScanEvent.get()); }

void CPTXCore::RequestResetDefaults(const std::u16string& defaultBrowserPath) {
  {
    CSettingsGuard guard;
    LockSettings(guard, TRUE);
    // The path is stored under the settings lock, and the event is set only once the lock is left.
    m_defaultBrowserPath = defaultBrowserPath;
  }
  SetEvent(m_hResetDefaultsEvent.get());
}

std::u16string CPTXCore::GetHardwareId() {
  // The hardware ID has a lock of its own, and a copy is returned.
  Fennrock::CSectionLock guard(m_hardwareIdLock.Get());
  return m_hardwareId;
}

HRESULT CPTXCore::EmptyQXCache() { return CQXAPIHelper::EmptyMemoryCache(); }

// Messages from the HIPS bridge go to the same logger as the core's.
void CPTXCore::Log(DWORD level, LPCWSTR format, plat::FormatArgs args) { CFireCore::Log(level, format, args); }

