// The firewall's traffic as a whole (category 108): nine totals as buckets and the
// per-check and hourly series as bucket collections, taken from the service when the
// object is made (all zero and empty when the service cannot be reached).
#pragma once

#include "ptxapi/traffic/traffic_bucket.h"

#include <array>

class ATL_NO_VTABLE CHvFWGlobalTraffic : public CHvFWReadOnlyView {
 public:
  HRESULT FinalConstruct();

  // A bucket holding one total; null, logged, when it cannot be made.
  static ATL::CComPtr<IHvConfig> CreateBucket(const CTrafficStatData::Sample& total);

 protected:
  // Properties 3 to 13: the totals' buckets (3: total 1, 4: total 2, 5: total 0, 8 to 13:
  // totals 4, 5, 3, 6, 7, 8) and the series' collections (6 per check, 7 hourly). The
  // same object on every call; VT_DISPATCH null for one that could not be made.
  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;

 private:
  std::array<ATL::CComPtr<IHvConfig>, 9> totals_;
  ATL::CComPtr<IHvFWConfigCollection> checks_;
  ATL::CComPtr<IHvFWConfigCollection> hours_;
};
