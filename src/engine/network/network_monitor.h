// CPtxNetworkMonitor: the "Network Monitor" worker thread. It waits for its refresh timer,
// which network changes arm 5 seconds ahead, so that a burst of changes gives one refresh.
#pragma once

#include "shared/util/ptx_thread.h"
#include "shared/base/scoped_handle.h"

#include <windows.h>

#include <atomic>

class CPtxNetworkMonitor : public CPtxThread {
 public:
  static constexpr LONGLONG kRefreshDelay100ns = 5LL * 10'000'000;

  CPtxNetworkMonitor();
  ~CPtxNetworkMonitor() override;

  // Arms the refresh timer 5 seconds ahead (no period).
  void ScheduleRefresh();
  // How often a refresh was scheduled, and how often the timer fired.
  LONG ScheduledRefreshes() const { return m_scheduled.load(); }
  LONG Refreshes() const { return m_refreshes.load(); }

 protected:
  void Proc() override;

 private:
  Fennrock::CScopedHandle m_refreshTimer;
  std::atomic<LONG> m_scheduled{0};
  std::atomic<LONG> m_refreshes{0};
};
