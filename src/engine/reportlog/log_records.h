// The four kinds of report-log record the firewall writes: a blocked inbound connection,
// an intrusion, a blocked program and a host intrusion. Each fills the fields, details
// and action ids of its kind from the event; details are localised texts with their
// placeholders replaced, wrapped in a CDATA section.
#pragma once

#include "engine/reportlog/log_info.h"
#include "idl/hvfw_events.h"

#include <oaidl.h>
#include <windows.h>

class CSHvLogInfoIDS : public CSHvLogInfo {
 public:
  explicit CSHvLogInfoIDS(const HVFW_EVENT_BLOCKED& intrusion);
};

class CSHvLogInfoOutbound : public CSHvLogInfo {
 public:
  explicit CSHvLogInfoOutbound(const HVFW_BLOCKED_APPLICATION& application);
};

class CSHvLogInfoHips : public CSHvLogInfo {
 public:
  // `parameters`: a VARIANT holding an array of VARIANTs - signature, process path and
  // the report-to-log flag (1 when missing). Anything else, or fewer than two elements,
  // builds no record (IsComplete() false, Status() E_INVALIDARG).
  explicit CSHvLogInfoHips(const VARIANT& parameters);

  LONG ReportToLog() const { return m_reportToLog; }
  HRESULT Status() const { return m_status; }

 private:
  LONG m_reportToLog = 1;
  HRESULT m_status = S_OK;
};
