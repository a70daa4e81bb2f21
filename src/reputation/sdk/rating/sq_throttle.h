// The throttle: the cloud may ask for fewer queries by sending five 16-bit thresholds; a
// query is sent when a random draw (0 to 65,534) is not above the threshold of its kind.
// Thresholds fall back to "no limit" 24 hours after the last reset. One throttle per handle.
#pragma once

#include <cstdint>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_sdk.h"

namespace sqsdk {

inline constexpr std::uint16_t kThrottleNoLimit = 0xFFFF;
inline constexpr int kThrottleThresholds = 5;

// Where draws come from: the system's 32 bits when a trial draw succeeded at init, else the C
// library's 15 bits.
enum class ThrottleRandom { kBits15, kBits32 };

}  // namespace sqsdk

struct sq_throttle {
  drel::OwnedMutex lock;  // the thresholds and the reset time
  std::uint16_t thresholds[sqsdk::kThrottleThresholds] = {sqsdk::kThrottleNoLimit, sqsdk::kThrottleNoLimit,
                                                          sqsdk::kThrottleNoLimit, sqsdk::kThrottleNoLimit,
                                                          sqsdk::kThrottleNoLimit};
  Drel_TimeVal resetTime{};
  sqsdk::ThrottleRandom random = sqsdk::ThrottleRandom::kBits15;
};

// Query kinds (throttle types): 0 connection without direction (the smaller of t0 and t1),
// 1 inbound connection (t0), 2 outbound connection (t1), 3 (t2), 4 (t3), 5 URL (t4).

// Reads one response field of a rating as SQ_AttributesGetSQResponseField does: given room for
// *size bytes, 0 with the value and *size its length; 1 when the field is absent;
// SQ_BUFFER_TOO_SMALL (with *size the length) when it does not fit.
using sq_response_field_reader = int (*)(sq_handle* handle, const void* responses, std::uint32_t type, void* value,
                                         std::uint32_t* size);

// Chooses the random source and resets; 0, or 1 when the lock could not be made.
int sq_throttle_init(sq_handle* handle) noexcept;
// Every threshold to no limit and the reset time to now.
void sq_throttle_reset(sq_throttle* throttle) noexcept;
// Resets when the last reset is more than 24 hours ago, or in the future.
void sq_throttle_expire(sq_throttle* throttle) noexcept;
// 0 send, SQ_THROTTLED do not send, 1 for a type outside 0 to 5 or a failed draw.
int sq_throttle_check(sq_throttle* throttle, int type) noexcept;
// Takes the thresholds from response fields 51, 52, 53, 56 and 54 (t0 to t4); 0, or 1
// (nothing changed) when one cannot be read. An absent field means no limit.
int sq_throttle_update(sq_handle* handle, sq_response_field_reader read, const void* responses) noexcept;
// One threshold: a field of exactly two bytes (big-endian), or no limit when absent; 0, or 1.
int sq_throttle_get_value(sq_handle* handle, sq_response_field_reader read, const void* responses,
                          std::uint16_t* value, std::uint32_t type) noexcept;

// The same with the response fields kept in an attributes object.
int sq_throttle_update(sq_handle* handle, sq_attributes* attributes) noexcept;
int sq_throttle_get_value(sq_handle* handle, sq_attributes* attributes, std::uint16_t* value,
                          std::uint32_t type) noexcept;
