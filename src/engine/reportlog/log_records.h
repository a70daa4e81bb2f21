// The four kinds of report-log record the firewall writes: a blocked inbound connection,
// an intrusion, a blocked program and a host intrusion. Each fills the fields, details
// and action ids of its kind from the event; details are localised texts with their
// placeholders replaced, wrapped in a CDATA section.
#pragma once

#include "engine/reportlog/log_info.h"
#include "idl/hvfw_events.h"

#include <oaidl.h>
#include <windows.h>

#include <string>

class CSHvLogInfoInbound : public CSHvLogInfo {
 public:
  // From a blocked IPv4 packet as raised (ports in network order); the program that
  // owns the port, when the record names one, from the application-name cache.
  explicit CSHvLogInfoInbound(const HVFW_EVENT_BLOCKED3& blocked);
  // From a blocked IPv6 packet as raised; no program.
  explicit CSHvLogInfoInbound(const HVFW_EVENT_BLOCKED_IPV6& blocked);

 private:
  struct Event {
    std::u16string address;
    DWORD flags;  // reason code | address roles << 16
    USHORT destinationPort;
    std::u16string programPath;
    std::u16string programName;
  };
  void Fill(const Event& event);
};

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
