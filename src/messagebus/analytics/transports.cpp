/*
 * Hands records to the suite's telemetry collector through COM. Each open and send initializes COM
 * for its own duration and creates a new collector object, which is released when the call
 * returns.
 */
#include "messagebus/analytics/transports.h"

#include "shared/base/init_com.h"

#include <atlbase.h>
#include <telemetry/collector.h>

namespace Tavin::Analytics {
namespace {

bool IsZero(const CLSID& id) { return id == CLSID{}; }

ATL::CComPtr<ITelemetryCollector> CreateCollector(const CLSID& collector) {
  ATL::CComPtr<ITelemetryCollector> object;
  // On failure the pointer is released, so callers see null whatever CoCreateInstance left in it.
  if (FAILED(CoCreateInstance(collector, nullptr, CLSCTX_ALL, __uuidof(ITelemetryCollector),
                              reinterpret_cast<void**>(&object))))
    object.Release();
  return object;
}

}  // namespace

CLegacyTransport::CLegacyTransport(const CLSID& collector)
    : CBaseTransport(u"Legacy", 1),
      m_collector(IsZero(collector) ? __uuidof(TelemetryCollector) : collector),
      m_formatter(std::make_unique<CJSONFormatter>()) {}

bool CLegacyTransport::open() {
  CInitCom com;
  // Only probes: the object is released as soon as the comparison ends.
  return CreateCollector(m_collector) != nullptr;
}

bool CLegacyTransport::send(const internal::CTracker::_Impl& record) {
  if (!m_formatter) return false;
  CInitCom com;
  auto collector = CreateCollector(m_collector);
  // The collector is created before formatting, so an empty record still creates one before false
  // is returned.
  if (collector == nullptr) return false;
  std::u16string json;
  if (!m_formatter->format(record, json)) return false;
  ATL::CComBSTR empty(u"");
  // The length is given explicitly, so the BSTR holds exactly json's characters.
  ATL::CComBSTR text(static_cast<int>(json.size()), json.c_str());
  ATL::CComBSTR none(u"");
  return SUCCEEDED(collector->Record(empty, text, none));
}

}  // namespace Tavin::Analytics
