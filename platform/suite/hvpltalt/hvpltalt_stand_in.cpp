// A stand-in for the suite platform's alert library "hvpltalt.dll": the seven required
// exports and the optional toast. Nothing is shown; initialisation answers what the
// machine says and closes are recorded (include/hvpltalt/stand_in.h).
#include <hvpltalt/stand_in.h>
#include <win32/files/machine.h>
#include <win32/system/system_log.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

// extern "C" keeps the export names undecorated, so they are found by name.
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
// Ids passed to HvCloseQARNAlert in this process, in call order, guarded by g_lock.
std::vector<DWORD> g_closed;

}  // namespace

STAND_IN_EXPORT DWORD HvInitQARNAlert() {
  return static_cast<DWORD>(plat::MachineSettingNumber("hvpltalt.init_result", 0));
}

// Shows nothing: reports alert id 0 with ERROR_NOT_SUPPORTED. The other two show exports forward
// here.
STAND_IN_EXPORT DWORD HvShowQARNAlert(const void*, DWORD* alertId) {
  if (alertId != nullptr) *alertId = 0;
  return ERROR_NOT_SUPPORTED;
}

STAND_IN_EXPORT DWORD HvShowQARNAlert2(const void*, DWORD* alertId) { return HvShowQARNAlert(nullptr, alertId); }
STAND_IN_EXPORT DWORD HvShowQARNAlert3(const void*, DWORD* alertId) { return HvShowQARNAlert(nullptr, alertId); }

#ifndef HVPLTALT_WITHOUT_CLOSE
STAND_IN_EXPORT void HvCloseQARNAlert(DWORD alertId) {
  {
    std::lock_guard guard(g_lock);
    g_closed.push_back(alertId);
  }
  // Logged outside the lock, so the log write does not hold up other callers.
  plat::LogSystemEvent("hvpltalt", "HvCloseQARNAlert " + std::to_string(alertId));
}
#endif

STAND_IN_EXPORT DWORD HvShowGlintviewNotification(const void*) { return ERROR_NOT_SUPPORTED; }
STAND_IN_EXPORT void HvCloseGlintviewNotification(DWORD) {}

#ifndef HVPLTALT_WITHOUT_TOAST
STAND_IN_EXPORT DWORD HvShowMetroToast(const void*) { return ERROR_NOT_SUPPORTED; }
#endif

STAND_IN_EXPORT DWORD HvPltAltStandInClosed(DWORD* ids, DWORD capacity) {
  std::lock_guard guard(g_lock);
  // Copies at most capacity ids but always returns the full count: with 3 closes and capacity 2,
  // two ids are written and 3 is returned.
  if (ids != nullptr) std::copy_n(g_closed.begin(), std::min<std::size_t>(capacity, g_closed.size()), ids);
  return static_cast<DWORD>(g_closed.size());
}
