/*
 * Runs the service's utility thread. Proc waits on five events (stop, wake, re-enable, Windows
 * Firewall check, HIPS content) while also pumping messages, and sends each event to one handler.
 * Thread timers created with SetTimer on this thread's queue reach OnTimer through a thread-local
 * pointer. Other threads only store a request, either atomically or under m_reenableLock, and then
 * signal its event, so timers are armed and killed on this thread alone. Settings announcements
 * are held back until the engine's start delay passes, then sent once with every mask bit merged
 * meanwhile; the expiry check runs instead on a timer-queue worker.
 */
#include "engine/service/svc_util_thread.h"

#include "engine/module/ptx_evt_module.h"
#include "engine/service/svc_core.h"
#include "messagebus/telemetry/data_analytics.h"
#include "engine/suite/qarn_helper.h"
#include "firecore/os_firewall.h"
#include "reputation/dns_feedback.h"
#include "reputation/solvique.h"
#include "shared/base/init_com.h"
#include "shared/logging/log_names.h"
#include "shared/logging/logging.h"
#include "shared/os/os_queries.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/util/api_helper.h"

#include <algorithm>
#include <string>

namespace {

constexpr WCHAR kUtilFile[] = u"PTXSvcUtilThread";
constexpr WCHAR kHipWatchKey[] = u"Software\\Halvex\\HIP";
constexpr WCHAR kDnsFeedbackKey[] = u"Software\\Halvex\\PTX\\DNSFeedback";
constexpr DWORD kMinimumDnsFeedbackSeconds = 60;

// The utility thread whose timers this thread dispatches.
thread_local CPTXSvcUtilThread* t_utilThread = nullptr;

// Reads the DNS feedback period in seconds from HKLM and returns milliseconds. A missing or
// non-DWORD value, or one under 60 seconds, gives the 4-hour default: 30 gives 14400000, while 120
// gives 120000.
DWORD DnsFeedbackIntervalMs() {
  DWORD seconds = 0;
  DWORD size = sizeof seconds;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kDnsFeedbackKey, u"interval", RRF_RT_REG_DWORD, nullptr, &seconds, &size) !=
          ERROR_SUCCESS ||
      seconds < kMinimumDnsFeedbackSeconds) {
    return CPTXSvcUtilThread::kDnsFeedbackDefaultMs;
  }
  // The product is formed in 64 bits because seconds times 1000 overflows a DWORD above about 4.29
  // million seconds (5000000 s is 5e9 ms). It is then capped at USER_TIMER_MAXIMUM, the largest
  // period SetTimer takes.
  return static_cast<DWORD>(std::min<ULONGLONG>(ULONGLONG{seconds} * 1000, USER_TIMER_MAXIMUM));
}

// Converts to the thread's ANSI code page in two passes: the first only measures, the second
// fills. The input length is given explicitly, so no terminator is counted, and a failed measure
// (0) yields an empty string.
std::string ThreadCodePage(const std::u16string& text) {
  const int length = WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(length, 0)), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(), length,
                        nullptr, nullptr);
  }
  return narrow;
}

}  // namespace

CPTXSvcUtilThread::CPTXSvcUtilThread(CPTXSvcCore& engine)
    : CPtxThread(u"Service Utility"),
      m_engine(engine),
      m_reenableEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_windowsFirewallEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_contentEvent(CreateEventW(nullptr, FALSE, TRUE, nullptr)) {}

CPTXSvcUtilThread::~CPTXSvcUtilThread() = default;

// ---- Requests of other threads ----------------------------------------------------------

void CPTXSvcUtilThread::SetReenableTime(LONG minutes) {
  {
    Fennrock::CSectionLock guard(m_reenableLock.Get());
    m_reenableMinutes = minutes;
  }
  ETW_LOG(3, kUtilFile, u"CPTXSvcUtilThread::SetReenableTime",
          u"SetReenableTime was called with parameter set to %d minutes", minutes);
  // Signalled after the value is stored, so ApplyReenableTime reads the new minutes. Several calls
  // before the thread wakes merge into one application of the last value, since the auto-reset
  // event stays set only once.
  SetEvent(m_reenableEvent.get());
}

void CPTXSvcUtilThread::RequestWindowsFirewallCheck(BOOL wantOn) {
  // Only the latest wish survives: two requests before the thread wakes give one check, for the
  // second state.
  m_wantWindowsFirewall = wantOn ? TRUE : FALSE;
  SetEvent(m_windowsFirewallEvent.get());
}

void CPTXSvcUtilThread::FireSettingsChanged(ULONG mask) {
  // Atomic OR, so masks from several threads merge; 0x1 then 0x4 before the announcement are
  // announced once as 0x5.
  m_pendingMask |= mask;
  SetEvent(WakeEvent());
}

LONG CPTXSvcUtilThread::ReenableMinutes() {
  Fennrock::CSectionLock guard(m_reenableLock.Get());
  return m_reenableMinutes;
}

void CPTXSvcUtilThread::SetRandomSource(std::function<int()> source) {
  std::lock_guard guard(m_randomLock);
  m_randomSource = std::move(source);
}

int CPTXSvcUtilThread::Draw() {
  std::lock_guard guard(m_randomLock);
  // Locked because SetRandomSource may swap the source from another thread. The 15-bit mask maps
  // any value into 0..32767, so a source returning -1 gives 32767.
  const auto value = m_randomSource ? static_cast<unsigned>(m_randomSource()) : static_cast<unsigned>(m_random());
  return static_cast<int>(value & 0x7FFF);
}

void CPTXSvcUtilThread::SubmitDnsFeedback(DWORD threshold) {
  constexpr WCHAR kFunction[] = u"CPTXSvcUtilThread::SubmitDnsFeedback";
  if (!m_engine.IsFirewallEnabled()) {
    ETW_LOG(3, kUtilFile, kFunction, u"FeedBackDNSCache was skipped because firewall is off");
    return;
  }
  const int draw = Draw();
  // With the default threshold 327, only draws 0 to 326 pass, about 1 timer tick in 100.
  if (static_cast<DWORD>(draw) >= threshold) {
    ETW_LOG(3, kUtilFile, kFunction, u"FeedBackDNSCache was throttled off (%d >= %d)", draw, threshold);
    return;
  }
  const std::u16string serial = m_engine.GetHardwareId();
  ETW_LOG(3, kUtilFile, kFunction, u"FeedBackDNSCache with serial number %s", serial);
  FeedBackDNSCache(ThreadCodePage(serial));
}

void CPTXSvcUtilThread::CheckExpirations() {
  // Called from ExpiryRoutine on a timer-queue worker thread, not on the utility thread.
  if (m_engine.HasExpiredRules()) m_engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP);
  m_engine.LearningModeCheck(TRUE);
}

bool CPTXSvcUtilThread::SetFirewallState(BOOL enable) {
  LONG result = 0;
  const HRESULT hr = CAPIHelper::EnableFirewall(enable, &result);
  // Nothing is reported for a failed switch; the caller decides whether to retry.
  if (HvApiCallFailed(hr, result)) return false;
  CQarnHelper::ReportProtectionStatusChanged();
  GADataAnalytics(enable, u"suspension_timer_expired").ReportTelemetryDataAnalytics();
  if (enable && m_engine.IsWinFwSyncEnabled()) m_engine.SyncWindowsFirewallRules(TRUE);
  return true;
}

// ---- The thread ---------------------------------------------------------------------------

void CPTXSvcUtilThread::Proc() {
  // COM stays initialised for this thread until com leaves scope at the end of Proc.
  CInitCom com;
  // Set before any timer is armed, so TimerRoutine finds this object for every timer dispatched on
  // this thread.
  t_utilThread = this;
  m_serviceEvent.OnServiceStarted();
  {
    std::lock_guard guard(m_randomLock);
    m_random.seed(static_cast<std::minstd_rand::result_type>(SolviqueNow()));
  }
  ArmDnsFeedback();
  OpenHipKey();
  ConsumeEmptyCacheRequest();
  // First due after 30 minutes, then every 12 hours. On failure the handle is nulled so teardown
  // skips deleting it.
  if (!CreateTimerQueueTimer(&m_expiryTimer, nullptr, &ExpiryRoutine, this, kExpiryFirstDueMs, kExpiryPeriodMs, 0)) {
    m_expiryTimer = nullptr;
  }

  // The order must follow WaitSlot, because the wait's result index is switched on as a slot
  // number.
  const HANDLE handles[kSlotCount] = {StopEvent(), WakeEvent(), m_reenableEvent.get(), m_windowsFirewallEvent.get(),
                                      m_contentEvent.get()};
  // The up-time (ms) at which the pending announcement is due; 0 while nothing waits.
  // Whatever else wakes the thread meanwhile, the wait ends at that one deadline.
  ULONGLONG announceAt = 0;
  const auto announce = [&] {
    const DWORD delay = AnnounceSettings();
    // Clamped to at least 1 because 0 means no announcement waits. For example, a delay of 2500 at
    // up-time 10000 sets 12500; if another event wakes the thread at 11000, the next wait gets
    // 1500.
    announceAt = delay != INFINITE ? std::max<ULONGLONG>(GetTickCount64() + delay, 1) : 0;
  };
  announce();
  while (IsRunning()) {
    DWORD timeout = INFINITE;
    if (announceAt != 0) {
      const ULONGLONG now = GetTickCount64();
      // A deadline already passed gives a zero timeout, so the announcement runs at once.
      timeout = announceAt > now ? static_cast<DWORD>(announceAt - now) : 0;
    }
    const DWORD signalled = MsgWaitForMultipleObjects(kSlotCount, handles, FALSE, timeout, QS_ALLINPUT);
    if (signalled == WAIT_TIMEOUT) {
      announce();
      continue;
    }
    // Index kSlotCount means queued messages, including WM_TIMER, which DispatchMessageW routes to
    // TimerRoutine.
    if (signalled == WAIT_OBJECT_0 + kSlotCount) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      continue;
    }
    // WAIT_FAILED and abandoned results are numerically above the message index, so they end the
    // loop just as the stop event does.
    if (signalled > WAIT_OBJECT_0 + kSlotCount || signalled == kStopSlot) break;
    switch (signalled - WAIT_OBJECT_0) {
      case kWakeSlot:
        announce();
        break;
      case kReenableSlot:
        ApplyReenableTime();
        break;
      case kWindowsFirewallSlot:
        ScheduleWindowsFirewallCheck();
        break;
      case kContentSlot:
        WatchHipsContent();
        break;
      default:
        break;
    }
  }

  // INVALID_HANDLE_VALUE makes the delete wait for a running ExpiryRoutine, so CheckExpirations
  // never runs after teardown.
  if (m_expiryTimer != nullptr) DeleteTimerQueueTimer(nullptr, m_expiryTimer, INVALID_HANDLE_VALUE);
  m_expiryTimer = nullptr;
  KillTimer(nullptr, m_dnsFeedbackTimer);
  m_dnsFeedbackTimer = 0;
  KillTimer(nullptr, m_windowsFirewallTimer);
  m_windowsFirewallTimer = 0;
  {
    Fennrock::CSectionLock guard(m_reenableLock.Get());
    KillTimer(nullptr, m_reenableTimer);
    m_reenableTimer = 0;
  }
  m_serviceEvent.OnServiceStopped();
  // During a Windows shutdown the handlers are reset without revoking.
  const BOOL revoke = IsWindowsShuttingDown() ? FALSE : TRUE;
  m_serviceEvent.ResetHandler(revoke);
  m_settingsEvent.ResetHandler(revoke);
  if (m_hipKey != nullptr) RegCloseKey(m_hipKey);
  m_hipKey = nullptr;
  // Cleared last, once every thread timer is killed, so no later dispatch reaches this object.
  t_utilThread = nullptr;
}

void CPTXSvcUtilThread::ArmDnsFeedback() {
  // With a null window and id 0, SetTimer returns a fresh id. The timer repeats, so feedback
  // recurs every interval until teardown kills it.
  m_dnsFeedbackTimer = SetTimer(nullptr, 0, DnsFeedbackIntervalMs(), &TimerRoutine);
}

void CPTXSvcUtilThread::OpenHipKey() {
  // Creates the key when absent. KEY_NOTIFY is needed by RegNotifyChangeKeyValue in
  // WatchHipsContent, which skips re-arming when m_hipKey is left null.
  const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHipWatchKey, 0, nullptr, 0, KEY_NOTIFY | KEY_READ, nullptr,
                                         &m_hipKey, nullptr);
  if (status != ERROR_SUCCESS) {
    m_hipKey = nullptr;
    ETW_LOG(4, kUtilFile, u"CPTXSvcUtilThread::Proc", u"Error creating registry Software\\Halvex\\HIP, error code 0x%x",
            status);
  }
}

void CPTXSvcUtilThread::ConsumeEmptyCacheRequest() {
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS read =
      RegGetValueW(HKEY_LOCAL_MACHINE, kPtxProductKey, u"EmptyQXMemoryCache", RRF_RT_ANY, nullptr, &value, &size);
  // An absent value means nothing to do. Any other outcome, including a wrong type or a value too
  // large for a DWORD, still deletes the value, so the request is consumed once; only a 4-byte 1
  // empties the cache.
  if (read == ERROR_FILE_NOT_FOUND) return;
  if (read == ERROR_SUCCESS && size == sizeof value && value == 1) m_engine.EmptyQXCache();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPtxProductKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, u"EmptyQXMemoryCache");
    RegCloseKey(key);
  }
}

DWORD CPTXSvcUtilThread::AnnounceSettings() {
  // During a Windows shutdown the mask stays pending and nothing is scheduled.
  if (m_pendingMask.load() == 0 || IsWindowsShuttingDown()) return INFINITE;
  const LONGLONG waited = SolviqueNow() - m_engine.TimeStartOrResume();
  // Both times are in SolviqueNow's units, and the remainder is scaled by 1000 into milliseconds.
  // A delay of 90 with 30 waited returns 60000, capped at 0x7FFFFFFF.
  const LONGLONG delay = static_cast<LONGLONG>(m_engine.PnpDelay());
  // Still within the start delay: the mask waits, and is announced when the delay ends.
  if (waited < delay) return static_cast<DWORD>(std::min<LONGLONG>((delay - waited) * 1000, 0x7FFFFFFF));
  // The exchange takes and clears the mask in one step, so bits ORed in by FireSettingsChanged
  // after it wait for the next wake.
  const ULONG mask = m_pendingMask.exchange(0);
  if (mask == 0) return INFINITE;
  ETW_LOG(1, kUtilFile, u"CPTXSvcUtilThread::Proc", u"Firing settings changed event: %d %s", mask,
          GetSettingsCategoryNames(mask));
  m_settingsEvent.OnSettingsChanged(mask);
  if (CPtxEvtModule* module = CPtxEvtModule::Get()) module->NotifySettingChanged(mask);
  return INFINITE;
}

void CPTXSvcUtilThread::ApplyReenableTime() {
  // Held throughout, so OnTimer's id check never sees a half-replaced m_reenableTimer.
  Fennrock::CSectionLock guard(m_reenableLock.Get());
  if (m_reenableMinutes == -1) {
    SetReenableRegistryFlag(false, 0);
  } else {
    SetReenableRegistryFlag(true, m_reenableMinutes);
  }
  // Any earlier countdown is dropped, so a new request restarts the wait rather than adding a
  // timer.
  if (m_reenableTimer != 0) KillTimer(nullptr, m_reenableTimer);
  m_reenableTimer = 0;
  // For example, 15 arms a 900000 ms timer, while 0, 61 or -1 arm none.
  if (m_reenableMinutes >= 1 && m_reenableMinutes <= 60) {
    m_reenableTimer = SetTimer(nullptr, 0, static_cast<UINT>(m_reenableMinutes) * 60000, &TimerRoutine);
  }
}

void CPTXSvcUtilThread::ScheduleWindowsFirewallCheck() {
  // Each request gets its own retries.
  m_windowsFirewallRetries = 0;
  if (m_windowsFirewallTimer != 0) KillTimer(nullptr, m_windowsFirewallTimer);
  // An elapse of 0 fires on the next pass of the message loop, so the first check runs through
  // OnTimer just like its retries.
  m_windowsFirewallTimer = SetTimer(nullptr, 0, 0, &TimerRoutine);
}

void CPTXSvcUtilThread::WatchHipsContent() {
  ETW_LOG(1, kUtilFile, u"CPTXSvcUtilThread::Proc", u"Hips registry changed");
  m_engine.UpdateHipsContent();
  if (m_hipKey == nullptr) return;
  // The watch is one-shot, so each signal needs a new registration. It is made after the content
  // update, so a change during the update still signals.
  const LSTATUS status =
      RegNotifyChangeKeyValue(m_hipKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_contentEvent.get(), TRUE);
  if (status != ERROR_SUCCESS) {
    ETW_LOG(4, kUtilFile, u"CPTXSvcUtilThread::Proc", u"Error calling NotifyChangeKeyValue, error code 0x%x", status);
  }
}

// ---- Timers -----------------------------------------------------------------------------------

void CALLBACK CPTXSvcUtilThread::TimerRoutine(HWND, UINT, UINT_PTR id, DWORD) {
  // Timers with no window carry no object, so the thread-local pointer set in Proc supplies it.
  // Once Proc clears it, stray dispatches do nothing.
  if (t_utilThread != nullptr) t_utilThread->OnTimer(id);
}

void CALLBACK CPTXSvcUtilThread::ExpiryRoutine(PVOID self, BOOLEAN) {
  static_cast<CPTXSvcUtilThread*>(self)->CheckExpirations();
}

void CPTXSvcUtilThread::OnTimer(UINT_PTR id) {
  // Cleared timer fields hold 0, so id 0 would otherwise match one of them.
  if (id == 0) return;
  if (id == m_windowsFirewallTimer) {
    RunWindowsFirewallCheck();
    return;
  }
  if (id == m_dnsFeedbackTimer) {
    SubmitDnsFeedback(kDnsFeedbackThreshold);
    return;
  }
  bool reenable = false;
  {
    Fennrock::CSectionLock guard(m_reenableLock.Get());
    // Compared under the lock because m_reenableTimer is guarded by it.
    reenable = id == m_reenableTimer;
  }
  if (reenable) OnReenableTimer();
}

void CPTXSvcUtilThread::RunWindowsFirewallCheck() {
  // Thread timers repeat, so the timer is killed before the check and rearmed only for a retry.
  KillTimer(nullptr, m_windowsFirewallTimer);
  m_windowsFirewallTimer = 0;
  if (CheckWindowsFirewall(m_wantWindowsFirewall.load() == FALSE)) return;
  ++m_windowsFirewallRetries;
  // The counter is raised after each failure, so a request gets the first check plus 60 retries
  // (61 checks) before giving up.
  if (m_windowsFirewallRetries > kWindowsFirewallMaxRetries || IsWindowsShuttingDown()) return;
  ETW_LOG(3, kUtilFile, u"CPTXSvcUtilThread::OnTimer", u"CheckWindowsFirewall failed at temp %d, will try 5 seconds later",
          m_windowsFirewallRetries);
  m_windowsFirewallTimer = SetTimer(nullptr, 0, kWindowsFirewallRetryMs, &TimerRoutine);
}

void CPTXSvcUtilThread::OnReenableTimer() {
  {
    Fennrock::CSectionLock guard(m_reenableLock.Get());
    // Killed first because the timer repeats. The lock is released before SetFirewallState, so the
    // API call runs without it.
    KillTimer(nullptr, m_reenableTimer);
    m_reenableTimer = 0;
  }
  // "Reenable" goes only once the firewall is on again: kept, a failed switch is retried
  // here a minute later and, should the service stop first, at its next start.
  if (SetFirewallState(TRUE)) {
    SetReenableRegistryFlag(false, 0);
    Fennrock::CSectionLock guard(m_reenableLock.Get());
    m_reenableMinutes = 0;
    return;
  }
  ETW_LOG(4, kUtilFile, u"CPTXSvcUtilThread::OnTimer",
          u"The firewall could not be turned back on at the end of its suspension, will try 1 minute later");
  Fennrock::CSectionLock guard(m_reenableLock.Get());
  // Armed only if none is in place, leaving any timer already armed untouched.
  if (m_reenableTimer == 0) m_reenableTimer = SetTimer(nullptr, 0, kReenableRetryMs, &TimerRoutine);
}
