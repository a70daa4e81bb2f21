// The engine as the bridge sees it: a CFireCore whose engine operations answer as a test
// scripts them and record how often and with what they were called.
#pragma once

#include "firecore/fire_core.h"
#include "firecore/fire_names.h"
#include "shared/util/ptx_thread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace firecore_test {

// The engine's main thread as the bridge sees it: running from Start until Stop.
class OwnerThread final : public CPtxThread {
 public:
  OwnerThread() : CPtxThread(u"PTXCore") {}
  ~OwnerThread() override { Stop(); }

 protected:
  void Proc() override { WaitForSingleObject(StopEvent(), INFINITE); }
};

class EngineDouble final : public CFireCore {
 public:
  // Without an owner thread the bridge counts as shutting down.
  explicit EngineDouble(CPtxThread* ownerThread = nullptr) : CFireCore(ownerThread) {}

  // ---- Scripted answers
  BOOL handleLogMessages = FALSE;
  std::map<std::u16string, std::u16string> ruleTexts;  // uid text in registry form -> text
  std::vector<std::array<BYTE, 16>> gatewayMacs;       // what GetGatewayMacAddresses fills in
  std::vector<CPTXIPRule> ipRules;                     // what CopyIpRules copies
  BOOL sqEnabled = FALSE;
  BOOL sqAskSuppressed = FALSE;
  std::vector<SolviqueCacheEntry> sqCache;  // the reputation client's cache, newest first
  // The application events: the settings rule of a program (none when empty), the remote
  // side's verdict (0 when empty), and what QueueAppEvent does (keeps the event when empty).
  std::function<BOOL(DWORD& permission, BOOL& sqEnabled)> rulePermission;
  std::function<DWORD(const FireAddress& remote, USHORT remotePort)> remoteVerdict;
  std::function<void(CHvxAppEvent*)> onQueue;
  std::atomic<bool> outOfMemory{false};  // NewAppEvent fails
  BOOL blockedApplication = FALSE;
  DWORD decisionReason = 0;
  GUID idsRule = GUID_NULL;  // what GetDecisionReason names for an IDS decision

  // The local address list as the engine refills it.
  void SetLocalAddresses(std::vector<FireAddress> addresses) {
    Fennrock::CSectionLock guard(m_localAddressLock.Get());
    m_localAddresses = std::move(addresses);
  }

  // ---- Records
  std::atomic<int> networkChanges{0};
  std::atomic<int> ipConfigurations{0};
  std::atomic<int> ipConfigurationsWithObject{0};
  std::atomic<int> localAddressRefills{0};
  std::atomic<int> gatewayMacRefills{0};
  std::vector<FireAddress> sqCacheRemovals;
  std::atomic<std::size_t> largestSqCacheAsk{0};
  std::atomic<int> sqCacheReads{0};  // one per refresh of the reputation rules
  std::atomic<ULONGLONG> lastSqCacheReadTick{0};  // the platform clock's tick count then
  std::atomic<int> remoteVerdictAsks{0};
  std::atomic<int> connectionTraffic{0};
  std::atomic<int> endpointTraffic{0};
  std::vector<CHvxAppEventPtr> queuedEvents() {
    std::lock_guard guard(lock_);
    return queued_;
  }
  std::vector<FireCoreTrafficEvent> trafficEvents() {
    std::lock_guard guard(lock_);
    return traffic_;
  }
  std::vector<BOOL> sqRuleMatches() {
    std::lock_guard guard(lock_);
    return sqRuleMatches_;
  }
  std::vector<std::u16string> offeredLogMessages() {
    std::lock_guard guard(lock_);
    return offeredLogMessages_;
  }

  BOOL OnLogMessage(DWORD, LPCWSTR format, plat::FormatArgs args) override {
    std::lock_guard guard(lock_);
    offeredLogMessages_.push_back(plat::FormatWV(format, args));
    return handleLogMessages;
  }
  void QueueAppEvent(CHvxAppEvent* appEvent) override {
    if (onQueue) return onQueue(appEvent);
    std::lock_guard guard(lock_);
    queued_.push_back(CHvxAppEventPtr::Share(appEvent));
  }
  void OnTrafficEvent(const FireCoreTrafficEvent* trafficEvent) override {
    std::lock_guard guard(lock_);
    traffic_.push_back(*trafficEvent);
  }
  void OnNetworkChanged() override { ++networkChanges; }
  BOOL CheckBlockedApplication(HvxFire::IEventLog*, const std::u16string&) override { return blockedApplication; }
  void OnConnectionTraffic(HvxFire::IEventLog*) override { ++connectionTraffic; }
  void OnEndpointTraffic(HvxFire::IEventLog*) override { ++endpointTraffic; }
  DWORD GetDecisionReason(HvxFire::IEventLog*, const GUID&, const std::vector<GUID>&, GUID* ids) override {
    if (decisionReason == PTXP_RULE_MADE_DECISION_BY_IDS) *ids = idsRule;
    return decisionReason;
  }
  void DescribeRule(std::u16string& text, const GUID& uid) override {
    WCHAR key[39] = {};
    StringFromGUID2(uid, key, 39);
    const auto found = ruleTexts.find(key);
    text = found != ruleTexts.end() ? found->second : std::u16string();
  }
  void OnIpConfiguration(HvxFire::IIpConfigChanged* ipConfig) override {
    ++ipConfigurations;
    if (ipConfig != nullptr) ++ipConfigurationsWithObject;
  }
  BOOL GetApplicationRulePermission(HvxFire::IEventLog*, DWORD& permission, DWORD&, BOOL& sqEnabled) override {
    return rulePermission ? rulePermission(permission, sqEnabled) : FALSE;
  }
  DWORD CopyIpRules(std::vector<CPTXIPRule>& rules) override {
    rules.insert(rules.end(), ipRules.begin(), ipRules.end());
    return static_cast<DWORD>(ipRules.size());
  }
  BOOL IsSqEnabled() override { return sqEnabled; }
  void OnSqRuleMatched(HvxFire::IEventLog*, BOOL blocked) override {
    std::lock_guard guard(lock_);
    sqRuleMatches_.push_back(blocked);
  }
  DWORD GetRemoteAddressVerdict(const FireAddress& remote, USHORT remotePort, BOOL, BYTE) override {
    ++remoteVerdictAsks;
    return remoteVerdict ? remoteVerdict(remote, remotePort) : 0;
  }
  BOOL IsSqLookupEnabled() override { return FALSE; }
  BOOL IsSqAskRuleSuppressed() override { return sqAskSuppressed; }
  void GetGatewayMacAddresses() override {
    ++gatewayMacRefills;
    Fennrock::CSectionLock guard(m_gatewayMacLock.Get());
    m_gatewayMacs = gatewayMacs;
  }
  void GetLocalAddresses() override { ++localAddressRefills; }

 protected:
  void GetSqCachedAddresses(std::vector<SolviqueCacheEntry>& list, std::size_t maxCount) override {
    lastSqCacheReadTick = GetTickCount64();
    ++sqCacheReads;
    largestSqCacheAsk = std::max<std::size_t>(largestSqCacheAsk, maxCount);
    for (std::size_t i = 0; i < sqCache.size() && i < maxCount; ++i) list.push_back(sqCache[i]);
  }
  void RemoveSqCacheEntries(const FireAddress& address) override { sqCacheRemovals.push_back(address); }
  CHvxAppEventPtr NewAppEvent() override { return outOfMemory ? CHvxAppEventPtr() : CFireCore::NewAppEvent(); }

 private:
  std::mutex lock_;
  std::vector<std::u16string> offeredLogMessages_;
  std::vector<CHvxAppEventPtr> queued_;
  std::vector<FireCoreTrafficEvent> traffic_;
  std::vector<BOOL> sqRuleMatches_;
};

// Sets the bridge's load and unload hooks for a scope, then puts the defaults back.
class ScopedHooks {
 public:
  ScopedHooks(CFireCore::LoadHook load, CFireCore::UnloadHook unload) {
    CFireCore::SetLoadHook(load);
    CFireCore::SetUnloadHook(unload);
  }
  ~ScopedHooks() {
    CFireCore::SetLoadHook(nullptr);
    CFireCore::SetUnloadHook(nullptr);
  }
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;
};

}  // namespace firecore_test
