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
#include "shared/suite/hv_util.h"
#include "engine/threads/application_alerter.h"
#include "engine/threads/application_events.h"
#include "engine/threads/network_events.h"
#include "firecore/fire_core.h"
#include "firecore/windows_firewall_rules.h"
#include "shared/base/critical_section.h"
#include "shared/util/program_folder_list.h"
#include "shared/settings/ptx_settings.h"
#include "shared/settings/settings_file_stamp.h"
#include "shared/util/ptx_thread.h"
#include "shared/base/scoped_handle.h"

#include <powrprof.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct CPtxAlertRequest;  // an application alert the alerter asks the suite about
namespace Fennrock {
class CRegKey;
}  // namespace Fennrock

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

// Whether the suite registered with the Windows Security Center (HKLM
// "SOFTWARE\Halvex\Vesc\Settings\HvProMgr" "RegisterAVWithWSC", enciphered, bit value 2).
BOOL IsFirewallRegisteredIntoWSC();

// Windows Firewall Sync's memory of the system-service ports the user changed: per program
// path of a whole local-subnet rule of their group, the port's enabled and standard-only.
using WinFwScopeMap = std::map<std::u16string, std::pair<LONG, LONG>, CaseInsensitiveLess>;

class CPTXCore : public CPtxThread,
                 public CFireCore,
                 public CHips,
                 private IPtxNetworkEventsHost,
                 private IPtxNetworkInfoOwner {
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
  void ResetLogEventHandlers() override {}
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
  HANDLE NetworkCheckEvent() const { return m_hNetworkCheckEvent.get(); }
  HANDLE PostScanEvent() const { return m_hPostScanEvent.get(); }
  HANDLE ResetDefaultsEvent() const { return m_hResetDefaultsEvent.get(); }
  HANDLE ThreadsStopEvent() const { return m_hThreadsStopEvent.get(); }
  HANDLE PushRetryTimer() const { return m_hPushRetryTimer.get(); }

  // ---- The push of the settings (the engine thread) --------------------------------------
  // This engine's build, as the push records it in "PTXPushBuild".
  static constexpr DWORD kBuildNumber = 18080128;
  // Saves the settings and pushes a copy of them to the core when a push is due (changes
  // marked, `force`, `rebuild`, no application policy in the core, verbose reputation
  // logging). Within the start delay after a resume the push is put off to the push-retry
  // timer, 5 seconds ahead; in connected standby only a forced push goes on. A push the
  // core did not take puts its change mask back and arms the push-retry timer. Whether a
  // copy went on to the core (which checked the Windows Firewall registration).
  bool PushSettingsToCore(BOOL force, BOOL rebuild);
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

  // ---- Operations of the main loop, the push and the service ---------------------------------
  // The reputation IP rules' check (a timer-queue or thread-pool thread): the live rules
  // rated again without the settings lock (while the engine runs), the expired ones and
  // those now rated good deleted under it.
  void CheckSolviqueIPRules();
  // At start-up: the one-time repair "UpdateLinkLocal" asks for (auto-created link-local
  // IPv6 rules deleted, auto-created Work rules without MAC made Home); the value deleted.
  void FixLinkLocalRules();
  // The pre-scan's application rules replace the runtime rules of their programs and come
  // first; the post-scan file is deleted once they are saved.
  void MergePostScanSettings();
  // The OEM file becomes the default file; the core and customised files are merged into
  // the default and runtime settings.
  void MergeOemSettings();
  // The default file becomes the runtime file (kept when the default cannot be copied); the
  // settings are read again and what the engine keeps by itself rebuilt.
  void ResetDefaults();
  // The Windows Firewall registration against the settings given (never the locked ones
  // while the core or Windows is called).
  void CheckWindowsFirewallRegistration(CPTXSettings& settings);
  // With "enablewinfwsync" on, takes over the Windows Firewall's inbound rules; 0.
  DWORD SyncWindowsFirewallRules(BOOL mark);
  // When "UpdateHipsContent" asks for it, the HIPS content files restored from the
  // product's backup, all six or none. The flag goes only once they are in place, and
  // HIPS is applied again however the update ends.
  HRESULT UpdateHipsContent();
  // The HIPS settings file read into the bridge.
  HRESULT ReadHipsSettings();
  // HIPS switched on or off from the settings, the file's override and the firewall
  // (not within 30 s of boot); "disableBOP4HIPS" follows.
  void ApplyHipsSettings();

  // ---- Reputation IP rules ------------------------------------------------------------------
  // A Banned rule for the event's remote address (unless a live one bans it already), the
  // oldest reputation rules trimmed to make room, and the reputation alert unless the
  // program itself was blocked and reset.
  void AddSolviqueIPRule(CHvxAppEvent* event);
  // The access level the user gave the event's remote address (through the reputation
  // event) goes to its rule; E_INVALIDARG for an address of no known version. A level
  // above Banned changes nothing.
  virtual HRESULT ApplySolviqueAccessLevel(CHvxAppEvent* event);

  // ---- Windows Firewall Sync -------------------------------------------------------------
  // The system-service ports that follow Windows rule groups take the state of the
  // groups' rules (unless the user changed them); `scopes` gets the programs of the user's
  // changed ports.
  void SyncWindowsFirewallPortRules(const std::vector<WindowsFirewallRule>& rules, WinFwScopeMap& scopes);
  // Programs that whole local-subnet rules let in get full access (when they are signed or
  // on-access scanning is on), or their full-access rules the rules' scope.
  void SyncWindowsFirewallAppRules(const std::vector<WindowsFirewallRule>& rules, const WinFwScopeMap& scopes);
  // An allowing rule of an existing program, not restricted to a service, that opens every
  // TCP or UDP port to anyone or to the local subnet.
  static BOOL IsOpenLocalSubnetRule(const WindowsFirewallRule& rule);
  // 0 none, 1 standard, 2 public: from `scopes` when it has the rule's program, else from
  // the rule's profiles.
  static DWORD GetWindowsFirewallScope(const WindowsFirewallRule& rule, const WinFwScopeMap& scopes);

  // ---- Bulk rewrites of the settings ------------------------------------------------------
  // Merges the settings file `sourceType` into the settings of `targetType` (the runtime
  // settings themselves for PTX_SETTINGS_RUNTIME): programs not yet there, system-service
  // ports by "resid" unless the user changed them, IP rules replacing those of the same
  // range. The change mask it made (0 when the source is missing or unreadable).
  DWORD MergeCustomizedSettings(DWORD sourceType, DWORD targetType);

  // ---- Network-adapter IP rules (the network monitor's thread) -------------------------
  // Holding the network information lock, then the settings lock: a copy of the first
  // current adapter whose subnet has no rule yet, deleting on the way the auto-created
  // rules its rule would duplicate (`icsName` names the adapter Internet Connection
  // Sharing uses; may be empty); null when every adapter has its rule. With an adapter
  // found the deletions are saved by the following AddAdapterIPRule; without one they are
  // saved, marked and announced here.
  std::unique_ptr<CPtxNetworkAdapter> RemoveDuplicateAdapterIPRules(const std::u16string& icsName);
  // Gives the adapter's network `level`: every rule bound to its gateway's link-layer
  // address (with `matchByRange`, also every IPv4 rule of its subnet) takes it; without
  // such an IPv4 rule a new one is added (and, with `clearAutoTrust`, "autotrustnetwork"
  // is cleared). A level above Banned changes nothing.
  void AddAdapterIPRule(const CPtxNetworkAdapter& adapter, DWORD level, BOOL clearAutoTrust, BOOL matchByRange);
  // The level Windows gave the network of the link-layer address `macText` to its rules;
  // without `apply` the differences are only logged.
  void SyncIPRuleWithWindows(const std::u16string& macText, DWORD level, BOOL apply);

 protected:
  // The main loop (the engine thread's body).
  void Proc() override;
  // A response to the automated-test harness (its value as a 32-bit number); nothing
  // until the harness is bound.
  virtual void SendTestResponse(DWORD, DWORD) {}
  CRITICAL_SECTION& SettingsLock() { return m_settingsLock.Get(); }
  // Queues the reputation alert of the event on the Application Alerter.
  virtual void QueueReputationAlert(CHvxAppEvent& event);
  // The reputation client's rating of a reputation rule for the IP check
  // (CSolvique::CheckConnection in the check's mode).
  virtual DWORD RateReputationRule(const SolviqueConnection& connection);
  // The reputation client's cached verdict (CSolvique::CheckCache).
  virtual DWORD CheckReputationCache(const FireAddress& address, USHORT port, BOOL inbound, BYTE protocol) {
    return Solvique().CheckCache(address, port, inbound ? 1 : 0, protocol);
  }

 private:
  // ---- What the "Network Events" thread and the network information ask
  // (network_events_host.cpp) ----
  BOOL IsEngineRunning() override { return IsRunning(); }
  // The address's roles for the current adapters; non-zero means local.
  BOOL IsInLocalSubnet(const FireAddress& address) override;
  void WriteInboundEvent(const FireCoreTrafficEvent& record) override { LogInboundEvent(record); }
  void WriteOutboundEvent(const BlockedAppEntry& record, ULONGLONG time, DWORD extra) override {
    LogOutboundEvent(record, time, extra);
  }
  void LogLine(DWORD level, LPCWSTR format, plat::FormatArgs args) override { Log(level, format, args); }
  LONGLONG NowSeconds() override;
  BOOL IsStartDelayOver() override;

  // With the settings lock held: deletes the oldest reputation rules (by "sqdateaccess",
  // ties in list order) until at most 200 remain.
  void TrimReputationRules(CPTXSettings& settings);
  // The Windows Firewall registration (the engine thread): its release, and the product's
  // registration once the suite registered with the Security Center (or waited enough).
  void RevokeWindowsFirewallRegistration();
  void RegisterIntoWindowsFirewall();
  // Replaces the settings file `target` by a copy of `source` (logged); the old file stays
  // when the copy cannot be made. Whether it was replaced.
  bool ReplaceSettingsFile(DWORD target, DWORD source);
  // The HIPS content update's work once the engine is unloaded: the install folders read
  // from the HIP key (and the product key), the six files staged and swapped in.
  HRESULT InstallHipsContent(Fennrock::CRegKey& hipKey);
  // MergeCustomizedSettings's merge of the read source into the target; ORs into `mask`.
  void MergeInto(CPTXSettings& source, const std::u16string& sourcePath, CPTXSettings& target, DWORD& mask);
  // RemoveDuplicateAdapterIPRules's walk over `rules` (both locks held); `removed` is set
  // when it deleted a rule.
  std::unique_ptr<CPtxNetworkAdapter> FindAdapterWithoutRule(std::vector<std::unique_ptr<CPTXIPRule>>& rules,
                                                             const std::u16string& icsName, bool& removed);
  // Whether `level` is an access level (Home to Banned); others are logged for `subject`.
  BOOL IsValidAccessLevel(DWORD level, const std::u16string& subject);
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
  // Each reads its values through the product's key, opened once for the start-up.
  void ReadPnpDelay(Fennrock::CRegKey& product);
  void LogStart();
  // Start-up step 4: the runtime settings and the reputation threshold.
  void LoadSettingsAtStart(Fennrock::CRegKey& product, DWORD& sqLogLevel, DWORD& sqThreshold);
  // Start-up step 8: the reputation client's configuration; whether its special-address
  // file was loaded.
  BOOL ConfigureSolvique(Fennrock::CRegKey& product, DWORD sqLogLevel, DWORD sqThreshold);
  void StartWorkerThreads();
  // The core bound (again): the first push with the pending rebuild, and in service mode
  // the network re-check. Whether the push checked the Windows Firewall registration.
  bool OnCoreBound(LoopState& state, BOOL atStart);
  void RunLoop(LoopState& state);
  void OnTimeout(LoopState& state);
  void RetryWindowsFirewallRegistration();
  // The Windows Firewall registration checked against a copy of the settings (the lock
  // left before the check).
  void CheckWindowsFirewallRegistrationOnCopy();
  void ShutDown(LoopState& state);
  // Before the core is released: the worker threads told to stop, and the IP-check timer
  // deleted (a running check waited for), so that neither reaches a released core.
  void StopThreadsAndIpCheck(LoopState& state);
  static void CALLBACK OnIpCheckTimer(PVOID engine, BOOLEAN fired);
  static ULONG CALLBACK OnPowerCallback(PVOID engine, ULONG eventType, PVOID setting);
  // The push-retry timer, 5 seconds ahead (no period).
  void ArmPushRetry();
  // The push's later steps on the copy, without the settings lock.
  void PushCopy(CPTXSettings& copy, BOOL rebuild, DWORD clearedMask);
  // The default settings a permission command changes (the settings lock held): those
  // the last command left while their file is as that command left it, else read again
  // through the service. Null when a file exists but cannot be read.
  CPTXSettings* DefaultSettingsForCommand();
  // Saves them with the application bit (through the service) and stamps the file they
  // are now in; settings whose save failed are read again by the next command.
  void SaveDefaultSettingsOfCommand();

  Fennrock::CCriticalSection m_settingsLock;
  std::unique_ptr<CPTXSettings> m_pSettings;         // guarded by m_settingsLock
  std::vector<DWORD> m_noLogPortRanges;              // start << 16 | end; guarded by m_settingsLock
  std::map<Md5Hash, CPTXAppRule*> m_blockedApps;     // rules of m_pSettings; guarded by m_settingsLock
  std::u16string m_defaultBrowserPath;               // guarded by m_settingsLock
  // The default settings as the last permission command left them, and the stamp of their
  // file then; guarded by m_settingsLock.
  std::unique_ptr<CPTXSettings> m_commandDefaults;
  SettingsFileStamp m_commandDefaultsStamp;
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
  // synchronisation at the last push, its standby flag (1 at first, so the first push
  // rebuilds), and the build of the engine that made the last successful push ("PTXPushBuild",
  // read at the first push, then kept as the pushes record it; 0 when unknown).
  BOOL m_lastWinFwSync = FALSE;
  BOOL m_lastConnectedStandby = TRUE;
  std::optional<DWORD> m_pushBuild;
  // Power notifications: the library, its two functions and the registration.
  HMODULE m_powrprof = nullptr;
  PowerRegisterSuspendResumeNotificationFn m_powerRegister = nullptr;
  PowerUnregisterSuspendResumeNotificationFn m_powerUnregister = nullptr;
  DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS m_powerParameters{};
  HPOWERNOTIFY m_powerRegistration = nullptr;
};
