#include "engine/network/network_monitor.h"

CPtxNetworkMonitor::CPtxNetworkMonitor()
    : CPtxThread(u"Network Monitor"), m_refreshTimer(CreateWaitableTimerW(nullptr, FALSE, nullptr)) {}

CPtxNetworkMonitor::~CPtxNetworkMonitor() = default;

void CPtxNetworkMonitor::ScheduleRefresh() {
  ++m_scheduled;
  LARGE_INTEGER due;
  due.QuadPart = -kRefreshDelay100ns;
  if (m_refreshTimer.Get() != nullptr) SetWaitableTimer(m_refreshTimer.Get(), &due, 0, nullptr, nullptr, FALSE);
}

void CPtxNetworkMonitor::Proc() {
  while (IsRunning()) {
    HANDLE handles[] = {StopEvent(), WakeEvent(), m_refreshTimer.Get()};
    const DWORD count = handles[2] != nullptr ? 3 : 2;
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 2) ++m_refreshes;
    if (result == WAIT_OBJECT_0 || result == WAIT_FAILED) break;
  }
}
