// The "Network Monitor" thread: the refresh timer, the watches of the Windows Firewall's
// rules and of Windows's network list, and the deferred Windows Firewall synchronisation.
#include "engine/network/network_monitor.h"

#include "engine/core/ptx_core.h"
#include "reputation/solvique.h"
#include "shared/base/init_com.h"
#include "shared/os/os_queries.h"

#include <utility>
#include <vector>

namespace {

constexpr char16_t kFirewallRulesKey[] =
    u"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules";
constexpr char16_t kFirewallPolicyKey[] = u"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";
constexpr char16_t kNetworkProfilesKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles";
// With the subtree flag set in Arm, renamed, added or deleted subkeys and changed values anywhere
// below the key signal the event.
constexpr DWORD kNotifyFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

// The texts of one watch, as its log shows them.
struct WatchTexts {
  // Each text is a format passed to Log. receivedLevel and setInLoopLevel give the levels of those
  // two messages; the others are logged at a fixed 4 for failures or 3 for success.
  const char16_t* openFailed;
  const char16_t* setFailed;
  const char16_t* set;  // may name the key's path (%s)
  const char16_t* received;
  DWORD receivedLevel;
  const char16_t* setInLoop;
  DWORD setInLoopLevel;
  const char16_t* setFailedInLoop;
  const char16_t* openFailedInLoop;
  const char16_t* setFailedSecondTime;
  const char16_t* setSecondTime;
};

// Notifications and loop re-arms of the firewall watch log at level 1, where the network-list
// watch uses level 3. Start fills the %s of the set text with the watched path.
constexpr WatchTexts kFirewallWatch = {
    u"[WINFWSYNC] Failed to open WIN_FIREWALL_POLICIES_KEY with error %d",
    u"[WINFWSYNC] RegNotifyChangeKeyValue failed on WIN_FIREWALL_POLICIES_KEY with error %d",
    u"[WINFWSYNC] RegNotifyChangeKeyValue set on WIN_FIREWALL_POLICIES_KEY (%s)",
    u"[WINFWSYNC] Received notification of Windows Firewall policies changed",
    1,
    u"[WINFWSYNC] RegNotifyChangeKeyValue set on WIN_FIREWALL_POLICIES_KEY in loop",
    1,
    u"[WINFWSYNC] RegNotifyChangeKeyValue failed on WIN_FIREWALL_POLICIES_KEY in loop with error %d",
    u"[WINFWSYNC] Failed to open WIN_FIREWALL_POLICIES_KEY in loop with error %d",
    u"[WINFWSYNC] RegNotifyChangeKeyValue failed on WIN_FIREWALL_POLICIES_KEY in loop the second time with error %d",
    u"[WINFWSYNC] RegNotifyChangeKeyValue set on WIN_FIREWALL_POLICIES_KEY in loop the second time",
};

constexpr WatchTexts kNetworkListWatch = {
    u"[NETMON_SYNC] Failed to open WIN_NETWORK_SYNC_KEY with error %d",
    u"[NETMON_SYNC] RegNotifyChangeKeyValue failed on WIN_NETWORK_SYNC_KEY with error %d",
    u"[NETMON_SYNC] RegNotifyChangeKeyValue set on WIN_NETWORK_SYNC_KEY",
    u"[NETMON_SYNC] Received notification of Windows network registry changed",
    3,
    u"[NETMON_SYNC] RegNotifyChangeKeyValue set on WIN_NETWORK_SYNC_KEY in loop",
    3,
    u"[NETMON_SYNC] RegNotifyChangeKeyValue failed on WIN_NETWORK_SYNC_KEY in loop with error %d",
    u"[NETMON_SYNC] Failed to open WIN_NETWORK_SYNC_KEY in loop with error %d",
    u"[NETMON_SYNC] RegNotifyChangeKeyValue failed on WIN_NETWORK_SYNC_KEY in loop the second time with error %d",
    u"[NETMON_SYNC] RegNotifyChangeKeyValue set on WIN_NETWORK_SYNC_KEY in loop the second time",
};

}  // namespace

// A registry key watched for changes of its whole subtree, signalling an auto-reset event.
struct CPtxNetworkMonitor::KeyWatch {
  // The event is auto-reset and starts unsignalled, so each wait wakes once per notification.
  KeyWatch(CPtxNetworkMonitor& monitor, const char16_t* path, const WatchTexts& texts)
      : monitor(monitor), path(path), texts(texts), event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~KeyWatch() { Close(); }

  // Opens the key and asks for the first notification; false when the key cannot be opened.
  bool Start() {
    const LSTATUS opened = Open();
    if (opened != ERROR_SUCCESS) {
      monitor.Log(4, texts.openFailed, opened);
      return false;
    }
    // A failed Arm still returns true: the key stays open and its event is still waited on, but no
    // notification is registered.
    const LSTATUS armed = Arm();
    if (armed != ERROR_SUCCESS) {
      monitor.Log(4, texts.setFailed, armed);
    } else {
      monitor.Log(3, texts.set, path);
    }
    return true;
  }

  // A notification came: asked for again, the key reopened once when that fails.
  void Rearm() {
    // Each RegNotifyChangeKeyValue call reports one change only, so every signal must be followed
    // by a new Arm or later changes go unreported.
    const LSTATUS armed = Arm();
    if (armed == ERROR_SUCCESS) return monitor.Log(texts.setInLoopLevel, texts.setInLoop);
    monitor.Log(4, texts.setFailedInLoop, armed);
    // On failure the handle is closed, reopened once and armed once more. If either step fails,
    // the watch stays without a notification for the rest of the thread's run.
    Close();
    const LSTATUS opened = Open();
    if (opened != ERROR_SUCCESS) return monitor.Log(4, texts.openFailedInLoop, opened);
    const LSTATUS second = Arm();
    if (second != ERROR_SUCCESS) return monitor.Log(4, texts.setFailedSecondTime, second);
    monitor.Log(3, texts.setSecondTime);
  }

  // Only KEY_NOTIFY access is asked for, which is what RegNotifyChangeKeyValue needs. Open
  // overwrites key without closing it, so Rearm closes first and Start begins with null.
  LSTATUS Open() { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_NOTIFY, &key); }
  // With the asynchronous flag set, the call returns at once and the event is signalled on the
  // next change.
  LSTATUS Arm() { return RegNotifyChangeKeyValue(key, TRUE, kNotifyFilter, event.get(), TRUE); }
  void Close() {
    // Close can be called twice: the second call finds null and does nothing.
    if (key != nullptr) RegCloseKey(key);
    key = nullptr;
  }

  CPtxNetworkMonitor& monitor;
  const char16_t* path;
  // A reference to one of the namespace-scope constants, which outlive every watch.
  const WatchTexts& texts;
  Fennrock::CScopedHandle event;
  HKEY key = nullptr;
};

// The refresh timer is a synchronization timer (not manual-reset), so one firing releases one
// wait. m_syncDone is auto-reset.
CPtxNetworkMonitor::CPtxNetworkMonitor(CPTXCore& engine)
    : CPtxThread(u"Network Monitor"),
      m_engine(engine),
      m_osVersion(GetOsVersionNumber()),  // the engine is still being made
      m_refreshTimer(CreateWaitableTimerW(nullptr, FALSE, nullptr)),
      m_syncDone(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CPtxNetworkMonitor::~CPtxNetworkMonitor() = default;

void CPtxNetworkMonitor::Log(DWORD level, LPCWSTR format, auto&&... args) {
  const auto formatted = plat::MakeFormatArgs(args...);
  m_engine.Log(level, format, plat::FormatArgs(formatted));
}

void CPtxNetworkMonitor::ScheduleRefresh() {
  LARGE_INTEGER due;
  // A negative due time is relative and counted in 100 ns units: 5 × 10,000,000 = 50,000,000 units
  // is 5 seconds. Setting a pending timer again replaces its due time, so a burst of changes gives
  // one firing 5 seconds after the last change.
  due.QuadPart = -kRefreshDelay100ns;
  if (m_refreshTimer.get() != nullptr) SetWaitableTimer(m_refreshTimer.get(), &due, 0, nullptr, nullptr, FALSE);
  // Counted once the timer is armed: whoever sees the count may let time pass, and the
  // refresh is then due 5 seconds after the count, not after a later arming.
  ++m_scheduled;
}

void CPtxNetworkMonitor::Proc() {
  CInitCom com;
  {
    Fennrock::CSectionLock guard(m_lock.Get());
    // Cleared under the lock so that a thread started again after StopFirewallSync can create
    // firewall-sync timers again.
    m_leaving = false;
  }
  // The first synchronisation is decided before the keys are watched: a start whose
  // watches are set (and logged) has read the setting.
  if (m_engine.IsWinFwSyncEnabled()) {
    Fennrock::CSectionLock guard(m_lock.Get());
    // The first synchronisation runs 60,000 ms, that is 60 seconds, after the thread starts.
    CreateFirewallSyncTimerLocked(kFirstFirewallSyncMs);
  }
  KeyWatch firewallRules(*this, m_osVersion >= 600 ? kFirewallRulesKey : kFirewallPolicyKey, kFirewallWatch);
  KeyWatch networkList(*this, kNetworkProfilesKey, kNetworkListWatch);
  const bool watchingFirewall = firewallRules.Start();
  // The && short-circuits, so below the version limit the network list is neither opened nor
  // logged.
  const bool watchingNetworks = m_osVersion > 600 && networkList.Start();

  // roles runs parallel to handles, because optional watches shift positions. For example, with
  // the firewall watch failed but the network list watched, handles holds {stop, timer, network
  // event}, and index 2 maps to kNetworkList.
  enum Role { kStop, kRefresh, kFirewallRules, kNetworkList };
  // With bWaitAll FALSE the lowest signalled index is reported, so the stop event wins over a
  // pending timer or notification.
  std::vector<HANDLE> handles = {StopEvent(), m_refreshTimer.get()};
  std::vector<Role> roles = {kStop, kRefresh};
  if (watchingFirewall) {
    handles.push_back(firewallRules.event.get());
    roles.push_back(kFirewallRules);
  }
  if (watchingNetworks) {
    handles.push_back(networkList.event.get());
    roles.push_back(kNetworkList);
  }
  while (IsRunning()) {
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    // WAIT_FAILED and the abandoned codes are all at least the handle count, so they end the loop.
    if (result >= WAIT_OBJECT_0 + handles.size()) break;
    switch (roles[result - WAIT_OBJECT_0]) {
      case kStop:
        // This break leaves only the switch; the break after the switch then leaves the loop,
        // while every other case continues.
        break;
      case kRefresh:
        ++m_refreshes;
        OnRefreshTimer();
        continue;
      case kFirewallRules:
        Log(firewallRules.texts.receivedLevel, firewallRules.texts.received);
        OnFirewallRulesChanged();
        firewallRules.Rearm();
        continue;
      case kNetworkList:
        Log(networkList.texts.receivedLevel, networkList.texts.received);
        // A network-list change only arms the refresh timer; the refresh itself runs when kRefresh
        // fires.
        ScheduleRefresh();
        networkList.Rearm();
        continue;
    }
    break;
  }
  // Any running synchronisation is waited for before the engine's handler is reset; the KeyWatch
  // destructors close the keys when Proc returns.
  StopFirewallSync();
  m_engine.ResetNetworkEventHandler();
}

void CPtxNetworkMonitor::OnRefreshTimer() {
  // Within the engine's PnP delay after a start or resume, the refresh is put off by another 5
  // seconds instead of run.
  if (SolviqueNow() - m_engine.TimeStartOrResume() < static_cast<LONGLONG>(m_engine.PnpDelay())) {
    ScheduleRefresh();
    return;
  }
  // Adapter information is updated first, because detection and the Windows category sync read it.
  m_engine.ForceUpdateNetworkInformation();
  DetectNewNetworks();
  SyncWindowsNetworks();
}

// ---- The Windows Firewall synchronisation -------------------------------------------------

void CPtxNetworkMonitor::OnFirewallRulesChanged() {
  Fennrock::CSectionLock guard(m_lock.Get());
  // Every notification moves the last change time forward, but an existing timer is kept. For
  // example, with changes at t=0 and t=2, the timer fires at t=3, finds 1 second elapsed, re-arms
  // for t=6, and at t=6 finds 4 seconds and synchronises.
  m_lastPolicyChange = SolviqueNow();
  if (m_firewallSyncTimer == nullptr) CreateFirewallSyncTimerLocked(kFirewallSyncDelayMs);
}

void CPtxNetworkMonitor::CreateFirewallSyncTimerLocked(DWORD dueMs) {
  // Once StopFirewallSync has taken the pending timer, no new one may be created.
  if (m_leaving) return;
  HANDLE timer = nullptr;
  // A null queue means the default timer queue. Period 0 with WT_EXECUTEONLYONCE makes it
  // one-shot, and the callback runs on a thread-pool thread rather than on Proc. On failure the
  // field stays unchanged and no synchronisation is scheduled until the next change.
  if (CreateTimerQueueTimer(&timer, nullptr, &CPtxNetworkMonitor::OnFirewallSyncTimer, this, dueMs, 0,
                            WT_EXECUTEDEFAULT | WT_EXECUTEONLYONCE)) {
    m_firewallSyncTimer = timer;
  }
}

void CALLBACK CPtxNetworkMonitor::OnFirewallSyncTimer(PVOID monitor, BOOLEAN) {
  // The fired flag is ignored; the context is the monitor registered at creation.
  static_cast<CPtxNetworkMonitor*>(monitor)->FirewallSyncDue();
}

void CPtxNetworkMonitor::FirewallSyncDue() {
  {
    Fennrock::CSectionLock guard(m_lock.Get());
    // Leaving, the thread deletes this timer and waits for this call.
    if (m_leaving) return;
    // A callback deletes its own timer without a completion event, because waiting inside the
    // callback could not end. Clearing the field lets OnFirewallRulesChanged create a new timer.
    if (m_firewallSyncTimer != nullptr) DeleteTimerQueueTimer(nullptr, std::exchange(m_firewallSyncTimer, nullptr), nullptr);
    const LONGLONG elapsed = SolviqueNow() - m_lastPolicyChange;
    // Both times are in seconds, so fewer than 3 quiet seconds puts the synchronisation off by
    // another 3000 ms.
    if (elapsed < kFirewallSyncQuietSeconds) {
      CreateFirewallSyncTimerLocked(kFirewallSyncDelayMs);
      Log(3,
          u"[WINFWSYNC] Re-schedule Windows Firewall Sync since only %d seconds elapsed since policies were updated "
          u"the last time.",
          static_cast<LONG>(elapsed));
      return;
    }
    // The timer is gone: the thread, leaving, waits for this count instead.
    ++m_syncsRunning;
  }
  // The checks and the synchronisation run outside the lock, so a long synchronisation does not
  // hold up OnFirewallRulesChanged or StopFirewallSync's flag.
  if (!m_engine.IsFirewallEnabled()) {
    Log(3, u"[WINFWSYNC] Windows Firewall Rules Sync skipped because Firewall is OFF");
  } else if (!m_engine.IsWinFwSyncEnabled()) {
    Log(3, u"[WINFWSYNC] Windows Firewall Rules Sync skipped because feature is OFF");
  } else {
    m_engine.SyncWindowsFirewallRules(TRUE);
  }
  Fennrock::CSectionLock guard(m_lock.Get());
  // The event is set only when the count drops to zero.
  if (--m_syncsRunning == 0) SetEvent(m_syncDone.get());
}

void CPtxNetworkMonitor::StopFirewallSync() {
  HANDLE pending = nullptr;
  {
    Fennrock::CSectionLock guard(m_lock.Get());
    m_leaving = true;
    // After m_leaving is set under the lock, no callback creates a timer, and a callback that
    // takes the lock later returns early.
    pending = std::exchange(m_firewallSyncTimer, nullptr);
  }
  // Outside the lock, which the callback takes: the wait lets a running one end.
  if (pending != nullptr) DeleteTimerQueueTimer(nullptr, pending, INVALID_HANDLE_VALUE);
  // The auto-reset event may still be signalled from an earlier synchronisation, so one wake does
  // not prove the count is zero. The count is therefore checked again under the lock before each
  // wait.
  while (true) {
    {
      Fennrock::CSectionLock guard(m_lock.Get());
      if (m_syncsRunning == 0) return;
    }
    WaitForSingleObject(m_syncDone.get(), INFINITE);
  }
}
