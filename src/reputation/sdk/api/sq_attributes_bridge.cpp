// The result cache and the throttle read and write attributes objects through their
// record-level operations.
#include <cstring>

#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/rating/sq_sqcache.h"
#include "reputation/sdk/rating/sq_throttle.h"

namespace {

// Adapter with the reader signature the throttle calls. It treats the opaque responses pointer as
// an attributes object and reads the response field of the given type into value, with *size as
// the room.
int ReadResponseField(sq_handle* handle, const void* responses, std::uint32_t type, void* value,
                      std::uint32_t* size) {
  // The const is removed only because SQ_AttributesGetSQResponseField takes a non-const attributes
  // object.
  auto* attributes = const_cast<sq_attributes*>(static_cast<const sq_attributes*>(responses));
  return SQ_AttributesGetSQResponseField(handle, attributes, type, value, size);
}

}  // namespace

// Stores the cacheable subset of the attributes under key, together with the categories:
// reputation, its source, the code, the TTL, valueB, valueC and the result flags. The address
// results, texts and raw request are not cached. Returns 1 for an object that is not live,
// otherwise the cache's own result.
int sq_sqcache_add(sq_handle* handle, const unsigned char* key, const sq_attributes* attributes,
                   const sq_categories* categories) noexcept {
  if (!sq_attributes_valid(attributes)) return 1;
  sq_sqcache_result result;
  result.reputation = attributes->reputation;
  result.reputationSource = attributes->reputationSource;
  // The code is a fixed array of kCodeSize bytes, so it is copied whole, terminator included.
  std::memcpy(result.code, attributes->code, sizeof result.code);
  result.timeToLive = attributes->timeToLive;
  result.valueB = attributes->valueB;
  result.valueC = attributes->valueC;
  result.resultFlags = attributes->resultFlags;
  return sq_sqcache_add(handle, key, &result, categories);
}

// Restores the same seven fields from a cache record. out_stale and out_refresh_due pass straight
// through to the cache.
int sq_sqcache_get(sq_handle* handle, const unsigned char* key, sq_attributes* attributes, sq_categories* categories,
                   int* out_stale, int* out_refresh_due) noexcept {
  if (!sq_attributes_valid(attributes)) return 1;
  sq_sqcache_result result;
  // The attributes are written only when the cache reports 0, so a miss or an error returns 1 and
  // leaves every field untouched.
  if (sq_sqcache_get(handle, key, &result, categories, out_stale, out_refresh_due) != 0) return 1;
  attributes->reputation = result.reputation;
  attributes->reputationSource = result.reputationSource;
  std::memcpy(attributes->code, result.code, sizeof attributes->code);
  attributes->timeToLive = result.timeToLive;
  attributes->valueB = result.valueB;
  attributes->valueC = result.valueC;
  attributes->resultFlags = result.resultFlags;
  return 0;
}

// The throttle reads response fields through ReadResponseField, so it never depends on the
// attributes layout.
int sq_throttle_update(sq_handle* handle, sq_attributes* attributes) noexcept {
  return sq_throttle_update(handle, ReadResponseField, attributes);
}

int sq_throttle_get_value(sq_handle* handle, sq_attributes* attributes, std::uint16_t* value,
                          std::uint32_t type) noexcept {
  return sq_throttle_get_value(handle, ReadResponseField, attributes, value, type);
}
