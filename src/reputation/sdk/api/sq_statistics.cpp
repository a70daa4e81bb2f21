/*
 * Reads and updates a handle's lookup statistics: nine hit counters and four lookup-time records.
 * Every access holds the statistics mutex, so a reader sees a consistent table. The getters copy a
 * whole table out through one template, the updaters add in place, and the URL-cache pair is read
 * and zeroed in one locked step. Results here are 0 or 1, not the SDK's result codes.
 */
#include "reputation/sdk/api/sq_statistics.h"

#include <algorithm>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

constexpr int kUrlCacheHitsFirst = 7;
constexpr int kUrlCacheHitsSecond = 8;

// Copies one table of the statistics out under their lock.
template <class T, std::size_t N>
int CopyOut(sq_handle* handle, T* out, T (sq_statistics::*table)[N]) {
  if (!ValidHandle(handle)) return 1;
  if (out == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaNetManager, "Invalid stats parameter");
    return 1;
  }
  drel::MutexGuard guard(handle->statistics.lock);
  std::copy(std::begin(handle->statistics.*table), std::end(handle->statistics.*table), out);
  return 0;
}

}  // namespace

int sq_statistics_get_lookup_times(sq_handle* handle, sq_lookup_time* out_records) noexcept {
  return CopyOut(handle, out_records, &sq_statistics::lookupTimes);
}

int sq_statistics_get_hit_stats(sq_handle* handle, std::uint32_t* out_counters) noexcept {
  return CopyOut(handle, out_counters, &sq_statistics::hits);
}

void sq_statistics_update_lookup_times(sq_handle* handle, int record, double seconds) noexcept {
  // A record outside 0..3 is dropped silently. The wrappers below use records 0, 1 and 2.
  if (!ValidHandle(handle) || record < 0 || record >= kLookupTimeRecords) return;
  drel::MutexGuard guard(handle->statistics.lock);
  sq_lookup_time& times = handle->statistics.lookupTimes[record];
  times.total += seconds;
  ++times.count;
}

void sq_statistics_add_lookup_time_fetched(sq_handle* handle, double seconds) noexcept {
  sq_statistics_update_lookup_times(handle, kLookupTimeFetched, seconds);
}

void sq_statistics_add_lookup_time_unrated(sq_handle* handle, double seconds) noexcept {
  sq_statistics_update_lookup_times(handle, kLookupTimeUnrated, seconds);
}

void sq_statistics_add_lookup_time_cached(sq_handle* handle, double seconds) noexcept {
  sq_statistics_update_lookup_times(handle, kLookupTimeCached, seconds);
}

void sq_statistics_increment_hit_stats(sq_handle* handle, const std::uint32_t* increments) noexcept {
  if (!ValidHandle(handle) || increments == nullptr) return;
  drel::MutexGuard guard(handle->statistics.lock);
  // `increments` must hold nine values. The counters are unsigned 32-bit, so a sum past
  // 4,294,967,295 wraps to a small number.
  for (int i = 0; i < kHitCounters; ++i) handle->statistics.hits[i] += increments[i];
}

int sq_statistics_get_and_reset_url_cache_hits(sq_handle* handle, std::uint32_t* out_first,
                                               std::uint32_t* out_second) noexcept {
  if (!ValidHandle(handle)) return 1;
  if (out_first == nullptr || out_second == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaNetManager, "Invalid  argument");
    return 1;
  }
  drel::MutexGuard guard(handle->statistics.lock);
  std::uint32_t* hits = handle->statistics.hits;
  *out_first = hits[kUrlCacheHitsFirst];
  *out_second = hits[kUrlCacheHitsSecond];
  // Reading and zeroing happen under one lock, so an increment that races with this call shows up
  // either in this result or in the next one.
  hits[kUrlCacheHitsFirst] = hits[kUrlCacheHitsSecond] = 0;
  return 0;
}
