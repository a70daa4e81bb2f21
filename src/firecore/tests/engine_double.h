// The engine as the bridge sees it: a CFireCore whose engine operations answer as a test
// scripts them and record how often and with what they were called.
#pragma once

#include "firecore/fire_core.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace firecore_test {

class EngineDouble final : public CFireCore {
 public:
  EngineDouble() : CFireCore(nullptr) {}

  // ---- Scripted answers
  BOOL handleLogMessages = FALSE;
  std::map<std::u16string, std::u16string> ruleTexts;  // uid text in registry form -> text
  std::vector<std::array<BYTE, 16>> gatewayMacs;       // what GetGatewayMacAddresses fills in
  std::vector<CPTXIPRule> ipRules;                     // what CopyIpRules copies
  BOOL sqEnabled = FALSE;
  BOOL sqAskSuppressed = FALSE;
  std::vector<SolviqueCacheEntry> sqCache;  // the reputation client's cache, newest first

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
  std::vector<std::u16string> offeredLogMessages() {
    std::lock_guard guard(lock_);
    return offeredLogMessages_;
  }

  BOOL OnLogMessage(DWORD, LPCWSTR format, plat::FormatArgs args) override {
    std::lock_guard guard(lock_);
    offeredLogMessages_.push_back(plat::FormatWV(format, args));
    return handleLogMessages;
  }
  void QueueAppEvent(CHvxAppEvent*) override {}
  void OnTrafficEvent(const FireCoreTrafficEvent*) override {}
  void OnNetworkChanged() override { ++networkChanges; }
  BOOL CheckBlockedApplication(HvxFire::IEventLog*, const std::u16string&) override { return FALSE; }
  void OnConnectionTraffic(HvxFire::IEventLog*) override {}
  void OnEndpointTraffic(HvxFire::IEventLog*) override {}
  DWORD GetDecisionReason(HvxFire::IEventLog*, const GUID&, const std::vector<GUID>&, GUID*) override { return 0; }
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
  BOOL GetApplicationRulePermission(HvxFire::IEventLog*, DWORD&, DWORD&, BOOL&) override { return FALSE; }
  DWORD CopyIpRules(std::vector<CPTXIPRule>& rules) override {
    rules.insert(rules.end(), ipRules.begin(), ipRules.end());
    return static_cast<DWORD>(ipRules.size());
  }
  BOOL IsSqEnabled() override { return sqEnabled; }
  void OnSqRuleMatched(HvxFire::IEventLog*, BOOL) override {}
  DWORD GetRemoteAddressVerdict(const FireAddress&, USHORT, BOOL, BYTE) override { return 0; }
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
    largestSqCacheAsk = std::max<std::size_t>(largestSqCacheAsk, maxCount);
    for (std::size_t i = 0; i < sqCache.size() && i < maxCount; ++i) list.push_back(sqCache[i]);
  }
  void RemoveSqCacheEntries(const FireAddress& address) override { sqCacheRemovals.push_back(address); }

 private:
  std::mutex lock_;
  std::vector<std::u16string> offeredLogMessages_;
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
