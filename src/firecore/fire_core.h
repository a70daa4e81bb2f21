// CFireCore: the engine's binding to the outside firewall core. It loads the core's
// library through a replaceable hook, registers the engine as the core's point product,
// holds every core interface in an owning wrapper, receives the core's callbacks and log
// messages, and hands what the core reports to the engine through the operations that the
// engine implements. It also owns the process verdict cache, the policy identifier table,
// the engine's reputation client and the two address lists the engine fills.
//
// It is a base of the engine's object, never made on its own. Threads: the core calls back
// on its own threads, several at once; the engine calls in from its main thread, its work
// items and the alerter. The interface lock guards the control interface while the core is
// loaded and unloaded and is never held while the unload hook runs; the process cache,
// the timer, the IP-configuration fingerprint and the two address lists have locks of
// their own.
#pragma once

#include "firecore/app_event.h"
#include "firecore/fire_connection_info.h"
#include "firecore/hvx_id_table.h"
#include "firecore/hvx_wrappers.h"
#include "firecore/process_cache.h"
#include "reputation/solvique.h"
#include "shared/base/critical_section.h"
#include "shared/logging/engine_logger.h"
#include "shared/settings/ptx_ip_rule.h"
#include "shared/settings/ptx_settings.h"

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class CPtxThread;
class RuleIdSet;
struct FireEventInfo;

class CFireCore : public HvxFire::IPointProductNotify, public ILogger {
 public:
  // Loads the core into the address given; 0 or an error.
  using LoadHook = DWORD (*)(HvxFire::IRegisterPointProduct** pointProduct);
  using UnloadHook = void (*)();
  // The point product the engine registers as.
  static constexpr GUID kPointProductId = {0xE179F170, 0x519B, 0x469D, {0xAF, 0x72, 0xBF, 0x56, 0xE2, 0xB1, 0xEE, 0xD7}};
  // Core log messages are written cut to this many characters.
  static constexpr std::size_t kMaxCoreMessage = 2080;

  // ---- The core's callbacks -----------------------------------------------------------
  // The core holds references while the sink is registered; the object's life is the
  // engine's, so they only count.
  ULONG AddRef() override;
  ULONG Release() override;
  // Logs the change and tells the engine (OnNetworkChanged).
  void OnIpConfigChanged(HvxFire::IIpConfigChanged* ipConfig) override;
  // Sorts one event of the core: while the engine stops, a question is allowed at once;
  // otherwise reputation rule hits, blocked programs, logged traffic, connections,
  // process starts and ends go to the engine, and a question is answered from the
  // caches and settings or becomes an application event that waits for the engine.
  void OnEvent(HvxFire::IEventLog* event) override;
  void Reserved1() override {}
  void Reserved2() override {}

  virtual ~CFireCore();

  // ---- What the engine implements, in this order --------------------------------------
  // Offered every core log message first; non-zero: handled, nothing is written.
  virtual BOOL OnLogMessage(DWORD level, LPCWSTR format, plat::FormatArgs args) = 0;
  // An application event that needs a decision; the callee takes its own reference.
  virtual void QueueAppEvent(CHvxAppEvent* appEvent) = 0;
  // A packet to log; the record lives only during the call.
  virtual void OnTrafficEvent(const FireCoreTrafficEvent* trafficEvent) = 0;
  // The IP configuration changed.
  virtual void OnNetworkChanged() = 0;
  // Non-zero when the engine handled the event as a blocked application.
  virtual BOOL CheckBlockedApplication(HvxFire::IEventLog* event, const std::u16string& ruleNames) = 0;
  // A connection opened (or a program without a rule was blocked).
  virtual void OnConnectionTraffic(HvxFire::IEventLog* event) = 0;
  // A connection closed.
  virtual void OnEndpointTraffic(HvxFire::IEventLog* event) = 0;
  // A PTXP_RULE_MADE_DECISION_BY_ value; for an IDS decision the matched IDS rule's uid
  // into `idsRule`.
  virtual DWORD GetDecisionReason(HvxFire::IEventLog* event, const GUID& ruleUid, const std::vector<GUID>& matchedUids,
                                  GUID* idsRule) = 0;
  // The readable text of the settings rule of that uid; empty when none.
  virtual void DescribeRule(std::u16string& text, const GUID& uid) = 0;
  // The network information takes a new IP configuration (null: none known).
  virtual void OnIpConfiguration(HvxFire::IIpConfigChanged* ipConfig) = 0;
  // Non-zero when a settings rule (or the SYSTEM process) decides the event's program.
  virtual BOOL GetApplicationRulePermission(HvxFire::IEventLog* event, DWORD& permission, DWORD& qxPermission,
                                            BOOL& sqEnabled) = 0;
  // Appends copies of the settings' IP rules; returns their count.
  virtual DWORD CopyIpRules(std::vector<CPTXIPRule>& rules) = 0;
  virtual BOOL IsSqEnabled() = 0;
  // The event hit the reputation block rule (true) or allow rule (false).
  virtual void OnSqRuleMatched(HvxFire::IEventLog* event, BOOL blocked) = 0;
  // An FW_ACTION_ verdict for the remote side; 0 when there is none.
  virtual DWORD GetRemoteAddressVerdict(const FireAddress& remoteAddress, USHORT remotePort, BOOL inbound,
                                        BYTE protocol) = 0;
  virtual BOOL IsSqLookupEnabled() = 0;
  // Non-zero leaves the reputation ask rule disabled when the policy is built.
  virtual BOOL IsSqAskRuleSuppressed() = 0;
  // Refill the gateway MAC list and the local address list (each under its lock).
  virtual void GetGatewayMacAddresses() = 0;
  virtual void GetLocalAddresses() = 0;

  // ---- Binding --------------------------------------------------------------------------
  // Binds the core unless it is loaded: the host program's MD5, the maker's folder in
  // "path", the core loaded and registered with notifications, the intrusion-detection
  // content link, the reputation-rule delay from the registry, the engine's own process
  // in the process cache. Then ends a shutdown; true when the core's control is held.
  // While an Uninit waits for the core's objects, nothing is bound: false.
  bool Init();
  // Starts a shutdown, deletes the reputation-rule timer, and when the core is loaded
  // releases the content link, the control and the point product (unregistering it), and
  // then, without the interface lock, waits until no thread holds an object of the core
  // and calls the unload hook (none held in time: the library stays loaded).
  void Uninit();
  bool IsCoreLoaded();

  // The process-wide hooks; null puts the default back. The default load hook asks the
  // library "hvxfwctl.dll" for "FireCoreRegisterPointProduct3"; the default unload hook
  // calls the loaded library's "NotComDllUnload" (when it has one) and frees it.
  static void SetLoadHook(LoadHook hook);
  static void SetUnloadHook(UnloadHook hook);
  // How long Uninit waits for other threads to give back the core's objects before it
  // leaves the library loaded (5000 ms; 0 puts the default back).
  static void SetHeldObjectsPatience(DWORD milliseconds);

  // Appends the maker's shared install folder and ";" to the environment's "path" when it
  // is an absolute path of an existing folder and "path" does not hold it yet.
  static void SetKarvellEnvironmentPath();
  // The maker's shared install folder (HKLM "SOFTWARE\Halvex\Karvell" "szInstallDir64",
  // 32-bit view), else "Halvex\Karvell" in the common program-files folder; whether it
  // exists.
  static bool GetKarvellInstallPath(LPWSTR buffer, DWORD capacity);

  // ---- Logging ----------------------------------------------------------------------------
  // The core's log messages: dropped below the threshold, else LogV.
  using ILogger::Log;
  void Log(DWORD level, LPCWSTR format, plat::FormatArgs args) override;
  // Offered to OnLogMessage; when not handled, levels 1 to 4 are written under
  // "CFireCore::LogV", cut to kMaxCoreMessage characters.
  void LogV(DWORD level, LPCWSTR format, plat::FormatArgs args);

  // ---- Identifiers --------------------------------------------------------------------------
  // The uid at `index`; the null GUID beyond the table.
  const GUID& GetHvxId(std::size_t index) const;
  // The index of the uid's entry; 0 when none.
  std::size_t FindHvxIdIndex(REFGUID uid) const;
  // The entry, or a shared empty one.
  const HvxIdEntry& GetHvxIdEntry(std::size_t index) const;
  const HvxIdEntry& FindHvxIdEntry(REFGUID uid) const;
  // The table's name for the uid; else the core event's name; else the engine's text of
  // the rule; else the uid in registry form.
  std::u16string GetIdName(REFGUID uid);

  // ---- Connections and network information ------------------------------------------------
  // The event's image path; empty when the core gives none.
  static std::u16string GetEventProcessPath(HvxFire::IEventLog* event);
  // "System Idle Process" for 0, "System" for 4; else the path cached for the process, else
  // its full image name (empty when it cannot be opened), which is then cached.
  static std::u16string GetProcessImagePath(ULONGLONG processId, std::map<ULONGLONG, std::u16string>& pathCache);
  // Appends the open connections and, with `includeEndpoints`, the listening endpoints, in
  // the core's table order; a table that cannot be had gives nothing. Throws _com_error
  // E_OUTOFMEMORY when memory runs out. True.
  bool GetConnections(std::vector<FireCoreConnectionInfo>& connections, BOOL includeEndpoints);
  // True when the gateway MAC list is empty or `length` is 0; else whether the first (at
  // most 16) bytes, zero-padded to 16, are in the list.
  bool IsGatewayMacListed(const BYTE* bytes, DWORD length);
  // Whether the core holds a policy of the uid among its policies of the type.
  bool IsPolicyPresent(REFGUID policyUid, DWORD policyType);
  // Asks the core for the IP configuration and checks it.
  void ForceUpdateNetworkInformation();
  // While the core is loaded: when the configuration's addresses differ from the last ones
  // seen, the engine takes it (OnIpConfiguration) and, for a configuration, refills its
  // local addresses and gateway MACs and refreshes the rules of the local addresses.
  void CheckIpConfiguration(HvxFire::IIpConfigChanged* ipConfig);

  // ---- The policies and their fixed rules ------------------------------------------------
  // Each builds its policy as the core lacks it: the policy's attributes, its groups (left
  // empty) and its fixed rules in evaluation order. True when the core added the policy;
  // false also when the policy manager or the policy builder cannot be had. A rule the
  // core refuses is logged and left out; the build goes on. The application policy's two
  // ask rules are enabled unless the settings are in connected standby.
  bool BuildApplicationPolicy(const CPTXSettings& settings);
  bool BuildNetworkPolicy();
  bool BuildIdsPolicy();
  // Configures the intrusion-detection rule at `index`, or of `uid` when one is given
  // (index is then ignored): disabled, handing matching traffic to the core's IDS plug-in.
  // False, with the builder reset, for a uid or index that is no IDS rule.
  bool BuildIdsRule(HvxFire::IRuleBuilder* rule, std::size_t index, const GUID* uid);
  // Configures the fixed rule `id` from its one definition, with the definition's enabled
  // flag or the one given. False when the rule needs matches and the builder gives no
  // match list (the rule is then not to be sent as it stands), or `id` has no definition.
  bool DefineFixedRule(HvxFire::IRuleBuilder* rule, HvxIdIndex id);
  bool DefineFixedRule(HvxFire::IRuleBuilder* rule, HvxIdIndex id, bool enabled);
  // Each trusted domain suffix of the reputation client as a remote domain, in its order.
  void AddKnownDomains(HvxFire::IMatchListBuilder* matches);

  // ---- Program, network-application and process rules -----------------------------------
  // The SYSTEM rule, one rule per program of the settings in the application group and
  // the shared rule of the force-decided programs; refreshes the process cache for each
  // program. False only when the policy manager cannot be had.
  bool UpdateApplicationRules(const CPTXSettings& settings);
  // Deletes the numbered network-application rules of the last push (1, 2, ... up to the
  // first that is missing) and numbers from 1 one rule per program with full access and a
  // scope, counting only the rules the core took. False only without a policy manager.
  bool UpdateNetworkApplicationRules(const CPTXSettings& settings);
  // One network-application rule; whether the core took it.
  bool AddNetworkApplicationRule(const GUID& uid, const CPTXAppRule& appRule);
  // The rule of a running process in the process group, replacing the process's earlier
  // one. False only when the policy manager cannot be had.
  bool UpdateProcessRule(DWORD processId, bool edgeTraversal, bool allow, bool outboundOnly, bool checkReputation);
  // A decision about a running process (BLOCK/ASK and DENY-ONCE block, OUTBOUND-ONLY allows
  // outbound traffic, the others allow): its process rule and its process cache entry.
  void ApplyProcessDecision(DWORD processId, const BYTE* md5, DWORD permission, BOOL mayAskAgain,
                            BOOL checkReputation);
  // Deletes the program rules of the application group whose program the settings no
  // longer hold, or hold as force-decided. False when the core's policies cannot be listed.
  bool CleanUpApplicationRules(const CPTXSettings& settings);

  // ---- Rules switched by single settings ---------------------------------------------------
  // Each false only when the policy manager cannot be had. The open and lockdown modes
  // (security levels 0 and 5) in both policies, and the stealth jump.
  bool UpdateSecurityModeRules(const CPTXSettings& settings);
  // The checks of inbound pings (at security level 4 or while ICMP is not allowed) and
  // boot-time protection.
  bool UpdateIcmpAndBootRules(const CPTXSettings& settings);
  // The IDS rules of the settings' entries (on when the entry and host-intrusion
  // prevention are on); HVXID_IDS_TEST off unless an entry has id 1.
  bool UpdateIdsRules(const CPTXSettings& settings);

  // ---- Address rules -------------------------------------------------------------------------
  // The IP rules of the settings: Home ranges into the trusted-address rule, Work ranges
  // into the standard-address rule, one blocking rule per Banned range, reputation ranges
  // into the reputation allow and block rules. Each rule's id is zeroed first and set only
  // for the Banned ranges that pass (the clean-up keeps what carries an id). A rule that
  // needs matches is enabled only when one of its ranges was taken. False when the policy
  // manager cannot be had or a fixed rule's definition fails.
  bool UpdateIpRules(CPTXSettings& settings);
  // On version 6.0 and later, when an enabled auto-created rule matches a connected
  // network, appends to the settings the IPv6 link-local range fe80::/10 with the most
  // trusting network type among those rules; true when it did.
  bool AddLinkLocalRule(CPTXSettings& settings);
  // Under the local-address lock: the transit-packet and local-ICMP rules from the machine's
  // addresses (left as they are when there are none), and the two loopback rules with
  // 127.0.0.1 and ::1, enabled only with their addresses. False when the policy manager or
  // a rule builder cannot be had.
  bool UpdateLocalAddressRules();
  // Neutralises the rules of the banned-address group that no IP rule's id names. False
  // when the core's policies cannot be listed.
  bool CleanUpIpRules(const CPTXSettings& settings);

  // ---- System-service port rules -------------------------------------------------------------
  // Open services allow their TCP ports (and open them in the stealth group); closed and
  // standard-only services block theirs, standard-only ones after the standard-address
  // check; forwarded ports go to the forwarded-port checks. A per-service rule is sent only
  // when the core took one of its ranges; otherwise its id is zeroed. False only without a
  // policy manager.
  bool UpdatePortRules(CPTXSettings& settings);
  // The Teredo client's port is never known here, so no rule is sent: logs why, false.
  bool UpdateTeredoRule(const CPTXSettings& settings);
  // Neutralises the rules of the two port groups that no service's identifiers name.
  bool CleanUpPortRules(CPTXSettings& settings);

  // ---- Reputation rule groups -----------------------------------------------------------------
  // Replaces the five rules of the reputation group in place and renumbers the cache group's
  // rules from 1 (one ALLOW per cached address not rated as blocked, at most 200 looked at),
  // deleting the rules of earlier runs beyond. False once shutting down (nothing is done)
  // or without a policy manager.
  bool UpdateSqRules();
  // Each address range the reputation client never rates, as a remote match.
  void AddIgnoredRanges(HvxFire::IMatchListBuilder* matches);
  // The reputation ask rule; false when it got no match list (it is then disabled).
  bool DefineSqAskRule(HvxFire::IRuleBuilder* rule, bool enabled);
  // Timer-queue callback with the bridge as parameter: refreshes the reputation groups.
  static void CALLBACK OnSqRuleUpdateTimer(PVOID core, BOOLEAN fired);

  // ---- The push -------------------------------------------------------------------------------
  // Turns the settings into the tree: builds the policies the core lacks (after deleting
  // all three when asked), rewrites every group and switchable rule, cleans up, raises the
  // reply time and allows the service's own process. With the firewall off in the settings
  // the three policies are deleted instead (true). False when a policy could not be built,
  // no core is bound, or an update could not reach the core (no policy manager or
  // builder); a single refused rule is only logged. May append the link-local IP rule to
  // `settings`.
  bool PushSettings(CPTXSettings& settings, bool deletePolicies);
  // Deletes the three policies; true when all three went.
  bool DeletePolicies();
  // Switches the two ask rules and the reputation ask rule; true when all three were replaced.
  bool EnableAskPointProductRules(bool enable);
  // Raises the core's maximum point-product reply time to 600 when it is lower. False
  // only when the new value could not be set or applied.
  bool EnsureMaxPointProductReplyTime();

  // ---- Application events --------------------------------------------------------------
  // Each question of the core is answered once: a reply path takes the event's id (which
  // leaves 0 behind) and replies only when it got one. The pending list is touched only
  // under the application-event lock, and nothing else is called while it is held: the
  // core, the engine's queue and the process decision come after it, so an engine thread
  // that holds its queue lock while it completes events cannot meet one that waits for it.
  // Replies go through the control under the interface lock; once Uninit released it they
  // are skipped.

  // Takes the permission of a pending event of the same process (or waits for its
  // verdict) and the reputation verdict a pending event of the same remote address
  // already has, marks whether the event still needs the
  // engine, and appends it with a reference of the list's. True when the engine is to
  // decide it (QueueAppEvent), false when it can be answered now (ReplyAppEvent).
  bool AddAppEvent(CHvxAppEvent* appEvent);
  // Answers whatever is decided now: appEvent's verdicts go to the pending events of its
  // process (an OUTBOUND-ONLY permission only to outbound ones) and remote address; every
  // pending event with both verdicts is answered and leaves the list; one undecided event
  // of the process that was never queued goes to the engine. Then the process decision,
  // and after a reputation verdict the reputation rules' refresh is put off to
  // SqRuleUpdateDelay seconds from now.
  void ReplyAppEvent(CHvxAppEvent* appEvent);
  // The process ended: its cache entry goes, and its pending events are allowed and leave.
  void DeleteAppEvent(HvxFire::IEventLog* event);
  // The engine stops: every pending event is allowed and leaves.
  void ClearAppEvents();
  // Events in the pending list.
  std::size_t PendingAppEvents();

  // ---- Parts -------------------------------------------------------------------------------
  CSolvique& Solvique() { return m_solvique; }
  CFireCoreProcessCache& ProcessCache() { return m_processCache; }
  DWORD SqRuleUpdateDelay() const { return m_sqRuleUpdateDelay; }
  bool IsShuttingDown() const { return m_shuttingDown.load() != 0; }

 protected:
  // `ownerThread` is the engine's main thread; its running state tells a shutdown apart.
  explicit CFireCore(CPtxThread* ownerThread);

  CPtxThread* OwnerThread() const { return m_ownerThread; }
  // The reputation client's cached addresses, newest first, and the removal of one
  // address's entries.
  virtual void GetSqCachedAddresses(std::vector<SolviqueCacheEntry>& list, std::size_t maxCount) {
    m_solvique.GetCachedAddresses(list, maxCount);
  }
  virtual void RemoveSqCacheEntries(const FireAddress& address) { m_solvique.RemoveCacheEntries(address); }
  // A fresh application event; null when memory runs out.
  virtual CHvxAppEventPtr NewAppEvent();
  // The held core interfaces; the control is replaced only while the interface lock is held.
  CHvxControl& Control() { return m_control; }
  CRITICAL_SECTION& InterfaceLock() { return m_interfaceLock.Get(); }

 private:
  // The control with a reference of the caller's, taken under the interface lock; empty
  // while the core is not loaded.
  void ShareControl(CHvxBase<HvxFire::IControl>& control);
  // The policy manager of the held control; 0 (the failure logged) when it cannot be had.
  int LoadPolicyManager(CHvxPolicyManager& manager);
  // Neutralises the rules of the network policy's groups named whose uids `keep` lacks;
  // false when the core's policies cannot be listed.
  bool NeutraliseStaleNetworkRules(std::initializer_list<GUID> groups, const RuleIdSet& keep, LPCWSTR function,
                                   std::u16string_view failureText);
  void BindCore();
  void BindContentLink();
  void ReadSqRuleUpdateDelay();

  // The event's rule names: its rule's, then " | " and each further matched rule's.
  std::u16string RuleNamesOf(const FireEventInfo& info);
  // A question while the engine stops: allowed when the core is held.
  void AllowWhileShuttingDown(HvxFire::IEventLog* event);
  // Logged traffic and the blocks of unknown programs and of the lockdown mode for the
  // engine's log; true when the event needs nothing more.
  bool HandOnTraffic(HvxFire::IEventLog* event, const FireEventInfo& info, const std::u16string& ruleNames,
                     bool isAsk);
  // Process starts and ends, and questions that no ask rule raised.
  void OnOtherEvent(HvxFire::IEventLog* event, const FireEventInfo& info);
  // A question of an ask rule: answered at once when its verdicts are known, else an
  // application event for the engine.
  void AnswerAsk(HvxFire::IEventLog* event, const FireEventInfo& info);
  void QueueNewAppEvent(const FireEventInfo& info, DWORD permission, DWORD verdict, DWORD remote);
  // The one reply to the core for an id taken from its event; false (nothing sent) once
  // the control is released.
  bool ReplyToCore(ULONGLONG eventId, DWORD action);
  // Puts the reputation rules' refresh off to SqRuleUpdateDelay seconds from now, unless
  // shutting down.
  void ArmSqRuleTimer();

  CSolvique m_solvique;
  DWORD m_sqRuleUpdateDelay = 5;
  HANDLE m_sqRuleTimer = nullptr;  // guarded by m_timerLock
  Fennrock::CCriticalSection m_timerLock;
  CPtxThread* m_ownerThread;
  std::atomic<LONG> m_logThreshold{0};
  std::atomic<ULONG> m_references{1};  // the core's references to the sink
  GUID m_pointProductId = kPointProductId;
  CHvxPointProduct m_pointProduct;
  CHvxControl m_control;
  CHvxHidLinkContentControl m_hidLinkContent;
  HvxIdTable m_idTable;
  Fennrock::CCriticalSection m_interfaceLock;
  std::atomic<LONG> m_shuttingDown{0};
  bool m_unbinding = false;  // guarded by m_interfaceLock: Uninit waits for the core's objects
  Fennrock::CCriticalSection m_appEventLock;
  std::list<CHvxAppEventPtr> m_pendingAppEvents;  // guarded by m_appEventLock
  std::array<BYTE, 16> m_ownMd5{};
  CFireCoreProcessCache m_processCache;
  // The addresses of the last IP configuration seen: their count and the XOR of their
  // words and versions.
  Fennrock::CCriticalSection m_ipConfigLock;
  DWORD m_ipAddressCount = 0;  // guarded by m_ipConfigLock
  DWORD m_ipAddressXor = 0;    // guarded by m_ipConfigLock

 protected:
  // Filled by the engine (GetGatewayMacAddresses, GetLocalAddresses) under their locks.
  Fennrock::CCriticalSection m_gatewayMacLock;
  std::vector<std::array<BYTE, 16>> m_gatewayMacs;
  Fennrock::CCriticalSection m_localAddressLock;
  std::vector<FireAddress> m_localAddresses;
};
