// CPTXSvcUtilThread: the "Service Utility" thread of the service core. For now a shell:
// it runs with the engine's stop event and takes the settings-change masks handed to it
// (ORed into its pending mask, the thread woken); its timers and announcements are built
// with it later.
#pragma once

#include "shared/util/ptx_thread.h"

#include <windows.h>

#include <atomic>

class CPTXSvcUtilThread : public CPtxThread {
 public:
  CPTXSvcUtilThread() : CPtxThread(u"Service Utility") {}

  // ORs the mask into the pending change mask and wakes the thread.
  void AddSettingsChange(ULONG mask);
  ULONG PendingMask() const { return m_pendingMask.load(); }
  void RequestWindowsFirewallCheck(BOOL turnOn);

 protected:
  void Proc() override;

 private:
  std::atomic<ULONG> m_pendingMask{0};
};
