/*
 * Runs the session monitor on a thread of its own. Start launches a thread that creates a hidden
 * popup window and registers it for this session's notifications through the manager's bound
 * function. The thread then alternates between dispatching window messages and checking the input
 * desktop. Session events and an unreachable desktop lower the atomic m_sessionActive flag, which
 * other threads read through IsSessionActive. Stop sets the stop flag and event, then waits for
 * the thread. On its way out, the thread destroys its window and passes through the manager's
 * block-mode lock.
 */
#include "alert/alerts/wts_monitor.h"

#include "alert/alerts/alert_manager.h"
#include "shared/logging/fennrock_logger.h"
#include "shared/logging/logging.h"

#include <wtsapi32.h>

namespace {

constexpr char16_t kMonitorUnit[] = u"WtsMonitor";
constexpr DWORD kMonitorSlice = 1000;
// Stop waits up to 50 seconds for the thread, then closes its handle whether or not the thread has
// ended.
constexpr DWORD kMonitorStopWait = 50000;

}  // namespace

CPtxpAlertWtsMonitorWnd::CPtxpAlertWtsMonitorWnd(CAlertManager& manager, HANDLE stopEvent)
    : m_hStopEvent(stopEvent), m_manager(manager) {}

CPtxpAlertWtsMonitorWnd::~CPtxpAlertWtsMonitorWnd() {
  Stop();
  // The monitor owns the stop event the manager handed in. Stop runs first, so the thread is
  // signalled before the event is closed.
  if (m_hStopEvent != nullptr) CloseHandle(m_hStopEvent);
}

void CPtxpAlertWtsMonitorWnd::Start() {
  // A running thread is stopped first, so each monitor has at most one thread. Without a stop
  // event, no thread starts.
  Stop();
  if (m_hStopEvent == nullptr) return;
  m_hThread = CreateThread(nullptr, 0, &CPtxpAlertWtsMonitorWnd::ThreadProc, this, 0, nullptr);
}

void CPtxpAlertWtsMonitorWnd::Stop() {
  if (m_hThread == nullptr) return;
  m_bStop = true;
  SetEvent(m_hStopEvent);
  WaitForSingleObject(m_hThread, kMonitorStopWait);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

DWORD WINAPI CPtxpAlertWtsMonitorWnd::ThreadProc(LPVOID self) {
  if (self != nullptr) static_cast<CPtxpAlertWtsMonitorWnd*>(self)->Run();
  return 0;
}

// Entering and leaving at once blocks until whichever thread holds the manager's m_csBlockMode
// releases it, without keeping the lock.
void CPtxpAlertWtsMonitorWnd::PassBlockMode() {
  EnterCriticalSection(&m_manager.m_csBlockMode.Get());
  LeaveCriticalSection(&m_manager.m_csBlockMode.Get());
}

void CPtxpAlertWtsMonitorWnd::Run() {
  constexpr char16_t kFunction[] = u"CPtxpAlertWtsMonitorWnd::ThreadProc";
  // A stop requested before the thread began ends it without creating the window.
  if (m_bStop) return;
  if (Create(nullptr, nullptr, nullptr, WS_POPUP) == nullptr) {
    const DWORD error = GetLastError();
    ETW_LOG(4, kMonitorUnit, kFunction, u"Failed to create WTS monitor window: %s",
            Fennrock::FormatSystemMessage(error).c_str());
    return;
  }
  for (;;) {
    // The wait wakes for the stop event, for any queued message or input, or after 1000 ms. So the
    // desktop check below runs at least once a second.
    const DWORD waited = MsgWaitForMultipleObjects(1, &m_hStopEvent, FALSE, kMonitorSlice, QS_ALLINPUT);
    if (waited == WAIT_OBJECT_0) {
      m_sessionActive = 0;
      break;
    }
    if (waited == WAIT_FAILED) {
      ETW_LOG(4, kMonitorUnit, kFunction, u"WtsMonitor thread failed to wait for stop event: %s",
              Fennrock::FormatSystemMessage(GetLastError()).c_str());
      break;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    // An unreachable input desktop ends the monitor with the session marked inactive, and nothing
    // in this loop raises the flag again.
    if (!CAlertManager::IsDeskopEnabled()) {
      m_sessionActive = 0;
      break;
    }
  }
  if (m_hWnd != nullptr) DestroyWindow();
  PassBlockMode();
}

LRESULT CPtxpAlertWtsMonitorWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  ETW_LOG(1, kMonitorUnit, u"CPtxpAlertWtsMonitorWnd::OnCreate", u"PtxAlertWTSMonitor created: 0x%x",
          static_cast<DWORD>(reinterpret_cast<UINT_PTR>(m_hWnd)));
  const auto registerFn = m_manager.m_pfnRegisterSessionNotification;
  // m_bRegistered records whether registration succeeded, so OnDestroy unregisters only in that
  // case. With the function unbound, no session events arrive, and the flag keeps its initial 1
  // until a desktop check or a stop lowers it.
  m_bRegistered = registerFn != nullptr && registerFn(m_hWnd, NOTIFY_FOR_THIS_SESSION) != FALSE;
  return 0;
}

LRESULT CPtxpAlertWtsMonitorWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
  ETW_LOG(1, kMonitorUnit, u"CPtxpAlertWtsMonitorWnd::OnDestroy", u"PtxAlertWTSMonitor destroyed: 0x%x",
          static_cast<DWORD>(reinterpret_cast<UINT_PTR>(m_hWnd)));
  m_sessionActive = 0;
  if (m_bRegistered && m_manager.m_pfnUnRegisterSessionNotification != nullptr)
    m_manager.m_pfnUnRegisterSessionNotification(m_hWnd);
  m_bRegistered = false;
  // The session is marked inactive first, so a thread that then gets the block-mode lock sees the
  // session as inactive.
  PassBlockMode();
  return 0;
}

LRESULT CPtxpAlertWtsMonitorWnd::OnWtsSessionChange(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  OnSessionChange(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
  return 0;
}

LRESULT CPtxpAlertWtsMonitorWnd::OnEndSession(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
  ETW_LOG(4, kMonitorUnit, u"CPtxpAlertWtsMonitorWnd::OnEndSession",
          u"PtxAlertWTSMonitor received message for end session: %d", static_cast<int>(wParam));
  // A nonzero wParam means the session is really ending: the window is torn down now, which lowers
  // the flag in OnDestroy, and the lock is passed. Run later skips DestroyWindow because m_hWnd is
  // then null. A cancelled end of session changes nothing.
  if (wParam != 0) {
    DestroyWindow();
    PassBlockMode();
  }
  bHandled = FALSE;  // the message takes its default course
  return 0;
}

void CPtxpAlertWtsMonitorWnd::OnSessionChange(DWORD event, DWORD sessionId) {
  constexpr char16_t kFunction[] = u"CPtxpAlertWtsMonitorWnd::OnSessionChange";
  // Only a console connect raises the flag. Console disconnect and logoff lower it, while remote
  // connects, locks, unlocks and unknown events are only logged.
  switch (event) {
    case WTS_CONSOLE_CONNECT:
      ETW_LOG(4, kMonitorUnit, kFunction, u"Session %d connected", sessionId);
      m_sessionActive = 1;
      break;
    case WTS_CONSOLE_DISCONNECT:
      ETW_LOG(4, kMonitorUnit, kFunction, u"Session %d disconnected", sessionId);
      m_sessionActive = 0;
      break;
    case WTS_REMOTE_CONNECT: ETW_LOG(4, kMonitorUnit, kFunction, u"Remote Session %d connected", sessionId); break;
    case WTS_REMOTE_DISCONNECT:
      ETW_LOG(4, kMonitorUnit, kFunction, u"Remote Session %d disconnected", sessionId);
      break;
    case WTS_SESSION_LOGON: ETW_LOG(4, kMonitorUnit, kFunction, u"Session %d logged on", sessionId); break;
    case WTS_SESSION_LOGOFF:
      ETW_LOG(4, kMonitorUnit, kFunction, u"Session %d logged off", sessionId);
      m_sessionActive = 0;
      break;
    case WTS_SESSION_LOCK: ETW_LOG(4, kMonitorUnit, kFunction, u"Session %d locked", sessionId); break;
    case WTS_SESSION_UNLOCK: ETW_LOG(4, kMonitorUnit, kFunction, u"Session %d unlocked", sessionId); break;
    case WTS_SESSION_REMOTE_CONTROL:
      ETW_LOG(4, kMonitorUnit, kFunction, u"Session %d changed remote control", sessionId);
      break;
    default:
      ETW_LOG(4, kMonitorUnit, kFunction, u"Session %d received unknown message: %d", sessionId, event);
      break;
  }
}
