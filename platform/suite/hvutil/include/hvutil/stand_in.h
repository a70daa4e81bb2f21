// What the stand-in "HvUtil.dll" (hvutil_stand_in.cpp) lets a test see and steer, through
// exports of its own that the test looks up in its own load of the library:
//   "HvUtilStandInScript" (LPCWSTR hardwareId, DWORD hardwareIdResult, DWORD csMode): what
//                         HvGetHardwareID and IsCSModeOn answer from now on;
//   "HvUtilStandInRecord" (Record* out): the calls so far;
//   "HvUtilStandInShellResult" (DWORD result): what HvShellExecute answers from now on
//                         (0 at first);
//   "HvUtilStandInSignal" (BOOL entering): signals the connected-standby monitor's enter
//                         (true) or exit event.
// Variants built without an export (HVUTIL_WITHOUT_CS_MODE, HVUTIL_WITHOUT_HARDWARE_ID)
// stand for older libraries.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace hvutil_stand_in {

struct Record {
  int hardwareIdCalls = 0;
  DWORD lastCapacity = 0;
  DWORD lastFlags = 0;
  int csModeCalls = 0;
  int monitorsBegun = 0;
  int monitorsEnded = 0;
  BOOL endGotBeginText = FALSE;  // HvEndCSMonitor got back the text HvBeginCSMonitor gave
  std::vector<std::u16string> urlsOpened;  // by HvShellExecute, in order
};

using ScriptFn = void (*)(LPCWSTR hardwareId, DWORD hardwareIdResult, DWORD csMode);
using RecordFn = void (*)(Record* out);
using SignalFn = void (*)(BOOL entering);
using ShellResultFn = void (*)(DWORD result);
inline constexpr char kShellResultExport[] = "HvUtilStandInShellResult";
inline constexpr char kScriptExport[] = "HvUtilStandInScript";
inline constexpr char kRecordExport[] = "HvUtilStandInRecord";
inline constexpr char kSignalExport[] = "HvUtilStandInSignal";
// The text HvBeginCSMonitor hands out.
inline constexpr char16_t kMonitorText[] = u"CS monitor running";

}  // namespace hvutil_stand_in
