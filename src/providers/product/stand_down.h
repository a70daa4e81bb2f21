// Standing down before the suite's updater installs an update: the alert program's
// pre-scan is told to stop, then the firewall service is stopped, through the Wexa module
// host when it runs the service, else through the service control manager.
#pragma once

#include <windows.h>

namespace providers {

inline constexpr WCHAR kStopPrescanEvent[] = u"Global\\ptxalert_stop_prescan";
inline constexpr WCHAR kFirewallServiceName[] = u"HvPTXSvc";

// 1. Up to 300 times, 1 s apart: signals the pre-scan's stop event while the alert
// program holds it. 2. With the Wexa host: the host's answer to stopping the service
// within 30 s as an HRESULT (the loader's error when its service manager cannot be had).
// 3. Else the failure to open the service control manager or the service; otherwise a
// stop control unless the service is stopped or stop pending, and up to 300 looks, 100 ms
// apart, until it has stopped. A service still running then is no failure: S_OK.
HRESULT PrepareReduceRestartUpdatesInstall();

}  // namespace providers
