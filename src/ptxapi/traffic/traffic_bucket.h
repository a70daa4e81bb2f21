// One pair of traffic counters (a total, or one sample of a series) and the collection of
// a series' pairs.
#pragma once

#include "ptxapi/templates/config_collection.h"
#include "ptxapi/traffic/read_only_view.h"
#include "shared/net/traffic_stat_data.h"

#include <vector>

// Property 0 is the second counter, property 1 the first, each as a DECIMAL holding the
// whole 64-bit count.
class ATL_NO_VTABLE CHvFWTrafficBucket : public CHvFWReadOnlyView {
 public:
  void SetCounters(const CTrafficStatData::Sample& sample) { sample_ = sample; }

 protected:
  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;

 private:
  CTrafficStatData::Sample sample_;
};

// The pairs of one series in the series' order.
class ATL_NO_VTABLE CHvFWTrafficBucketCollection : public CHvFWConfigCollection<void, CHvFWTrafficBucket> {
 public:
  CHvFWTrafficBucketCollection() : CHvFWConfigCollection(0) {}

  // One bucket per pair of the series; FALSE, keeping the buckets made so far, when one
  // cannot be made.
  BOOL LoadTrafficList(const std::vector<CTrafficStatData::Sample>& series);
};

// A collection of a series' buckets, held as the interface it is handed out as; null
// when it cannot be made.
ATL::CComPtr<IHvFWConfigCollection> MakeTrafficList(const std::vector<CTrafficStatData::Sample>& series);
