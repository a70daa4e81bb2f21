// What the stand-in report log "HvReportLog.dll" (report_log_stand_in.cpp) lets a test
// see and do, through exports the test looks up in its own load of the library (the one
// COM loaded): the records logged under the current machine root, each decoded from the
// record's bytes at the suite's offsets; and failures of the next calls.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace reportlog_stand_in {

struct Record {
  std::u16string typeId;
  DWORD reserved = 0;
  DWORD code = 0;
  std::vector<std::pair<DWORD, std::u16string>> fields;            // (field id, value)
  std::vector<std::pair<std::u16string, std::u16string>> details;  // (placeholder, value)
  std::vector<DWORD> actionIds;
  DWORD actionFlag = 0;           // the action record's third field
  std::u16string actionText;      // its string
  std::u16string actionProvider;  // its GUID as braced text
};

// "ReportLogStandInRecords": copies the records logged so far, oldest first.
using RecordsFn = void (*)(std::vector<Record>* out);
inline constexpr char kRecordsExport[] = "ReportLogStandInRecords";
// "ReportLogStandInFailNext": after the next `after` calls of Log, `count` calls record
// nothing and answer `hr` with the suite result code `result`.
using FailNextFn = void (*)(int after, int count, HRESULT hr, LONG result);
inline constexpr char kFailNextExport[] = "ReportLogStandInFailNext";

// "ReportLogStandInLiveObjects": how many report-log objects are held by anyone.
using LiveObjectsFn = int (*)();
inline constexpr char kLiveObjectsExport[] = "ReportLogStandInLiveObjects";

}  // namespace reportlog_stand_in
