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
  // Built with the thread's timers: the firewall turned back on after `minutes` (1 to 60;
  // -1 cancels), the expiry checks run now, the DNS feedback submitted when a draw passes
  // `threshold`. They do nothing yet.
  void SetReenableTime(LONG) {}
  void CheckExpirations() {}
  void SubmitDnsFeedback(DWORD) {}

 protected:
  void Proc() override;

 private:
  std::atomic<ULONG> m_pendingMask{0};
};
