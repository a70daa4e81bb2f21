// Network statistics: round-trip and TLS negotiation times and retries, reported to the cloud
// as field 68 of one request an hour.
#include <algorithm>
#include <cfloat>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_statistics.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Also compared against sq_netstats_elapsed_ms of the last report, so at most one statistics field
// is appended per hour.
constexpr std::uint32_t kReportInterval = 3600000;  // milliseconds
constexpr std::uint32_t kRequestLimit = 65536;      // a request stays below this length
constexpr std::uint32_t kGroupEnd = 4;              // the closing zero word of a group
// A group's big-endian 16-bit length word carries this flag in its top bit and the length in its
// low 15 bits, so a grown length above 0x7FFF is refused.
constexpr std::uint16_t kLengthFlag = 0x8000;
constexpr std::uint16_t kLengthMask = 0x7FFF;
constexpr std::uint16_t kField = 68;
constexpr int kNetStatsValues = 12;
constexpr std::size_t kTextSize = 512;

// On failure it traces and returns false. Callers then skip their update rather than use an unset
// time.
bool Now(sq_handle* handle, Drel_TimeVal& now) {
  if (Drel_GetTimeOfDay(&now, nullptr) == 0) return true;
  SQ_TRACE(handle, SQ_LOG_ERROR, kAreaNetManager, "Failed to get current timestamp");
  return false;
}

// Truncated toward zero to a signed 64-bit number, of which the low 32 bits are sent. A value
// outside that range (the start values of an empty set's minimum and maximum) is sent as 0:
// the range is checked before the conversion, which would be undefined for such a value.
std::uint32_t OnWire(double value) {
  if (!(value >= -0x1p63 && value < 0x1p63)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// Writes five words per sample set, in the order count, minimum, maximum, mean, variance.
// TraceReport reads them at the same positions, so both must change together.
void PutSamples(std::uint32_t*& out, const sq_samples& samples) {
  *out++ = samples.count;
  *out++ = OnWire(samples.min);
  *out++ = OnWire(samples.max);
  *out++ = OnWire(sq_netstats_samples_mean(&samples));
  *out++ = OnWire(sq_netstats_samples_variance(&samples));
}

// Writes field 68 over the closing word at `at` and a new closing word after it.
void WriteField(unsigned char* at, const std::uint32_t (&values)[kNetStatsValues]) {
  // The header holds the flagged field size less its own 4 bytes, then the field number. Twelve
  // big-endian values follow from at + 4, and a new zero closing word is written at at +
  // kNetStatsFieldSize.
  drel::StoreBe16(at, static_cast<std::uint16_t>(kLengthFlag | (kNetStatsFieldSize - 4)));
  drel::StoreBe16(at + 2, kField);
  for (int i = 0; i < kNetStatsValues; ++i) drel::StoreBe32(at + 4 + 4 * i, values[i]);
  drel::StoreBe32(at + kNetStatsFieldSize, 0);
}

// Returns before any formatting when info tracing is off for the area. v[0] is the elapsed time
// and v[1] the retries; v[2..6] hold round trip and v[7..11] TLS negotiation.
void TraceReport(sq_handle* handle, const std::uint32_t (&v)[kNetStatsValues]) {
  if (!TraceWanted(handle, SQ_LOG_INFO, kAreaNetManager)) return;
  char text[kTextSize];
  Drel_SNPrintf(text, sizeof text,
                "NetStats:\n-Last sent (ms)  : %u\n-Retry count     : %u\n"
                "-Round trip      [count=%u,  min=%u ms,  max=%u ms,  mean=%u ms,  variance=%u ms]\n"
                "-SSL negotiation [count=%u,  min=%u ms,  max=%u ms,  mean=%u ms,  variance=%u ms]\n",
                v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "%s", text);
}

}  // namespace

// Min starts at DBL_MAX and max at -DBL_MAX, so the first pushed sample replaces both. Until then
// OnWire sends them as 0.
void sq_netstats_samples_init(sq_samples* samples) noexcept {
  *samples = {};
  samples->min = DBL_MAX;
  samples->max = -DBL_MAX;
}

// Keeps a running mean and a sum of squared deviations without storing samples. Example: pushing
// 10 gives mean 10; pushing 20 gives 10 + (20 - 10) / 2 = 15, and varianceSum 0 + (20 - 15) * (20
// - 10) = 50.
void sq_netstats_samples_push(sq_samples* samples, double sample) noexcept {
  sq_samples& s = *samples;
  ++s.count;
  s.min = std::min(sample, s.min);
  s.max = std::max(sample, s.max);
  // The first sample seeds the mean and clears the sums, because the update below needs a previous
  // mean.
  if (s.count == 1) {
    s.mean = s.previousMean = sample;
    s.varianceSum = 0;
    return;
  }
  const double previous = s.previousMean;
  s.mean = previous + (sample - previous) / s.count;
  s.varianceSum = s.previousVarianceSum + (sample - s.mean) * (sample - previous);
  s.previousMean = s.mean;
  s.previousVarianceSum = s.varianceSum;
}

double sq_netstats_samples_mean(const sq_samples* samples) noexcept { return samples->count > 0 ? samples->mean : 0; }

double sq_netstats_samples_variance(const sq_samples* samples) noexcept {
  // Sample variance divides by count - 1, and fewer than two samples give 0 instead of a division
  // by zero. The sum 50 from two samples gives 50 / 1 = 50.
  return samples->count >= 2 ? samples->varianceSum / (samples->count - 1) : 0;
}

// Seconds and microseconds are subtracted separately as signed values, so a microsecond borrow
// works. From {5 s, 900000 us} to {7 s, 100000 us}: 2 * 1000 + (-800000) / 1000 = 1200 ms. Only
// the low 32 bits are returned.
std::uint32_t sq_netstats_elapsed_ms(Drel_TimeVal t1, Drel_TimeVal t2) noexcept {
  const std::int64_t seconds = static_cast<std::int64_t>(t2.seconds) - t1.seconds;
  const std::int64_t micros = static_cast<std::int64_t>(t2.microseconds) - t1.microseconds;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds * 1000 + micros / 1000));
}

// Starts a new report period at the current time, with retries and both sample sets cleared. If
// the time cannot be read, nothing changes.
void sq_netstats_reset(sq_handle* handle) noexcept {
  Drel_TimeVal now{};
  if (!ValidHandle(handle) || !Now(handle, now)) return;
  sq_netstats& stats = handle->netstats;
  stats = {};
  stats.lastReport = now;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "NetStats: updating 'last sent' time ");
  // Zeroing alone would leave min and max at 0; init restores their starting values.
  sq_netstats_samples_init(&stats.roundTrip);
  sq_netstats_samples_init(&stats.sslNegotiation);
}

void sq_netstats_push_roundtrip_sample(sq_handle* handle, Drel_TimeVal send_time) noexcept {
  Drel_TimeVal now{};
  if (!ValidHandle(handle) || !Now(handle, now)) return;
  // Whole milliseconds from the caller's send time to now, pushed as a double.
  const std::uint32_t ms = sq_netstats_elapsed_ms(send_time, now);
  sq_netstats_samples_push(&handle->netstats.roundTrip, ms);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "NetStats: round trip time sample added: %d ms", static_cast<int>(ms));
}

void sq_netstats_push_sslnegot_sample(sq_handle* handle, Drel_TimeVal start_time) noexcept {
  Drel_TimeVal now{};
  if (!ValidHandle(handle) || !Now(handle, now)) return;
  const std::uint32_t ms = sq_netstats_elapsed_ms(start_time, now);
  sq_netstats_samples_push(&handle->netstats.sslNegotiation, ms);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "NetStats: ssl negotiation time sample added: %d ms",
           static_cast<int>(ms));
}

void sq_netstats_increment_retry_count(sq_handle* handle) noexcept {
  if (!ValidHandle(handle)) return;
  ++handle->netstats.retries;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "NetStats: retry count incremented to: %d",
           static_cast<int>(handle->netstats.retries));
}

// Adds the statistics field to an outgoing request at most once per interval and grows *length.
// Every early return leaves the request and statistics untouched, so they keep accumulating for a
// later request.
void sq_netstats_append_data(sq_handle* handle, unsigned char* request, std::uint32_t* length) noexcept {
  if (!ValidHandle(handle) || request == nullptr || length == nullptr) return;
  const std::uint32_t n = *length;
  // A request of 8 bytes or fewer is refused, as is one that would reach kRequestLimit once the
  // field is added.
  if (n <= 8 || n >= kRequestLimit - kNetStatsFieldSize) return;
  Drel_TimeVal now{};
  if (!Now(handle, now)) return;
  sq_netstats& stats = handle->netstats;
  const std::uint32_t elapsed = sq_netstats_elapsed_ms(stats.lastReport, now);
  if (elapsed < kReportInterval) return;
  // The body group's header follows the header group; it must lie before the closing word,
  // and the grown length must still fit its 15 bits.
  const std::uint32_t body = 4 + (drel::LoadBe16(request) & kLengthMask);
  if (body + 4 > n - kGroupEnd) return;
  const std::uint32_t bodyLength = (drel::LoadBe16(request + body) & kLengthMask) + kNetStatsFieldSize;
  if (bodyLength > kLengthMask) return;

  std::uint32_t values[kNetStatsValues];
  std::uint32_t* out = values;
  *out++ = elapsed;
  *out++ = stats.retries;
  PutSamples(out, stats.roundTrip);
  PutSamples(out, stats.sslNegotiation);
  // The field overwrites the old closing word at n - 4, so the request grows by exactly
  // kNetStatsFieldSize. The body group's length is raised by the same amount to keep covering it.
  WriteField(request + n - kGroupEnd, values);
  drel::StoreBe16(request + body, static_cast<std::uint16_t>(kLengthFlag | bodyLength));
  *length = n + kNetStatsFieldSize;

  TraceReport(handle, values);
  // Runs only after a successful append, so the next report covers only the new period.
  sq_netstats_reset(handle);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaNetManager, "NetStats: adding stats to network request");
}
