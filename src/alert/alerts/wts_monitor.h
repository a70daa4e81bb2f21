// CPtxpAlertWtsMonitorWnd: keeps the session-active flag of the alert program from the
// terminal-services session notifications and a periodic check that the input desktop is
// reachable, on a thread of its own with a hidden window. A member of the alert manager,
// which binds the notification functions and holds the block-mode lock it passes through.
#pragma once

#include <atlbase.h>
#include <windows.h>

#include <atomic>

class CAlertManager;

class CPtxpAlertWtsMonitorWnd : public ATL::CWindowImpl<CPtxpAlertWtsMonitorWnd> {
 public:
  // `stopEvent`: the auto-reset event the manager made; the monitor closes it.
  CPtxpAlertWtsMonitorWnd(CAlertManager& manager, HANDLE stopEvent);
  ~CPtxpAlertWtsMonitorWnd();
  CPtxpAlertWtsMonitorWnd(const CPtxpAlertWtsMonitorWnd&) = delete;
  CPtxpAlertWtsMonitorWnd& operator=(const CPtxpAlertWtsMonitorWnd&) = delete;

  // Stops a running monitor, then starts the thread (when the stop event exists).
  void Start();
  // Sets the stop flag, signals the thread and waits for it (at most 50000 ms); nothing
  // when no thread runs.
  void Stop();
  bool IsSessionActive() const { return m_sessionActive.load() != 0; }

  BEGIN_MSG_MAP(CPtxpAlertWtsMonitorWnd)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  MESSAGE_HANDLER(WM_WTSSESSION_CHANGE, OnWtsSessionChange)
  MESSAGE_HANDLER(WM_ENDSESSION, OnEndSession)
  END_MSG_MAP()

  void OnSessionChange(DWORD event, DWORD sessionId);

  std::atomic<LONG> m_sessionActive{1};
  std::atomic<bool> m_bRegistered{false};
  std::atomic<bool> m_bStop{false};
  HANDLE m_hThread = nullptr;
  HANDLE m_hStopEvent = nullptr;

 private:
  static DWORD WINAPI ThreadProc(LPVOID self);
  void Run();
  void PassBlockMode();
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnWtsSessionChange(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnEndSession(UINT, WPARAM wParam, LPARAM, BOOL& bHandled);

  CAlertManager& m_manager;
};
