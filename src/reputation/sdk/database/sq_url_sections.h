// Reading the loaded database's URL sections: values in host byte order at any alignment,
// section sizes, and the category sets with their lists checked against the set's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/database/sq_database.h"

namespace sqsdk {

// Entries of the URL index: one per 16-bit key prefix and one more.
inline constexpr std::size_t kUrlIndexEntries = 65537;

inline std::uint16_t ReadU16(const void* at) {
  std::uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline std::uint32_t ReadU32(const void* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline std::size_t SectionBytes(const sq_database_table& table) {
  return table.start != nullptr && table.end > table.start ? static_cast<std::size_t>(table.end - table.start) : 0;
}

// The set at position id when there is one, else the last set; null when there is none or
// its id is not the one asked for (-3 asks for any).
const sq_mapped_category_table* CategorySetFor(const sq_database& database, std::int32_t id) noexcept;
// The first value of list n of the set, or null when the list lies outside the set's table.
const std::uint32_t* CategoryList(const sq_mapped_category_table& set, std::uint32_t n) noexcept;

}  // namespace sqsdk

extern "C" {
// Empties the categories and copies list `list` of the set into them, up to its first 0 or
// 1; a list that starts with 1 sets *out_not_rated and copies nothing. 1, or 0 when the list
// lies outside the set.
int _copy_cats(sq_handle* handle, sq_categories* categories, const sq_mapped_category_table* set, std::uint32_t list,
               int* out_not_rated) noexcept;
}
