// CPTXSvcUtilThread: the "Service Utility" thread of the service core, for slow and timed
// housekeeping while the engine runs: it announces settings changes (the suite's
// "Settings Event" and the service's subscribers) once the engine's start delay has
// passed, the service's start and stop ("Service Event"), turns a suspended firewall back
// on when its time is up, retries the Windows Firewall check, watches HKLM
// "Software\Halvex\HIP" for new HIPS content, submits the DNS-cache feedback on a
// throttled timer and checks rule and learning-mode expiry twice a day.
//
// Its thread timers (DNS feedback, re-enable, Windows Firewall check) live on its message
// queue and are armed and killed on the thread only: other threads store their request
// and signal an event. The expiry check runs on a timer-queue timer.
#pragma once

#include "engine/events/api_events.h"
#include "shared/base/critical_section.h"
#include "shared/base/scoped_handle.h"
#include "shared/util/ptx_thread.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <random>

class CPTXSvcCore;

class CPTXSvcUtilThread : public CPtxThread {
 public:
  static constexpr DWORD kDnsFeedbackDefaultMs = 14400000;  // 4 hours
  static constexpr DWORD kDnsFeedbackThreshold = 327;
  static constexpr DWORD kExpiryFirstDueMs = 1800000;   // 30 minutes
  static constexpr DWORD kExpiryPeriodMs = 43200000;    // 12 hours
  static constexpr DWORD kWindowsFirewallRetryMs = 5000;
  static constexpr DWORD kWindowsFirewallMaxRetries = 60;
  static constexpr DWORD kReenableRetryMs = 60000;

  // `engine` owns the thread.
  explicit CPTXSvcUtilThread(CPTXSvcCore& engine);
  ~CPTXSvcUtilThread() override;

  // ---- Called from other threads ---------------------------------------------------------
  // The firewall is turned back on after `minutes` (1 to 60); -1 cancels and deletes
  // "Reenable"; 0 or more than 60 is stored in "Reenable" and arms nothing.
  void SetReenableTime(LONG minutes);
  // The Windows Firewall is to be on (`wantOn`) or off; checked on the thread, retried
  // every 5 seconds up to 60 times for this request.
  void RequestWindowsFirewallCheck(BOOL wantOn);
  // ORs the mask into the pending change mask and wakes the thread.
  void FireSettingsChanged(ULONG mask);
  // The DNS-cache feedback when the firewall is active and a draw (0 to 32767) is below
  // `threshold`.
  void SubmitDnsFeedback(DWORD threshold);
  // Expired rules mark the IP rules changed and wake the engine; then learning mode is
  // checked.
  void CheckExpirations();
  // Switches the whole firewall through the automation API; on success reports the
  // protection status and the telemetry event, and on enabling with Windows Firewall Sync
  // on, synchronises its rules. Whether the switch succeeded.
  bool SetFirewallState(BOOL enable);

  // ---- For the engine and tests ----------------------------------------------------------
  ULONG PendingMask() const { return m_pendingMask.load(); }
  LONG ReenableMinutes();
  BOOL WantedWindowsFirewallState() const { return m_wantWindowsFirewall.load(); }
  // The draws of the DNS feedback's throttle come from `source` (its value taken modulo
  // 32768); by default from a generator seeded with the thread's start time.
  void SetRandomSource(std::function<int()> source);
  CPtxApiServiceEvent& ServiceEvent() { return m_serviceEvent; }
  CPtxApiSettingsEvent& SettingsEvent() { return m_settingsEvent; }

 protected:
  void Proc() override;

 private:
  enum WaitSlot : DWORD { kStopSlot, kWakeSlot, kReenableSlot, kWindowsFirewallSlot, kContentSlot, kSlotCount };

  void OnTimer(UINT_PTR id);
  static void CALLBACK TimerRoutine(HWND, UINT, UINT_PTR id, DWORD);
  static void CALLBACK ExpiryRoutine(PVOID self, BOOLEAN);

  // The thread's parts.
  void ArmDnsFeedback();
  void OpenHipKey();
  void ConsumeEmptyCacheRequest();
  // The pending mask announced when the start delay has passed; how long until it
  // passes (INFINITE when nothing waits).
  DWORD AnnounceSettings();
  void ApplyReenableTime();
  void ScheduleWindowsFirewallCheck();
  void RunWindowsFirewallCheck();
  void OnReenableTimer();
  void WatchHipsContent();
  // A 15-bit draw.
  int Draw();

  CPTXSvcCore& m_engine;
  std::atomic<ULONG> m_pendingMask{0};
  UINT_PTR m_windowsFirewallTimer = 0;  // the thread's
  UINT_PTR m_reenableTimer = 0;         // guarded by m_reenableLock
  UINT_PTR m_dnsFeedbackTimer = 0;      // the thread's
  LONG m_reenableMinutes = 0;           // guarded by m_reenableLock
  std::atomic<BOOL> m_wantWindowsFirewall{1};
  DWORD m_windowsFirewallRetries = 0;   // of the current check request; the thread's
  Fennrock::CScopedHandle m_reenableEvent;
  Fennrock::CScopedHandle m_windowsFirewallEvent;
  Fennrock::CScopedHandle m_contentEvent;
  Fennrock::CCriticalSection m_reenableLock;
  CPtxApiServiceEvent m_serviceEvent;
  CPtxApiSettingsEvent m_settingsEvent;
  HANDLE m_expiryTimer = nullptr;
  HKEY m_hipKey = nullptr;
  std::mutex m_randomLock;
  std::function<int()> m_randomSource;  // guarded by m_randomLock
  std::minstd_rand m_random;            // guarded by m_randomLock
};
