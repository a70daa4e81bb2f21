// A stand-in for the suite's utility library "HvUtil.dll", with the entry points the
// product calls: the hardware id and the connected-standby state are what the test
// scripts, the standby monitor's events are signalled by the test, addresses to open in
// the browser are written to the machine's log, and every call is counted (see
// include/hvutil/stand_in.h).
#include <hvutil/hvutil.h>
#include <hvutil/stand_in.h>
#include <win32/system/system_log.h>
#include <win32/text/utf.h>

#include <algorithm>
#include <mutex>
#include <string>

// Entry points are exported under unmangled names with default visibility, so they can be found by
// name.
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// g_lock guards every variable below: the record, the scripted values, the two events and the
// monitor text.
std::mutex g_lock;
hvutil_stand_in::Record g_record;
std::u16string g_hardwareId = u"HW-STAND-IN-0001";
DWORD g_hardwareIdResult = 0;
DWORD g_csMode = 0;
DWORD g_shellResult = 0;
HANDLE g_enterEvent = nullptr;
HANDLE g_exitEvent = nullptr;
// Sized from kMonitorText, so the copy in HvBeginCSMonitor fills it exactly.
char16_t g_monitorText[sizeof(hvutil_stand_in::kMonitorText) / sizeof(char16_t)] = {};

}  // namespace

#ifndef HVUTIL_WITHOUT_HARDWARE_ID
// A scripted failure code is returned before anything else, but the call is still counted.
// Otherwise capacity must exceed the id's length to leave room for its terminator; an id of 16
// characters needs at least 17.
STAND_IN_EXPORT DWORD HvGetHardwareID(LPWSTR buffer, DWORD capacity, DWORD flags) {
  std::lock_guard guard(g_lock);
  ++g_record.hardwareIdCalls;
  g_record.lastCapacity = capacity;
  g_record.lastFlags = flags;
  if (g_hardwareIdResult != 0) return g_hardwareIdResult;
  if (buffer == nullptr || capacity <= g_hardwareId.size()) return ERROR_INSUFFICIENT_BUFFER;
  std::copy(g_hardwareId.begin(), g_hardwareId.end(), buffer);
  buffer[g_hardwareId.size()] = 0;
  return 0;
}
#endif

#ifndef HVUTIL_WITHOUT_CS_MODE
STAND_IN_EXPORT DWORD IsCSModeOn(DWORD* on) {
  std::lock_guard guard(g_lock);
  ++g_record.csModeCalls;
  if (on != nullptr) *on = g_csMode;
  return 0;
}
#endif

STAND_IN_EXPORT DWORD HvBeginCSMonitor(HANDLE* enterEvent, HANDLE* exitEvent, LPWSTR* resultText) {
  std::lock_guard guard(g_lock);
  // Both events are auto-reset and made once; a second begin before an end hands out the same two
  // handles.
  if (g_enterEvent == nullptr) g_enterEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (g_exitEvent == nullptr) g_exitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::copy(std::begin(hvutil_stand_in::kMonitorText), std::end(hvutil_stand_in::kMonitorText), g_monitorText);
  ++g_record.monitorsBegun;
  *enterEvent = g_enterEvent;
  *exitEvent = g_exitEvent;
  *resultText = g_monitorText;
  return 0;
}

STAND_IN_EXPORT DWORD HvEndCSMonitor(HANDLE enterEvent, HANDLE exitEvent, LPWSTR resultText) {
  std::lock_guard guard(g_lock);
  ++g_record.monitorsEnded;
  // Records whether the caller gave back the very text it was handed.
  g_record.endGotBeginText = resultText == g_monitorText;
  // Only handles this library made are closed; any other handle is left alone.
  if (enterEvent == g_enterEvent && enterEvent != nullptr) {
    CloseHandle(g_enterEvent);
    g_enterEvent = nullptr;
  }
  if (exitEvent == g_exitEvent && exitEvent != nullptr) {
    CloseHandle(g_exitEvent);
    g_exitEvent = nullptr;
  }
  return 0;
}

STAND_IN_EXPORT DWORD HvShellExecute(LPCWSTR url) {
  if (url == nullptr) return ERROR_INVALID_PARAMETER;
  {
    std::lock_guard guard(g_lock);
    g_record.urlsOpened.emplace_back(url);
  }
  // The system log is written outside the lock, which is taken again only to read the scripted
  // result.
  plat::LogSystemEvent("HvUtil", "HvShellExecute " + plat::Utf16ToUtf8(url));
  std::lock_guard guard(g_lock);
  return g_shellResult;
}

STAND_IN_EXPORT void HvUtilStandInShellResult(DWORD result) {
  std::lock_guard guard(g_lock);
  g_shellResult = result;
}

STAND_IN_EXPORT void HvUtilStandInScript(LPCWSTR hardwareId, DWORD hardwareIdResult, DWORD csMode) {
  std::lock_guard guard(g_lock);
  // A null id scripts an empty one.
  g_hardwareId = hardwareId != nullptr ? hardwareId : u"";
  g_hardwareIdResult = hardwareIdResult;
  g_csMode = csMode;
}

STAND_IN_EXPORT void HvUtilStandInRecord(hvutil_stand_in::Record* out) {
  std::lock_guard guard(g_lock);
  *out = g_record;
}

STAND_IN_EXPORT void HvUtilStandInSignal(BOOL entering) {
  std::lock_guard guard(g_lock);
  // A signal before a monitor has begun, or after it has ended, does nothing.
  HANDLE event = entering ? g_enterEvent : g_exitEvent;
  if (event != nullptr) SetEvent(event);
}
