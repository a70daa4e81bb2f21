// What the stand-in "Trevk.dll" (trevk_stand_in.cpp) lets a test see and do, through
// exports of its own that the test looks up in its own load of the library:
//   "TrevkStandInRecord"  (Record* out): copies what the engine was given so far;
//   "TrevkStandInRaise"   (DWORD type, LPCWSTR text): calls the last configuration's
//                         callback on the caller's thread, as the engine's threads do;
//   "TrevkStandInScript"  (DWORD getInterfaceResult, BOOL noControl): how the next calls of
//                         "GetInterface" answer.
// The configuration is read at the outside layout's byte offsets, not through the struct,
// so a record shows what the layout really carried.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace trevk_stand_in {

struct RecordedApp {
  std::u16string path;
  std::u16string sdn;
  std::u16string desc;
  ULONGLONG reserved = 0;
  DWORD inject = 0;
};

struct Record {
  int getInterfaceCalls = 0;
  int applyCalls = 0;
  int uninitializeCalls = 0;
  // The last configuration applied.
  ULONGLONG callback = 0;
  LONG reserved1 = 0;
  LONG reserved2 = 0;
  bool hasApps = false;  // the apps pointer was not null
  DWORD appCount = 0;
  DWORD modes[3] = {};
  DWORD reserved3 = 0;
  std::vector<RecordedApp> apps;
};

using RecordFn = void (*)(Record* out);
using RaiseFn = void (*)(DWORD type, LPCWSTR text);
using ScriptFn = void (*)(DWORD getInterfaceResult, BOOL noControl);
inline constexpr char kRecordExport[] = "TrevkStandInRecord";
inline constexpr char kRaiseExport[] = "TrevkStandInRaise";
inline constexpr char kScriptExport[] = "TrevkStandInScript";

}  // namespace trevk_stand_in
