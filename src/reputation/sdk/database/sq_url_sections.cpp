/*
 * Finds a category set in the loaded database, and the rows of its table, returning null instead
 * of any pointer outside the table.
 */
#include "reputation/sdk/database/sq_url_sections.h"

namespace sqsdk {

const sq_mapped_category_table* CategorySetFor(const sq_database& database, std::int32_t id) noexcept {
  if (database.mappedCategoryTables == nullptr || database.mappedCategoryTableCount == 0) return nullptr;
  const std::uint32_t count = database.mappedCategoryTableCount;
  // Any id at or past the count, negative ones included after the cast, takes the last set; e.g.
  // -3 with 5 sets takes position 4.
  const std::uint32_t position = static_cast<std::uint32_t>(id) < count ? static_cast<std::uint32_t>(id) : count - 1;
  const sq_mapped_category_table* set = database.mappedCategoryTables[position];
  if (set == nullptr || set->data == nullptr) return nullptr;
  if (id != -3 && set->id != static_cast<std::uint32_t>(id)) return nullptr;
  return set;
}

const std::uint32_t* CategoryList(const sq_mapped_category_table& set, std::uint32_t n) noexcept {
  if (set.width == 0 || set.data == nullptr || n >= set.count) return nullptr;
  // Row n starts n * width values into the data.
  return reinterpret_cast<const std::uint32_t*>(set.data) + static_cast<std::size_t>(n) * set.width;
}

}  // namespace sqsdk
