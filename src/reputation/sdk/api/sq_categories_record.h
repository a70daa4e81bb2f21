// The category set's record and the operations the SDK uses inside.
#pragma once

#include <cstdint>
#include <memory>

#include "reputation/sdk/api/sq_categories.h"

namespace sqsdk {
inline constexpr std::uint32_t kCategoriesMagic = 0x5A524354;  // "ZRCT"
inline constexpr std::int32_t kCategoriesGrowth = 8;
}  // namespace sqsdk

// Invariant: 0 <= count <= capacity; items[0 .. count-1] strictly ascending.
struct sq_categories {
  std::uint32_t magic = sqsdk::kCategoriesMagic;
  std::unique_ptr<std::uint32_t[]> items;
  std::int32_t count = 0;
  std::int32_t capacity = 0;
};

extern "C" {
// 1 when the category is in the set afterwards (added, or there already); 0 when the set had
// to grow and could not. The handle (may be null) serves only for traces.
int sq_categories_add_category(sq_handle* handle, sq_categories* categories, uint32_t category) noexcept;
// 1 when the category is in the set.
int sq_categories_category_is_member(sq_handle* handle, const sq_categories* categories, uint32_t category) noexcept;
}
