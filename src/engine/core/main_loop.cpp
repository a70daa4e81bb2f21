// The engine thread "PTXCore": start-up, the wait on the engine's events and timers, the
// periodic work while the core is bound or missing, and the shut-down.
#include "engine/core/ptx_core.h"

#include "engine/suite/traffic_stat.h"
#include "reputation/qxapi_helper.h"
#include "shared/base/init_com.h"
#include "shared/os/os_queries.h"
#include "shared/registry/ptx_registry.h"

#include <atlbase.h>
#include <objbase.h>

#include <vector>

namespace {

// ShutDown compares the value ReadPTXState returns with this one, and only on a match deletes the
// core's policies before the core is released.
constexpr DWORD kUninstallingState = 9;

// These are the roles of the handles in the loop's wait. RunLoop skips null handles, so a handle's
// index in the wait can differ from its role. For example, with the post-scan event missing, index
// 3 is the HIPS delay timer; `roles` maps each index back.
enum LoopHandle : DWORD {
  kStopHandle,
  kWakeHandle,
  kNetworkCheckHandle,
  kPostScanHandle,
  kHipsDelayHandle,
  kResetDefaultsHandle,
  kPushRetryHandle,
  kStandbyEnterHandle,
  kStandbyExitHandle,
};

}  // namespace

// CInitCom keeps COM initialised for the thread's whole life. ShutDown runs whether the loop
// returned on the stop event, ended because IsRunning turned false, or broke on a failed wait.
void CPTXCore::Proc() {
  CInitCom com;
  LoopState state;
  StartUp(state);
  RunLoop(state);
  ShutDown(state);
}

// The pending rebuild is used by one push only and then cleared. In service mode, at start the
// network check is left to the loop through its event; later the monitor is asked directly. The
// bound timeout is what lets OnTimeout run the traffic statistics.
bool CPTXCore::OnCoreBound(LoopState& state, BOOL atStart) {
  const bool pushed = PushSettingsToCore(FALSE, state.pendingRebuild);
  state.pendingRebuild = FALSE;
  if (m_serviceMode != 0) {
    if (atStart) {
      SetEvent(m_hNetworkCheckEvent.get());
      EnableAskPointProductRules(true);
    } else {
      m_networkMonitor.ScheduleRefresh();
    }
  }
  state.timeout = kCoreBoundTimeoutMs;
  return pushed;
}

void CPTXCore::RunLoop(LoopState& state) {
  // An event or timer that could not be made is left out of the wait (a null handle would
  // fail every wait); the others keep their meaning through `roles`.
  std::vector<HANDLE> handles;
  std::vector<LoopHandle> roles;
  // Each handle and its role are pushed together, so both vectors always have the same length.
  auto add = [&](LoopHandle role, HANDLE handle) {
    if (handle == nullptr) return;
    handles.push_back(handle);
    roles.push_back(role);
  };
  add(kStopHandle, StopEvent());
  add(kWakeHandle, WakeEvent());
  add(kNetworkCheckHandle, m_hNetworkCheckEvent.get());
  add(kPostScanHandle, m_hPostScanEvent.get());
  add(kHipsDelayHandle, state.hipsDelayTimer.get());
  add(kResetDefaultsHandle, m_hResetDefaultsEvent.get());
  add(kPushRetryHandle, m_hPushRetryTimer.get());
  // The standby events are added both or neither, so an enter is never seen without its exit.
  if (m_hCsEnterEvent != nullptr && m_hCsExitEvent != nullptr) {
    add(kStandbyEnterHandle, m_hCsEnterEvent);
    add(kStandbyExitHandle, m_hCsExitEvent);
  }
  // The set of handles is fixed for the loop's life; index `count` itself stands for window
  // messages.
  const DWORD count = static_cast<DWORD>(handles.size());
  while (IsRunning()) {
    // The wait returns the index of the lowest signalled handle, so the stop event, at index 0,
    // wins over the others. The timeout is 5 s while the core is missing and 15 s while it is
    // bound.
    const DWORD signalled = MsgWaitForMultipleObjects(count, handles.data(), FALSE, state.timeout, QS_ALLINPUT);
    if (signalled == WAIT_TIMEOUT) {
      OnTimeout(state);
      continue;
    }
    // Every queued message is dispatched before the next wait, so input that is already waiting is
    // not left behind.
    if (signalled == WAIT_OBJECT_0 + count) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      continue;
    }
    if (signalled >= WAIT_OBJECT_0 + count) {
      // A wait that fails would fail again at once: the engine stops rather than spin.
      CFireCore::Log(4, u"[PTXCore] Waiting for the engine's events failed: %u", GetLastError());
      break;
    }
    // `signalled - WAIT_OBJECT_0` is below `count` here, so the index into `roles` is in range.
    const LoopHandle role = roles[signalled - WAIT_OBJECT_0];
    switch (role) {
      case kStopHandle:
        return;
      // A wake and the retry timer both lead to an ordinary push. PushSettingsToCore arms the
      // retry timer again when the core did not take the push.
      case kWakeHandle:
      case kPushRetryHandle:
        PushSettingsToCore(FALSE, FALSE);
        break;
      case kNetworkCheckHandle:
        m_networkMonitor.ScheduleRefresh();
        break;
      case kPostScanHandle:
        MergePostScanSettings();
        break;
      case kHipsDelayHandle:
        // The number logged is GetTickCount64 cut to 32 bits. The settings are read before they
        // are applied, so the apply sees the file just read.
        CHips::Log(3, u"[PTXCore] HIPS delay init timer was signaled after %u ms since startup",
                   static_cast<DWORD>(GetTickCount64()));
        ReadHipsSettings();
        ApplyHipsSettings();
        break;
      case kResetDefaultsHandle:
        ResetDefaults();
        break;
      case kStandbyEnterHandle:
      case kStandbyExitHandle:
        CFireCore::Log(3, u"[PTXCore] %s connected standby mode",
                       role == kStandbyEnterHandle ? u"Entering" : u"Exiting");
        // Entering and leaving standby both force a push that rebuilds, so the core gets the new
        // standby flag.
        PushSettingsToCore(TRUE, TRUE);
        break;
      default:
        break;
    }
  }
}

// While the core is loaded, the statistics and the registration retry run only at the bound
// timeout set by OnCoreBound. When the core is gone, the loop drops to the 5 s timeout and tries
// CFireCore::Init on every timeout. For example, a core lost while bound gives one 5 s wait, then
// Init; if Init succeeds, OnCoreBound restores 15 s.
void CPTXCore::OnTimeout(LoopState& state) {
  if (IsCoreLoaded()) {
    if (state.timeout != kCoreBoundTimeoutMs) return;
    CheckTrafficStatistics(state.firstPass);
    state.firstPass = FALSE;
    // A cookie of 0 means there is no registration, so it is tried again on every bound timeout
    // until one is made.
    if (m_winFwRegistrationCookie == 0) RetryWindowsFirewallRegistration();
    return;
  }
  if (state.timeout == kCoreBoundTimeoutMs) {
    // The first statistics pass after the core comes back is again treated as a first pass.
    state.firstPass = TRUE;
    state.timeout = kCoreAbsentTimeoutMs;
  }
  if (CFireCore::Init()) OnCoreBound(state, FALSE);
}

void CPTXCore::RetryWindowsFirewallRegistration() {
  CFireCore::Log(3, u"Retry Windows Firewall registration");
  CheckWindowsFirewallRegistrationOnCopy();
}

// The XML is copied inside the guard's scope and the lock is left before the check. The check then
// calls the core and Windows without the settings lock, as the header's lock order requires.
void CPTXCore::CheckWindowsFirewallRegistrationOnCopy() {
  std::string xml;
  {
    CSettingsGuard guard;
    xml = LockSettings(guard, TRUE)->XmlText();
  }
  CheckWindowsFirewallRegistration(*CPTXSettings::FromXmlText(std::move(xml), PTX_SETTINGS_RUNTIME));
}

void CPTXCore::CheckTrafficStatistics(BOOL firstPass) {
  std::vector<FireCoreConnectionInfo> connections;
  // When the core cannot list its connections, this pass is skipped and `firstPass` is left to the
  // caller.
  if (!GetConnections(connections, FALSE)) return;
  std::vector<CTrafficStat::CheckedConnection> checked;
  checked.reserve(connections.size());
  for (const FireCoreConnectionInfo& connection : connections) {
    checked.push_back(
        {connection.connectionId, connection.processPath, connection.firstCounter, connection.secondCounter});
  }
  CTrafficStat::GetInstance().OnRegularCheck(checked, firstPass);
}

// The timer's context is the engine; the flag saying whether the timer fired is not used.
void CALLBACK CPTXCore::OnIpCheckTimer(PVOID engine, BOOLEAN) { static_cast<CPTXCore*>(engine)->CheckSolviqueIPRules(); }

void CPTXCore::StopThreadsAndIpCheck(LoopState& state) {
  SetEvent(m_hThreadsStopEvent.get());
  // The threads' stop event is set: a running check ends at its next look at it, and the
  // engine waits for it here rather than let it reach a core on its way out.
  if (state.ipCheckTimer != nullptr) DeleteTimerQueueTimer(nullptr, state.ipCheckTimer, INVALID_HANDLE_VALUE);
  state.ipCheckTimer = nullptr;
}

// The order is: events cleared, core released, then power, standby, HIPS, the dirty settings
// saved, the threads and the statistics, and last the reputation client.
void CPTXCore::ShutDown(LoopState& state) {
  CFireCore::Log(1, u"AppEvent object counting: %d", CPtxRefCount::LiveObjects());
  ClearAppEvents();

  const bool shuttingDown = IsWindowsShuttingDown();
  // During a Windows shutdown the Ask rules are turned off before the core goes, and the
  // registration is forgotten rather than revoked. Otherwise the registration is revoked only
  // after Uninit.
  if (shuttingDown) {
    if (m_serviceMode != 0) {
      CFireCore::Log(3,
                     u"Disabliing Ask PP rules because system is shuttingdown and we don't want to block anything "
                     u"during firecore deinit");
      EnableAskPointProductRules(false);
    }
    CFireCore::Log(3, u"PTXCore is stopping and deiniting firecore");
    StopThreadsAndIpCheck(state);
    CFireCore::Uninit();
    m_winFwRegistrationCookie = 0;
    CFireCore::Log(3, u"PTXCore is bypassing revoking firewall registration because system is shutting down");
  } else {
    DWORD state9 = 0;
    // If the state cannot be read, the policies are kept.
    if (ReadPTXState(state9) == ERROR_SUCCESS && state9 == kUninstallingState) {
      CFireCore::Log(3, u"Deleteing policies from FireCore because we are uninstalling");
      DeletePolicies();
    }
    CFireCore::Log(3, u"PTXCore is stopping and deiniting firecore");
    StopThreadsAndIpCheck(state);
    CFireCore::Uninit();
    CFireCore::Log(3, u"Revoking firewall registration");
    RevokeWindowsFirewallRegistration();
  }

  UnregisterForPowerNotifications();
  // The monitor is ended only when the utility library provides the function. The fields are
  // cleared either way, so it is never ended twice.
  if (m_csMonitorResult != nullptr) {
    if (const hvutil::HvEndCSMonitorFn end = m_hvUtil.HvEndCSMonitor())
      end(m_hCsEnterEvent, m_hCsExitEvent, m_csMonitorResult);
    m_hCsEnterEvent = nullptr;
    m_hCsExitEvent = nullptr;
    m_csMonitorResult = nullptr;
  }
  state.hipsDelayTimer.reset();
  CHips::Uninit();

  {
    CSettingsGuard guard;
    CPTXSettings* settings = LockSettings(guard, TRUE);
    // The settings are saved only when a change is still marked; the guard holds the lock for the
    // save.
    if (settings->dirtyMask != 0) settings->Save(0, 0, FALSE);
  }

  Solvique().Stop();
  m_networkMonitor.Stop();
  m_networkEvents.Stop();
  m_appEvents.Stop();
  m_alerter.Stop();
  CTrafficStat::GetInstance().SaveMonthlyCounters();
  // Release gets TRUE only when Windows is not shutting down.
  CQXAPIHelper::Release(shuttingDown ? FALSE : TRUE);
}
