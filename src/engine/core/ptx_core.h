// CPTXCore: the engine of the firewall service. It holds the authoritative firewall
// settings behind one lock with two caches made from them, answers the firewall core's
// questions from them (it is the core's bridge, CFireCore), hosts the bridge to the
// host-intrusion-prevention engine (CHips), runs the engine thread "PTXCore" and owns the
// engine's worker threads and network information. What reaches the suite (events, the
// event logs, new-network prompts) is left to the service core that derives from it.
//
// Lock order: the network information lock, then the settings lock, then CHips's settings
// lock or a worker thread's queue lock. The firewall core is never called with the
// settings lock held; settings changes are announced (FireSettingsChanged) only after it
// is left.
#pragma once

#include "engine/hips/hips.h"
#include "engine/network/network_info.h"
#include "engine/network/network_monitor.h"
#include "engine/suite/hv_util.h"
#include "engine/threads/application_alerter.h"
#include "engine/threads/application_events.h"
#include "engine/threads/network_events.h"
#include "firecore/fire_core.h"
#include "firecore/windows_firewall_rules.h"
#include "shared/base/critical_section.h"
#include "shared/util/program_folder_list.h"
#include "shared/settings/ptx_settings.h"
#include "shared/util/ptx_thread.h"
#include "shared/base/scoped_handle.h"

#include <powrprof.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct CPtxAlertRequest;  // an application alert the alerter asks the suite about

// The settings lock held for a scope (or until Leave), with the settings it guards.
class CSettingsGuard {
 public:
  CSettingsGuard() = default;
  ~CSettingsGuard() { Leave(); }
  CSettingsGuard(const CSettingsGuard&) = delete;
  CSettingsGuard& operator=(const CSettingsGuard&) = delete;

  void Leave() {
    if (m_lock != nullptr) LeaveCriticalSection(m_lock);
    m_lock = nullptr;
  }
  bool IsLocked() const { return m_lock != nullptr; }

 private:
  friend class CPTXCore;
  CRITICAL_SECTION* m_lock = nullptr;
};

// Orders paths without regard to letter case.
struct CaseInsensitiveLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};

class CPTXCore : public CPtxThread, public CFireCore, public CHips {
 public:
  // `serviceMode` 1 in the service: settings files are then read and written directly.
  // Throws _com_error when a lock cannot be made.
  explicit CPTXCore(DWORD serviceMode);
  // Threads must have been stopped (by the main loop) before.
  ~CPTXCore() override;

  // ---- The service core's operations --------------------------------------------------
  // Raise the reputation event for the address; the access level in and out.
  virtual HRESULT OnSolviqueEvent(const AddressRecord& address, ULONG& accessLevel) = 0;
  virtual HRESULT GetApplicationPermission(CPtxAlertRequest& request) = 0;
  // Announce a settings change (its change mask) to the suite and the subscribers.
  virtual void FireSettingsChanged(ULONG mask) = 0;
  virtual void LogInboundEvent(const FireCoreTrafficEvent& record) = 0;
  virtual void LogOutboundEvent(const BlockedAppEntry& record, ULONGLONG time, DWORD count) = 0;
  virtual HRESULT OnNewNetwork(const CPtxNetworkAdapter& adapter, DWORD* trust) = 0;
  virtual void RequestWindowsFirewallCheck(BOOL /*turnOn*/) {}
  virtual void ReportIPReputationConnection(BOOL allowed) = 0;
  virtual void Reserved() {}
  virtual void ResetApplicationEventHandlers() {}
  virtual void ResetLogEventHandlers() {}
  virtual void ResetNetworkEventHandler() {}

  // ---- Settings --------------------------------------------------------------------------
  // Enters the settings lock into `guard`; with `create` makes the runtime settings (read
  // now) when there are none. The settings, valid while the guard holds the lock.
  CPTXSettings* LockSettings(CSettingsGuard& guard, BOOL create);
  BOOL IsFirewallEnabled();
  BOOL IsWinFwSyncEnabled();
  BOOL IsAutoTrustNetwork();
  BOOL IsSuppressNewNetwork();
  BOOL IsCtrlFdlCheckDisabled();
  BOOL IsLearningModeOn();
  DWORD GetSecurityLevel();
  DWORD GetSmartRecommendation();
  // The firewall is on and "enablelogging" and "logblockedapp" are set.
  BOOL IsLogBlockedAppEnabled();
  BOOL IsLogIdsEnabled();
  // With `mark`, ORs `mask` into the settings' change mask; always wakes the engine thread.
  void MarkSettingsDirty(BOOL mark, DWORD mask);
  // Whether an enabled IP rule has expired (logged); CheckExpiredRules marks the IP
  // rules changed when one has.
  BOOL HasExpiredRules();
  void CheckExpiredRules();
  // Reads the runtime settings file anew and installs it, then (with `wake`) wakes the
  // engine thread. Returns the file's change mask. A file that cannot be read leaves the
  // settings in memory as they are (the defaults would otherwise replace the user's rules
  // and be saved over them) and returns 0.
  DWORD ReloadSettings(BOOL wake);
  // With the settings lock held: the ports not to log and the blocked programs, from the
  // settings.
  void RebuildSettingsCaches();

  // ---- Requests answered on the engine thread -------------------------------------------
  void RequestNetworkCheck();
  void RequestPostScanMerge();
  void RequestResetDefaults(const std::u16string& defaultBrowserPath);
  std::u16string GetHardwareId();
  HRESULT EmptyQXCache();

  // ---- The core's questions (CFireCore) ---------------------------------------------------
  void QueueAppEvent(CHvxAppEvent* appEvent) override;
  void OnTrafficEvent(const FireCoreTrafficEvent* trafficEvent) override;
  void OnNetworkChanged() override;
  BOOL CheckBlockedApplication(HvxFire::IEventLog* event, const std::u16string& ruleNames) override;
  void OnConnectionTraffic(HvxFire::IEventLog* event) override;
  void OnEndpointTraffic(HvxFire::IEventLog* event) override;
  DWORD GetDecisionReason(HvxFire::IEventLog* event, const GUID& ruleUid, const std::vector<GUID>& matchedUids,
                          GUID* idsRule) override;
  void DescribeRule(std::u16string& text, const GUID& uid) override;
  void OnIpConfiguration(HvxFire::IIpConfigChanged* ipConfig) override;
  BOOL GetApplicationRulePermission(HvxFire::IEventLog* event, DWORD& permission, DWORD& qxPermission,
                                    BOOL& sqEnabled) override;
  DWORD CopyIpRules(std::vector<CPTXIPRule>& rules) override;
  BOOL IsSqEnabled() override;
  void OnSqRuleMatched(HvxFire::IEventLog* event, BOOL blocked) override;
  DWORD GetRemoteAddressVerdict(const FireAddress& remoteAddress, USHORT remotePort, BOOL inbound,
                                BYTE protocol) override;
  BOOL IsSqLookupEnabled() override;
  BOOL IsSqAskRuleSuppressed() override;
  void GetGatewayMacAddresses() override;
  void GetLocalAddresses() override;
  // Whether the settings want the traffic record logged.
  BOOL ShouldLogTrafficEvent(const FireCoreTrafficEvent& record);

  // ---- Host-intrusion prevention (CHips) -----------------------------------------------------
  // The bridge's and the core's messages alike go to the engine logger.
  void Log(DWORD level, LPCWSTR format, plat::FormatArgs args) override;
  using CFireCore::Log;
  void OnHipsEvent(const CHipsEvent&) override {}

  // ---- Parts ----------------------------------------------------------------------------------
  CHvUtil& HvUtil() { return m_hvUtil; }
  CPtxNetworkInfo& NetworkInfo() { return m_networkInfo; }
  CPtxNetworkMonitor& NetworkMonitor() { return m_networkMonitor; }
  CPtxApplicationEvents& ApplicationEvents() { return m_appEvents; }
  CPtxApplicationAlerter& Alerter() { return m_alerter; }
  CPtxNetworkEvents& NetworkEvents() { return m_networkEvents; }
  CWindowsFW& WindowsFirewall() { return *m_pWindowsFw; }
  CProgramFolderList& ProgramFolders() { return m_programFolders; }
  DWORD OsVersion() const { return m_osVersion; }
  // Seconds since 1970 at construction.
  LONGLONG ConstructionTime() const { return m_constructionTime; }
  // With the settings lock held.
  const std::vector<DWORD>& NoLogPortRanges() const { return m_noLogPortRanges; }
  const std::map<Md5Hash, CPTXAppRule*>& BlockedApps() const { return m_blockedApps; }
  const std::u16string& DefaultBrowserPath() const { return m_defaultBrowserPath; }
  HANDLE NetworkCheckEvent() const { return m_hNetworkCheckEvent.Get(); }
  HANDLE PostScanEvent() const { return m_hPostScanEvent.Get(); }
  HANDLE ResetDefaultsEvent() const { return m_hResetDefaultsEvent.Get(); }
  HANDLE ThreadsStopEvent() const { return m_hThreadsStopEvent.Get(); }
  HANDLE PushRetryTimer() const { return m_hPushRetryTimer.Get(); }

  // ---- The push of the settings (the engine thread) --------------------------------------
  // This engine's build, as the push records it in "PTXPushBuild".
  static constexpr DWORD kBuildNumber = 18080128;
  // Saves the settings and pushes a copy of them to the core when a push is due (changes
  // marked, `force`, `rebuild`, no application policy in the core, verbose reputation
  // logging). Within the start delay after a resume the push is put off to the push-retry
  // timer, 5 seconds ahead; in connected standby only a forced push goes on. A push the
  // core did not take puts its change mask back and arms the push-retry timer.
  void PushSettingsToCore(BOOL force, BOOL rebuild);
  // Under the settings lock, the part of a push that must see the settings: when due,
  // saves them (clearing the change mask) and returns a copy made from their XML, with the
  // standby flag and `mask`; else logs that nothing is to be pushed and returns null.
  // `rebuild` becomes true when the standby state changed since the last push;
  // `clearedMask` receives the change mask the save cleared.
  std::unique_ptr<CPTXSettings> TakePushCopy(BOOL force, BOOL& rebuild, BOOL connectedStandby, DWORD mask,
                                             DWORD& clearedMask);
  // From Windows Vista on: the settings' edge-traversal flags from the Windows Firewall's
  // enabled rules that allow edge traversal (an application rule with full access always
  // has it).
  void ScanEdgeTraversalRules(CPTXSettings& settings);

  // ---- Start delay and power notifications ----------------------------------------------
  // Loads "Powrprof.dll" from the system folder and registers for suspend and resume.
  void RegisterForPowerNotifications();
  void UnregisterForPowerNotifications();
  // A resume (PBT_APMRESUMESUSPEND, PBT_APMRESUMESTANDBY, PBT_APMRESUMEAUTOMATIC) starts
  // the start delay again.
  void OnPowerEvent(ULONG eventType);
  // Seconds since 1970 of the last resume; 0 until one. Pushes wait out the start delay
  // after it only (the first push after the engine starts goes at once).
  LONGLONG ResumeTime() const { return m_resumeTime.load(); }
  // Seconds since 1970 of the engine's start (its thread's, else its object's), or of the
  // last resume after it: what the start delay of application events, settings
  // announcements and blocked-traffic writes counts from.
  LONGLONG TimeStartOrResume() const { return m_timeStartOrResume.load(); }
  // The start delay in seconds ("PnpDelay").
  DWORD PnpDelay() const { return m_pnpDelay.load(); }

  // ---- Work of the main loop ------------------------------------------------------------------
  // The connections the core reports, handed to the traffic statistics' regular pass.
  void CheckTrafficStatistics(BOOL firstPass);

  // ---- Application rules the engine keeps -----------------------------------------------------
  // With the settings lock held: the core system processes (system folder and
  // "SysWow64"), the browser given (else the shell's "http" open program) and the host
  // executable get a full-access rule unless the application-reputation service rates
  // them DENY or EXPLOIT. The result of the save when the host's rule was added, else 0.
  HRESULT AddDefaultApplications(const std::u16string& browserPath);
  // An existing file's rule with the community permission the reputation service's
  // local database gives (unknown: 1); whether a rule was added or changed.
  BOOL AddDefaultApplication(const std::u16string& path, BOOL isSystem, DWORD permission);
  // The file in the system folder and in the Windows folder's "SysWow64"; either added.
  BOOL AddSystemApplication(LPCWSTR fileName);
  // A decided event: answered to the core, the program's decision stored as a rule (a
  // block also queued for the blocked-programs log), a blocked address's reputation rule.
  // Takes no lock of the caller's and holds none while it answers.
  void CompleteAppEvent(CHvxAppEvent* appEvent);
  // The event's permission as the program's rule (ALLOW-ONCE and DENY-ONCE store
  // nothing): the known program's rule takes it (a user's choice over an external
  // permission is marked), else a new rule replaces any of the same MD5; saved, pushed and
  // announced.
  void AddRuleFromAppEvent(CHvxAppEvent* appEvent);
  // A command of an outside source on the permission of the program at `path`: 0 sets
  // the external permission (unless the user changed it since), 1 deletes the rule (or
  // only its external permission once the user changed it), 2 asks again. The default
  // settings follow. S_OK when the runtime rules changed, S_FALSE when not, E_INVALIDARG
  // for another command.
  HRESULT UpdateApplicationPermission(LPCWSTR path, LONG command, LONG permission, LPCWSTR source);
  // Appends a copy of every application rule, under the settings lock.
  void CopyAppRules(std::vector<CPTXAppRule>& rules);

  // ---- Operations built with their own parts (they do nothing yet) ---------------------------
  // The reputation rule of an address the reputation check blocked.
  void AddSolviqueIPRule(CHvxAppEvent* appEvent);
  // A reputation alert's access level asked for and applied (the alerter's thread).
  virtual HRESULT ApplySolviqueAccessLevel(CHvxAppEvent* appEvent);
  // The reputation IP rules' check (a timer-queue thread).
  void CheckSolviqueIPRules();
  void FixLinkLocalRules();
  void MergePostScanSettings();
  void MergeOemSettings();
  void ResetDefaults();
  // The Windows Firewall registration against the settings given (never the locked ones
  // while the core or Windows is called).
  void CheckWindowsFirewallRegistration(CPTXSettings& settings);
  DWORD SyncWindowsFirewallRules(BOOL mark);
  HRESULT UpdateHipsContent();
  HRESULT ReadHipsSettings();
  void ApplyHipsSettings();

 protected:
  // The main loop (the engine thread's body).
  void Proc() override;
  // A response to the automated-test harness (its value as a 32-bit number); nothing
  // until the harness is bound.
  virtual void SendTestResponse(DWORD, DWORD) {}
  CRITICAL_SECTION& SettingsLock() { return m_settingsLock.Get(); }
  // The reputation client's cached verdict (CSolvique::CheckCache).
  virtual DWORD CheckReputationCache(const FireAddress& address, USHORT port, BOOL inbound, BYTE protocol) {
    return Solvique().CheckCache(address, port, inbound ? 1 : 0, protocol);
  }

 private:
  // The runtime settings as the engine opens them (read now).
  std::unique_ptr<CPTXSettings> OpenRuntimeSettings(BOOL readNow);

  // ---- The main loop's parts (main_loop.cpp, start_up.cpp) ----
  static constexpr DWORD kCoreAbsentTimeoutMs = 5000;
  static constexpr DWORD kCoreBoundTimeoutMs = 15000;
  static constexpr DWORD kIpCheckFirstDueMs = 1800000;  // 30 minutes
  static constexpr DWORD kIpCheckPeriodMs = 43200000;   // 12 hours
  static constexpr ULONGLONG kEarlyBootMs = 30000;      // a start this soon after boot
  static constexpr LONGLONG kHipsDelayAfterBootMs = 30000;
  static constexpr LONGLONG kHipsDelayMs = 3000;
  static constexpr LONGLONG kPushRetryDelayMs = 5000;
  // A handle as the log shows it.
  static DWORD HandleNumber(HANDLE handle) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(handle)); }
  // What start-up leaves to the loop and to shut-down.
  struct LoopState {
    Fennrock::CScopedHandle hipsDelayTimer;  // one-shot, auto-reset
    HANDLE ipCheckTimer = nullptr;           // on the default timer queue
    DWORD timeout = kCoreAbsentTimeoutMs;    // kCoreBoundTimeoutMs while the core is bound
    // The reputation client loaded its special addresses: the next push that reaches the
    // core rebuilds.
    BOOL pendingRebuild = FALSE;
    BOOL firstPass = TRUE;  // of the traffic statistics
  };
  void StartUp(LoopState& state);
  // Start-up steps 2 and 3: the start delay from the registry, and the start line.
  void ReadPnpDelay();
  void LogStart();
  // Start-up step 4: the runtime settings and the reputation threshold.
  void LoadSettingsAtStart(DWORD& sqLogLevel, DWORD& sqThreshold);
  // Start-up step 8: the reputation client's configuration; whether its special-address
  // file was loaded.
  BOOL ConfigureSolvique(DWORD sqLogLevel, DWORD sqThreshold);
  void StartWorkerThreads();
  // The core bound (again): the first push with the pending rebuild, and in service mode
  // the network re-check.
  void OnCoreBound(LoopState& state, BOOL atStart);
  void RunLoop(LoopState& state);
  void OnTimeout(LoopState& state);
  void RetryWindowsFirewallRegistration();
  void ShutDown(LoopState& state);
  static void CALLBACK OnIpCheckTimer(PVOID engine, BOOLEAN fired);
  static ULONG CALLBACK OnPowerCallback(PVOID engine, ULONG eventType, PVOID setting);
  // The push-retry timer, 5 seconds ahead (no period).
  void ArmPushRetry();
  // The push's later steps on the copy, without the settings lock.
  void PushCopy(CPTXSettings& copy, BOOL rebuild, DWORD clearedMask);

  Fennrock::CCriticalSection m_settingsLock;
  std::unique_ptr<CPTXSettings> m_pSettings;         // guarded by m_settingsLock
  std::vector<DWORD> m_noLogPortRanges;              // start << 16 | end; guarded by m_settingsLock
  std::map<Md5Hash, CPTXAppRule*> m_blockedApps;     // rules of m_pSettings; guarded by m_settingsLock
  std::u16string m_defaultBrowserPath;               // guarded by m_settingsLock
  CPtxNetworkMonitor m_networkMonitor;
  CPtxNetworkInfo m_networkInfo;
  CPtxApplicationEvents m_appEvents;
  CPtxApplicationAlerter m_alerter;
  CPtxNetworkEvents m_networkEvents;
  DWORD m_osVersion = 0;
  OSVERSIONINFOEXW m_osInfo{};
  DWORD m_serviceMode;
  Fennrock::CScopedHandle m_hNetworkCheckEvent;
  Fennrock::CScopedHandle m_hPostScanEvent;
  Fennrock::CScopedHandle m_hResetDefaultsEvent;
  Fennrock::CScopedHandle m_hPushRetryTimer;
  Fennrock::CScopedHandle m_hThreadsStopEvent;
  Fennrock::CCriticalSection m_hardwareIdLock;
  std::u16string m_hardwareId;  // guarded by m_hardwareIdLock
  CHvUtil m_hvUtil;
  std::unique_ptr<CWindowsFW> m_pWindowsFw;
  // The Windows Firewall scan and the programs its rules let through edge traversal
  // (case-insensitive paths); never held together with the settings lock.
  Fennrock::CCriticalSection m_winFwLock;
  std::set<std::u16string, CaseInsensitiveLess> m_edgeTraversalApps;  // guarded by m_winFwLock
  DWORD m_winFwRegistrationCookie = 0;  // the Windows Firewall registration's table cookie; 0: none
  CProgramFolderList m_programFolders;
  LONGLONG m_constructionTime = 0;
  std::atomic<LONGLONG> m_resumeTime{0};
  std::atomic<LONGLONG> m_timeStartOrResume{0};
  std::atomic<DWORD> m_pnpDelay{60};
  std::u16string m_solviqueRuleDescription;
  // What the connected-standby monitor of the utility library handed out.
  LPWSTR m_csMonitorResult = nullptr;
  HANDLE m_hCsEnterEvent = nullptr;
  HANDLE m_hCsExitEvent = nullptr;
  // The push's memory across pushes (the engine thread only): the Windows Firewall
  // synchronisation at the last push, and its standby flag (1 at first, so the first
  // push rebuilds).
  BOOL m_lastWinFwSync = FALSE;
  BOOL m_lastConnectedStandby = TRUE;
  // Power notifications: the library, its two functions and the registration.
  HMODULE m_powrprof = nullptr;
  PowerRegisterSuspendResumeNotificationFn m_powerRegister = nullptr;
  PowerUnregisterSuspendResumeNotificationFn m_powerUnregister = nullptr;
  DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS m_powerParameters{};
  HPOWERNOTIFY m_powerRegistration = nullptr;
};
