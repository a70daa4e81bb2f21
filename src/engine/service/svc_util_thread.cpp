#include "engine/service/svc_util_thread.h"

void CPTXSvcUtilThread::AddSettingsChange(ULONG mask) {
  m_pendingMask |= mask;
  SetEvent(WakeEvent());
}

void CPTXSvcUtilThread::RequestWindowsFirewallCheck(BOOL) { SetEvent(WakeEvent()); }

void CPTXSvcUtilThread::Proc() {
  const HANDLE waits[] = {StopEvent(), WakeEvent()};
  while (IsRunning()) {
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
  }
}
