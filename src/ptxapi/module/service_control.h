// CServiceControl: starts and stops the firewall service "HvPTXSvc" for the configuration
// root and the application object, in the module service host when that is in use (its
// 30 s time-out), else through the service control manager.
//
// Under the service control manager a start or a stop waits, polling once a second,
// while the service stays pending, for at most 30 s of the platform's clock: a service
// still pending then counts as failed ("Firewall service failed to start" or "... to
// stop", level 4), so that no caller waits for a service that never leaves the state.
#pragma once

#include <windows.h>

class CServiceControl {
 public:
  // How long a start or a stop waits for the service to leave its pending state.
  static constexpr ULONGLONG kPendingLimit = 30000;  // ms

  // Starts the service when `start` is not 0, else stops it: true on success. A start of
  // a service that runs already succeeds; a stop of a service that does not run fails.
  // `context` is not read. Keeps no state: callers may run it on several threads.
  static bool Start_ShutDown_Service(void* context, BOOL start);
};
