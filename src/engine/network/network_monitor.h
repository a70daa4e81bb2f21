// CPtxNetworkMonitor: the engine's "Network Monitor" thread. It waits for its refresh
// timer, which network changes arm 5 seconds ahead so that a burst of changes gives one
// refresh; a refresh updates the adapter picture, decides the networks not seen before
// (the new-network event, Internet Connection Sharing, automatic trust) and takes over the
// categories Windows gave the connected networks. It also watches the Windows Firewall's
// rules and has the engine synchronise them once they stopped changing for 3 seconds,
// on a timer-queue timer that exists at most once at a time.
#pragma once

#include "shared/base/critical_section.h"
#include "shared/base/scoped_handle.h"
#include "shared/util/ptx_thread.h"

#include <windows.h>

#include <atomic>
#include <string>

class CPTXCore;
class CPtxNetworkAdapter;

class CPtxNetworkMonitor : public CPtxThread {
 public:
  static constexpr LONGLONG kRefreshDelay100ns = 5LL * 10'000'000;
  static constexpr DWORD kFirstFirewallSyncMs = 60000;
  static constexpr DWORD kFirewallSyncDelayMs = 3000;
  static constexpr LONGLONG kFirewallSyncQuietSeconds = 3;

  explicit CPtxNetworkMonitor(CPTXCore& engine);
  ~CPtxNetworkMonitor() override;

  // Arms the refresh timer 5 seconds ahead (no period).
  void ScheduleRefresh();
  // How often a refresh was scheduled, and how often the timer fired.
  LONG ScheduledRefreshes() const { return m_scheduled.load(); }
  LONG Refreshes() const { return m_refreshes.load(); }

  // Steps of a refresh.
  void DetectNewNetworks();
  void SyncWindowsNetworks();
  // The name of the connection Internet Connection Sharing shares; empty when none.
  std::u16string GetIcsConnectionName();

 protected:
  void Proc() override;

 private:
  struct KeyWatch;
  // The refresh timer fired: deferred within the start delay, else refreshed.
  void OnRefreshTimer();
  // The Windows Firewall's rules changed: the synchronisation put 3 seconds off.
  void OnFirewallRulesChanged();
  // With the lock held: a one-shot firewall-sync timer `dueMs` ahead, unless the monitor
  // is leaving.
  void CreateFirewallSyncTimerLocked(DWORD dueMs);
  static void CALLBACK OnFirewallSyncTimer(PVOID monitor, BOOLEAN fired);
  void FirewallSyncDue();
  // On the way out: no new firewall-sync timer, the pending one deleted (waiting for its
  // callback) and every synchronisation that runs waited for.
  void StopFirewallSync();
  // Step 6 of a detection for one adapter that has no rule; false ends the detection.
  bool DecideNetwork(const CPtxNetworkAdapter& adapter, const std::u16string& icsName);
  void Log(DWORD level, LPCWSTR format, auto&&... args);

  CPTXCore& m_engine;
  DWORD m_osVersion;
  Fennrock::CScopedHandle m_refreshTimer;
  std::atomic<LONG> m_scheduled{0};
  std::atomic<LONG> m_refreshes{0};

  Fennrock::CCriticalSection m_lock;
  HANDLE m_firewallSyncTimer = nullptr;  // guarded by m_lock; null when none
  LONGLONG m_lastPolicyChange = 0;       // seconds since 1970; guarded by m_lock
  bool m_leaving = false;                // guarded by m_lock
  LONG m_syncsRunning = 0;               // guarded by m_lock
  Fennrock::CScopedHandle m_syncDone;    // signalled when the last running synchronisation ended
};
