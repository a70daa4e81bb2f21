// A handle's statistics: lookup counts and times for the product (under the statistics
// lock), and network statistics for the cloud, sent as field 68 in one request an hour
// (touched only on the network manager's thread, so without a lock).
#pragma once

#include <cstdint>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/api/sq_sdk.h"

namespace sqsdk {

inline constexpr int kHitCounters = 9;
inline constexpr int kLookupTimeRecords = 4;
// Lookup-time records.
inline constexpr int kLookupTimeFetched = 0;
inline constexpr int kLookupTimeUnrated = 1;
inline constexpr int kLookupTimeCached = 2;
// Field 68 takes 52 bytes.
inline constexpr std::uint32_t kNetStatsFieldSize = 52;

}  // namespace sqsdk

// Total elapsed seconds of the lookups counted.
struct sq_lookup_time {
  double total = 0;
  std::uint32_t count = 0;
};

// total / count, or 0 without lookups.
inline double sq_lookup_time_average(const sq_lookup_time& record) {
  return record.count == 0 ? 0 : record.total / record.count;
}

struct sq_statistics {
  drel::OwnedMutex lock;
  std::uint32_t hits[sqsdk::kHitCounters] = {};
  sq_lookup_time lookupTimes[sqsdk::kLookupTimeRecords] = {};
};

// Running mean and variance of samples in milliseconds (Welford).
struct sq_samples {
  std::uint32_t count = 0;
  double min = 0;
  double max = 0;
  double mean = 0;
  double previousMean = 0;
  double varianceSum = 0;
  double previousVarianceSum = 0;
};

struct sq_netstats {
  Drel_TimeVal lastReport{};
  sq_samples roundTrip;
  sq_samples sslNegotiation;
  std::uint32_t retries = 0;
};

// Lookup statistics; 0 for success, 1 for a bad handle or a null out pointer.
int sq_statistics_get_lookup_times(sq_handle* handle, sq_lookup_time* out_records) noexcept;
int sq_statistics_get_hit_stats(sq_handle* handle, std::uint32_t* out_counters) noexcept;
void sq_statistics_update_lookup_times(sq_handle* handle, int record, double seconds) noexcept;
void sq_statistics_add_lookup_time_fetched(sq_handle* handle, double seconds) noexcept;
void sq_statistics_add_lookup_time_unrated(sq_handle* handle, double seconds) noexcept;
void sq_statistics_add_lookup_time_cached(sq_handle* handle, double seconds) noexcept;
// Adds each of the nine increments to its counter.
void sq_statistics_increment_hit_stats(sq_handle* handle, const std::uint32_t* increments) noexcept;
// Counters 7 and 8, both set to 0 afterwards.
int sq_statistics_get_and_reset_url_cache_hits(sq_handle* handle, std::uint32_t* out_first,
                                               std::uint32_t* out_second) noexcept;

// Network statistics.
void sq_netstats_reset(sq_handle* handle) noexcept;
void sq_netstats_push_roundtrip_sample(sq_handle* handle, Drel_TimeVal send_time) noexcept;
void sq_netstats_push_sslnegot_sample(sq_handle* handle, Drel_TimeVal start_time) noexcept;
void sq_netstats_increment_retry_count(sq_handle* handle) noexcept;
// At most once an hour appends field 68 to the finished request of *length bytes (a header
// group and a body group) and grows its body group; the buffer has room for 52 more bytes.
void sq_netstats_append_data(sq_handle* handle, unsigned char* request, std::uint32_t* length) noexcept;

void sq_netstats_samples_init(sq_samples* samples) noexcept;
void sq_netstats_samples_push(sq_samples* samples, double sample) noexcept;
double sq_netstats_samples_mean(const sq_samples* samples) noexcept;
double sq_netstats_samples_variance(const sq_samples* samples) noexcept;
// Milliseconds from t1 to t2, truncated toward zero, as an unsigned 32-bit number.
std::uint32_t sq_netstats_elapsed_ms(Drel_TimeVal t1, Drel_TimeVal t2) noexcept;
