// CQarnHelper: the engine's reports to the suite platform - records of the suite's report
// log, protection-status changes (through the suite's lightweight API library and on the
// message bus) and activity statistics.
#pragma once

#include "engine/reportlog/log_info.h"
#include "shared/suite/lightweight_api.h"

#include <reportlog/report_log.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

class CQarnHelper {
 public:
  // The report-log object, created on first use and kept for the process in the Global
  // Interface Table; `recreate` drops the kept one first.
  static HRESULT GetReportLog(IHvReportLog** reportLog, bool recreate);
  // Drops the kept report-log object (the event handler does so when the service stops).
  static void RevokeReportLog();
  // Forgets the kept report-log object without asking the Global Interface Table (while
  // Windows shuts down).
  static void ForgetReportLog();
  // Writes one record, trying a second time with a new report-log object; then counts the
  // record's statistic once, whatever the outcome. The last call's HRESULT; E_OUTOFMEMORY
  // without writing (the statistic still counted) for a record the allocator could not
  // build.
  static HRESULT ReportLog(CSHvLogInfo& record);
  // Writes the records in order, counting each one's statistic before it; a failing
  // record ends the attempt, and the second attempt (with a new object) resumes at it, so
  // each record is written and counted once.
  static HRESULT ReportLog(const std::vector<CSHvLogInfo*>& records);

  // Tells the suite's lightweight API and the message bus that the protection status of
  // "PTX" changed; nothing while Windows shuts down. The library's result.
  static HRESULT ReportProtectionStatusChanged();
  // E_INVALIDARG for a null name; "TotalInboundConnectionBlocked" is only counted here;
  // any other statistic goes to the suite under the group "PTX\Activity".
  static HRESULT ReportStatData(LPCWSTR name);
  // The product's display name from the suite's localised resources (the built-in name
  // when they cannot be read), as the Windows Firewall registration shows it.
  static std::u16string GetProductName();
  // How many blocked inbound connections were counted.
  static LONG InboundBlockedCount();

  // The process's binding of the library; the engine unloads it at shutdown.
  static CHvLightWeightAPIWrapper& LightWeightApi();

 private:
  static std::atomic<LONG> s_inboundBlocked;
};
