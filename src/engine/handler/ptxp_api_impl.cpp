/*
 * Handles the firewall events that only need recording, plus the service's start and stop. The two
 * blocked-inbound handlers log the first element of a batch. They then pass the whole array to
 * ReportInbound, which builds one inbound record per element and writes them all in one
 * CQarnHelper::ReportLog call. The intrusion and outbound handlers each send a CPTXServiceUTHelper
 * response first. They then write a single record and return the report's HRESULT. ReportHipsEvent
 * writes a host-intrusion record only when the record asks for it.
 */
#include "engine/handler/ptxp_api_impl.h"

#include "engine/handler/handler_log.h"

#include "engine/reportlog/log_records.h"
#include "shared/util/service_ut_helper.h"
#include "engine/suite/qarn_helper.h"
#include "shared/logging/logging.h"
#include "shared/net/net_address.h"
#include "shared/util/text_utils.h"

#include <win32/system/system_metrics.h>

#include <memory>
#include <string>
#include <new>
#include <vector>

namespace {

using ptx_handler::ErrorText;
using ptx_handler::kHandlerFile;
using ptx_handler::TextOrEmpty;

// Builds one record per element and writes them as one list; E_OUTOFMEMORY (nothing
// written) when the records cannot be made.
template <class Element>
HRESULT ReportInbound(ULONG count, const Element* elements) {
  // A std::bad_alloc while the records are built becomes E_OUTOFMEMORY before ReportLog is
  // reached. The report's own HRESULT is dropped, so S_OK means only that the list was handed
  // over.
  try {
    // The unique_ptrs own the records, and the raw-pointer list borrows from them. Both stay alive
    // until ReportLog has returned.
    std::vector<std::unique_ptr<CSHvLogInfo>> records;
    records.reserve(count);
    // Element must have a CSHvLogInfoInbound constructor. A count of 3 gives three records in
    // array order.
    for (ULONG i = 0; i < count; ++i) records.push_back(std::make_unique<CSHvLogInfoInbound>(elements[i]));
    std::vector<CSHvLogInfo*> list;
    list.reserve(records.size());
    for (const auto& record : records) list.push_back(record.get());
    CQarnHelper::ReportLog(list);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

HRESULT CPtxpAPIImpl::FinalConstruct() {
  CPTXServiceUTHelper::Initialize();
  return S_OK;
}

STDMETHODIMP CPtxpAPIImpl::OnBlockedIncomingEvent3(ULONG count, HVFW_EVENT_BLOCKED3* records) {
  // An empty batch or a null array is accepted quietly: nothing is logged or written.
  if (count == 0 || records == nullptr) return S_OK;
  // Only the first event is logged. The v3 record nests the base event inside blockevent2, so the
  // address and port come from the innermost struct.
  const HVFW_EVENT_BLOCKED& first = records[0].blockevent2.blockevent;
  ETW_LOG(1, kHandlerFile, u"CPtxpAPIImpl::OnBlockedIncomingEvent3",
          u"PtxEvt received blocked incoming event 3: %s [%d] of %s [%s]",
          FormatIpAddress(reinterpret_cast<const BYTE*>(&first.dwSourceIP), 2), static_cast<int>(first.dwSourcePort),
          TextOrEmpty(records[0].blockevent2.pwszPath), TextOrEmpty(records[0].pwszMD5));
  return ReportInbound(count, records);
}

STDMETHODIMP CPtxpAPIImpl::OnBlockedIncomingEventIPv6(ULONG count, HVFW_EVENT_BLOCKED_IPV6* records) {
  if (count == 0 || records == nullptr) return S_OK;
  ETW_LOG(1, kHandlerFile, u"CPtxpAPIImpl::OnBlockedIncomingEventIPv6",
          u"PtxEvt received blocked incoming event: %s [%d]", FormatIpAddress(records[0].dwSourceIP, 23),
          static_cast<int>(records[0].dwSourcePort));
  return ReportInbound(count, records);
}

STDMETHODIMP CPtxpAPIImpl::OnBlockedIntrusionEvent(HVFW_EVENT_BLOCKED* intrusion) {
  // A null event is refused with E_POINTER, unlike the batch handlers, which return S_OK.
  if (intrusion == nullptr) return E_POINTER;
  ETW_LOG(1, kHandlerFile, u"CPtxpAPIImpl::OnBlockedIntrusionEvent", u"PtxEvt received blocked intrusion event: %s [%d]",
          FormatIpAddress(reinterpret_cast<const BYTE*>(&intrusion->dwSourceIP), 2),
          static_cast<int>(intrusion->dwExCode));
  // The event is copied so the caller's struct is not changed by the port conversion below.
  HVFW_EVENT_BLOCKED record = *intrusion;
  // Only the low 16 bits of each port are converted. For example, 0x12345678 keeps 0x5678 before
  // NetToHostShort.
  record.dwSourcePort = NetToHostShort(static_cast<USHORT>(record.dwSourcePort & 0xFFFF));
  record.dwDestinationPort = NetToHostShort(static_cast<USHORT>(record.dwDestinationPort & 0xFFFF));
  // A VT_UI4 variant owns no resources, so it needs no VariantClear.
  VARIANT attack;
  VariantInit(&attack);
  attack.vt = VT_UI4;
  attack.ulVal = record.dwExCode;
  // The response goes out before the record is written, whatever the report then returns.
  CPTXServiceUTHelper::SendResponse(18, {&attack});
  CSHvLogInfoIDS info(record);
  const HRESULT hr = CQarnHelper::ReportLog(info);
  if (FAILED(hr)) {
    ETW_LOG(4, kHandlerFile, u"CPtxpAPIImpl::OnBlockedIntrusionEvent",
            u"PtxEvt failed to report blocked intrusion event: 0x%x [%s]", hr,
            ErrorText(hr));
  }
  return hr;
}

STDMETHODIMP CPtxpAPIImpl::OnBlockedOutgoingEvent(HVFW_BLOCKED_APPLICATION* application) {
  if (application == nullptr) return E_POINTER;
  ETW_LOG(3, kHandlerFile, u"CPtxpAPIImpl::OnBlockedOutgoingEvent", u"PtxEvt received blocked outgoing event: %s",
          TextOrEmpty(application->pwszPath));
  // CComVariant holds its own BSTR copy of the path. TextOrEmpty turns a null path into empty
  // text.
  ATL::CComVariant path(TextOrEmpty(application->pwszPath).c_str());
  CPTXServiceUTHelper::SendResponse(16, {&path});
  CSHvLogInfoOutbound info(*application);
  const HRESULT hr = CQarnHelper::ReportLog(info);
  if (FAILED(hr)) {
    ETW_LOG(4, kHandlerFile, u"CPtxpAPIImpl::OnBlockedOutgoingEvent",
            u"PtxEvt failed to report blocked outgoing event: 0x%x [%s]", hr,
            ErrorText(hr));
  }
  return hr;
}

STDMETHODIMP CPtxpAPIImpl::OnServiceStarted() {
  // Start only reports the status change; it has no report-log object to set up.
  CQarnHelper::ReportProtectionStatusChanged();
  return S_OK;
}

STDMETHODIMP CPtxpAPIImpl::OnServiceStopped() {
  // While Windows shuts down, the report-log object is only forgotten and no status change is
  // reported.
  if (GetSystemMetrics(SM_SHUTTINGDOWN) != 0) {
    CQarnHelper::ForgetReportLog();
    return S_OK;
  }
  CQarnHelper::ReportProtectionStatusChanged();
  // The status change is reported before the report-log object is revoked.
  CQarnHelper::RevokeReportLog();
  return S_OK;
}

HRESULT CPtxpAPIImpl::ReportHipsEvent(const VARIANT* parameters) {
  VARIANT empty;
  VariantInit(&empty);
  // A null parameters pointer becomes a VT_EMPTY variant, so the record is still built.
  CSHvLogInfoHips info(parameters != nullptr ? *parameters : empty);
  // A record that failed to build returns its own status, and nothing is written.
  if (info.Status() != S_OK) return info.Status();
  // A zero report-to-log flag ends with S_OK without writing.
  if (info.ReportToLog() == 0) return S_OK;
  const HRESULT hr = CQarnHelper::ReportLog(info);
  if (FAILED(hr)) {
    ETW_LOG(4, kHandlerFile, u"CPtxpAPIImpl::OnHipsEvent", u"PtxEvt failed to report hips event: 0x%x [%s]", hr,
            ErrorText(hr));
  }
  return hr;
}
