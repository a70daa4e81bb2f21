// The suite's report log as the product reaches it through COM: Log takes one record
// (tagHVLOG_INFO, a layout the suite fixes for 64-bit processes; the product defines it)
// and answers a suite result code beside its HRESULT (a problem when any of the low 17
// bits is set). The caller keeps its record and frees it after the call.
#pragma once

#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

struct tagHVLOG_INFO;

class HvReportLog;
DECLARE_CLASS_CLSID(HvReportLog, "DDC6C82A-BCD6-480F-BAE7-9F406F687A53")

struct IHvReportLog : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Log(tagHVLOG_INFO* record, LONG* result) = 0;
};
DECLARE_INTERFACE_IID(IHvReportLog, "02AD9350-79A1-4432-B8AB-0A67503BB5DB")
