// The attributes object's record, with the start values of a new object.
#pragma once

#include <cstdint>
#include <memory>

#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/rating/sq_query_fields.h"

namespace sqsdk {

inline constexpr std::uint32_t kAttributesMagic = 0x5A524154;
inline constexpr std::size_t kCodeSize = 3;  // two characters and a terminator

// A terminated text and the size of the buffer last allocated for it.
struct OwnedText {
  std::unique_ptr<char[]> text;
  std::uint32_t size = 0;
};

}  // namespace sqsdk

struct sq_attributes {
  std::uint32_t magic = sqsdk::kAttributesMagic;
  std::int32_t reputation = SQ_REPUTATION_UNKNOWN;
  std::uint8_t reputationSource = 0;
  sqsdk::OwnedText repFrom;
  sqsdk::OwnedText catBy;
  std::uint32_t valueA = 0;
  char code[sqsdk::kCodeSize] = {};
  std::int32_t reputation2 = SQ_REPUTATION_UNKNOWN;
  std::uint32_t timeToLive2 = 0;
  char code2[sqsdk::kCodeSize] = {};
  std::int32_t reputation1 = SQ_REPUTATION_UNKNOWN;
  std::uint32_t timeToLive = 0;  // of address 1, or of the single rated object
  char code1[sqsdk::kCodeSize] = {};
  std::uint32_t valueB = 0;
  std::uint32_t valueC = 0;
  std::unique_ptr<unsigned char[]> rawRequest;
  std::uint32_t rawRequestLength = 0;
  std::uint32_t resultFlags = 0;
  std::uint8_t resultD = 0;
  std::uint8_t resultE = 0;
  std::uint8_t resultF = 0;
  sqsdk::FieldList fields;  // created on the first addition
};

// A live attributes object.
inline bool sq_attributes_valid(const sq_attributes* attributes) {
  return attributes != nullptr && attributes->magic == sqsdk::kAttributesMagic;
}

// Appends a field (a query field of the client, or a response field a rating keeps); the
// handle may be null (then nothing is traced). 0, 1 when the list cannot be made or the
// entry cannot be appended, SQ_NOMEM.
int sq_attributes_add_sq_query_field(sq_handle* handle, sq_attributes* attributes, std::uint32_t type,
                                     const void* value, std::uint32_t length) noexcept;
// Non-zero when the rating should skip embedded URLs (result flag 0x40); 1 also for a bad
// handle or object.
int sq_attributes_check_skip_embedded(sq_handle* handle, sq_attributes* attributes) noexcept;
