// CPtxApplicationAlerter: the "Application Alerter" thread, which serialises what needs
// the user or the suite's alert path: programs whose permission must be asked (high
// priority), reputation alerts about remote addresses, and decided programs that are only
// reported (low priority), taken in that order. Asking blocks the thread until the user
// answers; the answer completes the event and every queued alert of the same program, and
// is submitted to the application-reputation service. A failing alert is tried again on
// the next wake-up or after 10 seconds, 21 times in all; one that needed the user and
// cannot be asked is allowed once, so the core never waits on the alerter.
//
// The queue lock is taken only briefly and never while the engine is asked or an event is
// completed.
#pragma once

#include "firecore/fire_core.h"
#include "shared/base/critical_section.h"
#include "shared/util/ptx_thread.h"

#include <windows.h>

#include <deque>
#include <vector>

class CPTXCore;

class CPtxApplicationAlerter : public CPtxThread {
 public:
  static constexpr DWORD kApplicationAlert = 1;
  static constexpr DWORD kReputationAlert = 0;
  static constexpr LONG kMaxAttempts = 21;
  static constexpr DWORD kRetryWaitMs = 10000;

  explicit CPtxApplicationAlerter(CPTXCore* engine);
  ~CPtxApplicationAlerter() override;

  // Opens the queues, then starts the thread.
  void Start(HANDLE stopEvent) override;

  // Queues a new alert of the type; false when it was not queued (a duplicate, the thread
  // stopped, or its attempts used up: an event that needs the user is then allowed once).
  BOOL AddAlert(CHvxAppEvent* appEvent, DWORD type);

  // Alerts queued now: high, reputation, low.
  std::size_t QueuedAlerts();

 protected:
  void Proc() override;

 private:
  struct Alert {
    CHvxAppEventPtr event;
    DWORD type = kApplicationAlert;
  };
  BOOL Queue(CHvxAppEventPtr appEvent, DWORD type, bool fresh);
  // The next alert, high first, then reputation, then low; it becomes the current one.
  bool TakeNext(Alert& alert);
  bool ProcessAlert(CHvxAppEvent& appEvent, DWORD type);
  // The decided event is answered, and so is every high-priority alert of its program;
  // a user's decision about an IPv4 connection goes to the reputation service.
  void CompleteAlert(CHvxAppEvent& appEvent);
  void Drain();
  void SetCurrent(CHvxAppEvent* appEvent, DWORD type);

  CPTXCore* m_engine;
  // Guarded by the data lock (the queue lock).
  std::deque<CHvxAppEventPtr> m_highQueue;
  std::deque<CHvxAppEventPtr> m_lowQueue;
  std::deque<CHvxAppEventPtr> m_sqQueue;
  BOOL m_closed = TRUE;  // the thread takes no alerts
  // The alert being processed (not owning) and its type; guarded by m_currentLock.
  Fennrock::CCriticalSection m_currentLock;
  CHvxAppEvent* m_current = nullptr;
  DWORD m_currentType = kApplicationAlert;
};
