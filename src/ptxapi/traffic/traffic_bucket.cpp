#include "ptxapi/traffic/traffic_bucket.h"

#include "shared/logging/logging.h"

namespace {

void PutCounter(VARIANT* out, ULONGLONG counter) {
  DECIMAL value{};
  value.Lo64 = counter;  // scale 0, sign 0, high 32 bits 0
  out->decVal = value;
  out->vt = VT_DECIMAL;  // after the DECIMAL, whose first field the type overlays
}

}  // namespace

std::optional<HRESULT> CHvFWTrafficBucket::ReadProperty(LONG id, VARIANT* value) {
  if (id != 0 && id != 1) return std::nullopt;
  PutCounter(value, id == 0 ? sample_.second : sample_.first);
  return S_OK;
}

BOOL CHvFWTrafficBucketCollection::LoadTrafficList(const std::vector<CTrafficStatData::Sample>& series) {
  Fennrock::CSectionLock lock(m_lock.Get());
  ClearMembers();
  for (const CTrafficStatData::Sample& sample : series) {
    ATL::CComPtr<ATL::CComObject<CHvFWTrafficBucket>> bucket;
    if (FAILED(CreateConfigObject(bucket))) {
      ETW_LOG(4, u"HvFwTrafficBucket", u"CHvFWTrafficBucketCollection::LoadTrafficList", u"Insufficient memory");
      return FALSE;
    }
    bucket->SetCounters(sample);
    AppendMember(bucket);
  }
  return TRUE;
}

ATL::CComPtr<IHvFWConfigCollection> MakeTrafficList(const std::vector<CTrafficStatData::Sample>& series) {
  ATL::CComPtr<ATL::CComObject<CHvFWTrafficBucketCollection>> collection;
  if (FAILED(CreateConfigObject(collection))) return nullptr;
  collection->LoadTrafficList(series);
  ATL::CComPtr<IHvFWConfigCollection> handed;
  if (FAILED(collection->QueryInterface(&handed))) return nullptr;
  return handed;
}
