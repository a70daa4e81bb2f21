#include "ptxapi/traffic/global_traffic.h"

#include "ptxapi/service/ptx_svc_helper.h"
#include "ptxapi/templates/value_rules.h"
#include "shared/logging/logging.h"

namespace {

// The total each of the properties 3 to 13 shows (-1: a series).
constexpr int kTotalOfProperty[] = {1, 2, 0, -1, -1, 4, 5, 3, 6, 7, 8};
constexpr LONG kFirstProperty = 3;
constexpr LONG kChecksProperty = 6;
constexpr LONG kHoursProperty = 7;

}  // namespace

HRESULT CHvFWGlobalTraffic::FinalConstruct() {
  CTrafficStatData snapshot;
  CPTXSvcHelper::GetAllTrafficStat(snapshot);  // logs its failure; the snapshot stays empty
  for (std::size_t k = 0; k < totals_.size(); ++k) totals_[k] = CreateBucket(snapshot.totals[k]);
  checks_ = MakeTrafficList(snapshot.checks);
  hours_ = MakeTrafficList(snapshot.hours);
  return S_OK;
}

ATL::CComPtr<IHvConfig> CHvFWGlobalTraffic::CreateBucket(const CTrafficStatData::Sample& total) {
  ATL::CComPtr<ATL::CComObject<CHvFWTrafficBucket>> bucket;
  if (FAILED(CreateConfigObject(bucket))) {
    ETW_LOG(4, u"HvFwGlobalTraffic", u"CHvFWGlobalTraffic::CreateBucket", u"Insufficient memory");
    return nullptr;
  }
  bucket->SetCounters(total);
  return ATL::CComPtr<IHvConfig>(bucket);
}

std::optional<HRESULT> CHvFWGlobalTraffic::ReadProperty(LONG id, VARIANT* value) {
  const LONG index = id - kFirstProperty;
  if (index < 0 || index >= static_cast<LONG>(std::size(kTotalOfProperty))) return std::nullopt;
  const int total = kTotalOfProperty[index];
  IUnknown* const held = total >= 0 ? static_cast<IUnknown*>(totals_[static_cast<std::size_t>(total)].p)
                         : id == kChecksProperty ? static_cast<IUnknown*>(checks_.p)
                                                 : static_cast<IUnknown*>(hours_.p);
  return PutDispatch(value, held);
}
