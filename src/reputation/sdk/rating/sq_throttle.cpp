/*
 * Keeps one handle's query throttle: init picks where draws come from, update copies five
 * thresholds out of a rating's response fields, and check compares a fresh draw with the threshold
 * of a query kind. Every check runs expire first, which puts all thresholds back to no limit once
 * the last reset is more than 24 hours old or lies ahead of the clock. The thresholds and the
 * reset time are only touched under the throttle's lock; the draw runs outside it.
 */
#include "reputation/sdk/rating/sq_throttle.h"

#include <algorithm>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/base/drel_random.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

constexpr std::int64_t kExpiry = 86400000000;  // 24 hours in microseconds
constexpr int kTypes = 6;
// The response fields of t0 to t4, in the order they are read.
constexpr std::uint32_t kThresholdFields[kThrottleThresholds] = {51, 52, 53, 56, 54};

// Type 0 has no threshold of its own and takes the stricter of t0 and t1: t0 = 40000 and t1 = 1000
// give 1000. Types 1 to 5 map to t0 to t4.
std::uint16_t Threshold(const sq_throttle& t, int type) {
  if (type == 0) return std::min(t.thresholds[0], t.thresholds[1]);
  return t.thresholds[type - 1];
}

// A draw from 0 to 65,534 (32-bit road) or 0 to 65,533 (15-bit road); false when it failed.
bool Draw(ThrottleRandom random, std::uint32_t& out) {
  drel::RandomSource& source = drel::GetRandomSource();
  // The 15-bit value is scaled by 65535/32768, so the top value 32767 yields 65533; the 32-bit
  // road scales by 65535/2^32 and tops out at 65534.
  if (random == ThrottleRandom::kBits15) {
    out = static_cast<std::uint32_t>((static_cast<std::uint64_t>(source.Bits15() & 0x7FFF) * 65535) >> 15);
    return true;
  }
  std::uint32_t bits = 0;
  if (!source.Bits32(bits)) return false;
  out = static_cast<std::uint32_t>((static_cast<std::uint64_t>(bits) * 65535) >> 32);
  return true;
}

}  // namespace

int sq_throttle_init(sq_handle* handle) noexcept {
  if (handle == nullptr) return 1;
  sq_throttle& throttle = handle->throttle;
  std::uint32_t trial = 0;
  // One trial draw fixes the source for the handle; after a failed trial every draw takes the
  // 15-bit road, which Draw never reports as failed.
  throttle.random = drel::GetRandomSource().Bits32(trial) ? ThrottleRandom::kBits32 : ThrottleRandom::kBits15;
  if (!throttle.lock.created()) return 1;
  sq_throttle_reset(&throttle);
  return 0;
}

void sq_throttle_reset(sq_throttle* throttle) noexcept {
  if (throttle == nullptr) return;
  Drel_TimeVal now{};
  Drel_GetTimeOfDay(&now, nullptr);
  drel::MutexGuard guard(throttle->lock);
  std::fill(std::begin(throttle->thresholds), std::end(throttle->thresholds), kThrottleNoLimit);
  throttle->resetTime = now;
}

void sq_throttle_expire(sq_throttle* throttle) noexcept {
  if (throttle == nullptr) return;
  Drel_TimeVal now{};
  Drel_GetTimeOfDay(&now, nullptr);
  std::int64_t sinceReset;
  {
    drel::MutexGuard guard(throttle->lock);
    // Only the read of the reset time is locked, because sq_throttle_reset takes the same lock
    // itself and so runs after this guard's scope has ended.
    sinceReset = Drel_TimeDiffMicros(now, throttle->resetTime);
  }
  if (sinceReset > kExpiry || sinceReset < 0) sq_throttle_reset(throttle);
}

int sq_throttle_check(sq_throttle* throttle, int type) noexcept {
  if (throttle == nullptr) return 1;
  sq_throttle_expire(throttle);
  const bool known = type >= 0 && type < kTypes;
  std::uint16_t threshold = kThrottleNoLimit;
  if (known) {
    drel::MutexGuard guard(throttle->lock);
    threshold = Threshold(*throttle, type);
  }
  // With no limit no draw is made: a known type sends (0), and an unknown type, which never read a
  // threshold, gives 1.
  if (threshold == kThrottleNoLimit) return known ? 0 : 1;
  std::uint32_t draw = 0;
  if (!Draw(throttle->random, draw)) return 1;
  // A draw above the threshold throttles: threshold 16384 sends draws 0 to 16384, about a quarter
  // of the queries, and threshold 0 sends only draw 0.
  return draw > threshold ? SQ_THROTTLED : 0;
}

int sq_throttle_get_value(sq_handle* handle, sq_response_field_reader read, const void* responses, std::uint16_t* value,
                          std::uint32_t type) noexcept {
  if (read == nullptr || value == nullptr) return 1;
  unsigned char bytes[2];
  std::uint32_t size = sizeof bytes;
  const int result = read(handle, responses, type, bytes, &size);
  // Only a field of exactly two bytes is a threshold, so bytes 0x40 0x00 give 16384; a result of 0
  // with any other size falls through to the error trace.
  if (result == 0 && size == sizeof bytes) {
    *value = drel::LoadBe16(bytes);
    return 0;
  }
  if (result == 1) {
    *value = kThrottleNoLimit;
    return 0;
  }
  SQ_TRACE(handle, SQ_LOG_ERROR, kAreaNetManager,
           "Error getting throttle value. SQ_AttributesGetSQResponseField returned %d", result);
  return 1;
}

int sq_throttle_update(sq_handle* handle, sq_response_field_reader read, const void* responses) noexcept {
  if (!ValidHandle(handle)) return 1;
  std::uint16_t values[kThrottleThresholds];
  // All five fields are read into a local array first, so one failed read returns 1 with the
  // stored thresholds untouched; only a complete set is copied in under the lock.
  for (int i = 0; i < kThrottleThresholds; ++i)
    if (sq_throttle_get_value(handle, read, responses, &values[i], kThresholdFields[i]) != 0) return 1;
  drel::MutexGuard guard(handle->throttle.lock);
  std::copy(std::begin(values), std::end(values), std::begin(handle->throttle.thresholds));
  return 0;
}
