/*
 * Routes report-log records, statistics and protection-status notices to the suite. One report-log
 * object is registered in the COM global interface table and shared through a cookie, so each
 * thread fetches its own usable pointer from the table. GetReportLog creates that object on first
 * need or when asked to recreate it. ReportLog writes with it and, on failure, retries once with a
 * fresh one. Inbound-blocked statistics are counted locally, while others go to the lightweight
 * API.
 */
#include "engine/suite/qarn_helper.h"

#include "messagebus/telemetry/ptx_message_bus_client.h"
#include "shared/logging/logging.h"
#include "shared/suite/suite_locale.h"

#include <atlbase.h>
#include <com/global_interface_table.h>
#include <comdef.h>
#include <win32/system/system_metrics.h>

#include <string>

namespace {

constexpr char16_t kQarnFile[] = u"QarnHelper";
constexpr LONG kSuiteProblemMask = 0x1FFFF;

// The kept report-log object's cookie (0: none); swapped atomically, as reports come from
// several threads at once.
std::atomic<DWORD> g_reportLogCookie{0};

// Returns null when the table cannot be created, so callers test the result.
ATL::CComPtr<IGlobalInterfaceTable> InterfaceTable() {
  ATL::CComPtr<IGlobalInterfaceTable> table;
  CoCreateInstance(__uuidof(StdGlobalInterfaceTable), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IGlobalInterfaceTable),
                   reinterpret_cast<void**>(&table));
  return table;
}

void Revoke(DWORD cookie) {
  if (cookie == 0) return;
  // Cookie 0 is the none value, so nothing is revoked for it.
  if (auto table = InterfaceTable()) table->RevokeInterfaceFromGlobal(cookie);
}

// One write of a record; false (logged) when the object or the call failed.
bool LogOnce(tagHVLOG_INFO* info, bool recreate, HRESULT& hr) {
  ATL::CComPtr<IHvReportLog> reportLog;
  hr = CQarnHelper::GetReportLog(&reportLog, recreate);
  if (FAILED(hr)) {
    ETW_LOG(4, kQarnFile, u"CQarnHelper::ReportLog", u"Failed to create Vesc logging object: 0x%x %s ", hr,
            std::u16string(_com_error(hr).ErrorMessage()));
    return false;
  }
  LONG suiteError = 0;
  hr = reportLog->Log(info, &suiteError);
  // A call returning S_OK still fails when suiteError has any bit within kSuiteProblemMask.
  if (hr != S_OK || (suiteError & kSuiteProblemMask) != 0) {
    ETW_LOG(4, kQarnFile, u"CQarnHelper::ReportLog",
            u"Vesc logging object returned error for logging: 0x%x (hverr: %d)", hr, suiteError);
    // A success code paired with a suite error becomes E_FAIL, so callers see a failure.
    if (SUCCEEDED(hr)) hr = E_FAIL;
    return false;
  }
  ETW_LOG(3, kQarnFile, u"CQarnHelper::ReportLog", u"IHvReportLog->Log succeeded");
  return true;
}

}  // namespace

std::atomic<LONG> CQarnHelper::s_inboundBlocked{0};

CHvLightWeightAPIWrapper& CQarnHelper::LightWeightApi() {
  static CHvLightWeightAPIWrapper wrapper;
  return wrapper;
}

HRESULT CQarnHelper::GetReportLog(IHvReportLog** reportLog, bool recreate) {
  if (reportLog == nullptr) return E_POINTER;
  *reportLog = nullptr;
  auto table = InterfaceTable();
  if (!table) return E_FAIL;
  // Recreate revokes the kept object first, exchanging the cookie to 0 so the lines below build a
  // new one.
  if (recreate) Revoke(g_reportLogCookie.exchange(0));
  DWORD cookie = g_reportLogCookie.load();
  if (cookie == 0) {
    ATL::CComPtr<IHvReportLog> created;
    HRESULT hr = CoCreateInstance(__uuidof(HvReportLog), nullptr, CLSCTX_ALL, __uuidof(IHvReportLog),
                                  reinterpret_cast<void**>(&created));
    DWORD registered = 0;
    if (SUCCEEDED(hr)) hr = table->RegisterInterfaceInGlobal(created, __uuidof(IHvReportLog), &registered);
    // If creation failed but another thread registered an object meanwhile, that object is used;
    // otherwise the error is returned.
    if (FAILED(hr)) {
      cookie = g_reportLogCookie.load();
      if (cookie == 0) return hr;
    } else if (g_reportLogCookie.compare_exchange_strong(cookie, registered)) {
      cookie = registered;
    } else {
      table->RevokeInterfaceFromGlobal(registered);  // another thread's object is kept
    }
  }
  // Each caller gets the shared object marshalled for its own apartment.
  return table->GetInterfaceFromGlobal(cookie, __uuidof(IHvReportLog), reinterpret_cast<void**>(reportLog));
}

void CQarnHelper::RevokeReportLog() { Revoke(g_reportLogCookie.exchange(0)); }

// Drops the cookie without revoking it, leaving the registration in the table; RevokeReportLog
// revokes it as well.
void CQarnHelper::ForgetReportLog() { g_reportLogCookie.store(0); }

HRESULT CQarnHelper::ReportLog(CSHvLogInfo& record) {
  HRESULT hr = E_OUTOFMEMORY;  // a record the allocator could not build is not written
  if (record.IsComplete()) {
    // The second attempt recreates the object, so a stale object is replaced once; hr ends as the
    // last attempt's result.
    for (int attempt = 1; attempt <= 2; ++attempt)
      if (LogOnce(record.Get(), attempt == 2, hr)) break;
  }
  // The statistic is reported even when the record is incomplete or the write failed.
  if (record.StatisticName() != nullptr) ReportStatData(record.StatisticName());
  return hr;
}

HRESULT CQarnHelper::ReportLog(const std::vector<CSHvLogInfo*>& records) {
  HRESULT hr = S_OK;
  bool incomplete = false;
  std::size_t next = 0;     // the first record not yet written
  std::size_t counted = 0;  // the records whose statistic was counted
  // A write failure breaks the inner loop at that record, and the second attempt resumes there
  // with a recreated object.
  for (int attempt = 1; attempt <= 2 && next < records.size(); ++attempt) {
    bool recreate = attempt == 2;
    for (; next < records.size(); ++next) {
      CSHvLogInfo& record = *records[next];
      // counted limits each statistic to one report, even when the second attempt passes the
      // failed record again.
      if (counted <= next) {
        if (record.StatisticName() != nullptr) ReportStatData(record.StatisticName());
        counted = next + 1;
      }
      if (!record.IsComplete()) {
        incomplete = true;
        continue;
      }
      if (!LogOnce(record.Get(), recreate, hr)) break;
      // Only the first write of an attempt recreates the object; the rest reuse it.
      recreate = false;
    }
  }
  // With records A, incomplete B and C, writing A and C succeeds yet returns E_OUTOFMEMORY. An
  // empty list returns S_OK.
  return SUCCEEDED(hr) && incomplete ? E_OUTOFMEMORY : hr;
}

HRESULT CQarnHelper::ReportProtectionStatusChanged() {
  // Nothing is notified while Windows is shutting down.
  if (GetSystemMetrics(SM_SHUTTINGDOWN) != 0) return S_OK;
  const HRESULT hr = LightWeightApi().NotifyProtectionStatusChange(u"PTX");
  if (FAILED(hr)) {
    ETW_LOG(4, kQarnFile, u"CQarnHelper::ReportProtectionStatusChanged",
            u"Failed to notify protection status changed: 0x%x [%s]", hr,
            std::u16string(_com_error(hr).ErrorMessage()));
  } else {
    ETW_LOG(3, kQarnFile, u"CQarnHelper::ReportProtectionStatusChanged",
            u"Notified protection status changed successfully.");
  }
  // Published whatever the notification's outcome; the return value reflects only the
  // notification.
  if (CPTXMessageBusClient::PublishProtectionStatusChange()) {
    ETW_LOG(3, kQarnFile, u"CQarnHelper::ReportProtectionStatusChanged",
            u"Message protection status changed successfully.");
  } else {
    ETW_LOG(4, kQarnFile, u"CQarnHelper::ReportProtectionStatusChanged",
            u"Failed to publish protection status changed");
  }
  return hr;
}

std::u16string CQarnHelper::GetProductName() {
  std::u16string name;
  ::GetProductName(name);
  return name;
}

HRESULT CQarnHelper::ReportStatData(LPCWSTR name) {
  if (name == nullptr) return E_INVALIDARG;
  // This statistic is only counted in s_inboundBlocked, read through InboundBlockedCount, and is
  // never sent.
  if (std::u16string_view(name) == u"TotalInboundConnectionBlocked") {
    ++s_inboundBlocked;
    return S_OK;
  }
  // VariantInit makes it VT_EMPTY, which is sent as the statistic's value.
  VARIANT empty;
  VariantInit(&empty);
  const HRESULT hr = LightWeightApi().ReportStatisticData(u"PTX\\Activity", name, empty, 0);
  if (SUCCEEDED(hr)) {
    ETW_LOG(3, kQarnFile, u"CQarnHelper::ReportStatData", u"ReportStatisticData succeeded for %s", name);
  } else {
    ETW_LOG(4, kQarnFile, u"CQarnHelper::ReportStatData", u"ReportStatisticData returned error: 0x%x (%s) for %s", hr,
            std::u16string(_com_error(hr).ErrorMessage()), name);
  }
  return hr;
}

LONG CQarnHelper::InboundBlockedCount() { return s_inboundBlocked.load(); }
