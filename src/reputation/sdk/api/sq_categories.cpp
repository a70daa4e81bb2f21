/*
 * Keeps category sets as arrays of unique 32-bit values in ascending order, grown in steps of
 * kCategoriesGrowth. An insertion finds its slot with a linear scan, grows the array when it is
 * full by allocating a larger one and copying, then shifts the tail up one slot. The public SQ_
 * calls check the handle, trace entry, check the set's magic, do their work and trace the result
 * through Exit. The internal sq_categories_ functions skip those checks and exist for other SDK
 * code. Destroy zeroes the magic and the counts before the record is freed.
 */
#include <algorithm>
#include <cstdint>
#include <memory>

#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Allocation failure becomes nullptr for the noexcept callers. The items are left uninitialized,
// so only the first count entries may ever be read.
std::unique_ptr<std::uint32_t[]> NewItems(std::int32_t count) noexcept {
  try {
    return std::make_unique_for_overwrite<std::uint32_t[]>(static_cast<std::size_t>(count));
  } catch (...) {
    return nullptr;
  }
}

bool ValidCategories(const sq_categories* categories) {
  return categories != nullptr && categories->magic == kCategoriesMagic;
}

// The index of the first item not below the category.
std::int32_t LowerBound(const sq_categories& set, std::uint32_t category) {
  // A linear scan, O(count). With items {3,7,9}, category 8 gives 2, category 7 gives 1 and
  // category 10 gives 3, which equals count.
  std::int32_t i = 0;
  while (i < set.count && set.items[i] < category) ++i;
  return i;
}

// Capacity grows by a fixed step (8, 16, 24, …) rather than doubling. On failure the old array and
// capacity are kept, so the set is unchanged.
bool Grow(sq_handle* handle, sq_categories& set) {
  const std::int32_t capacity = set.capacity + kCategoriesGrowth;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaCategories, "Reallocating space for %d categories (from %d)", capacity,
           set.capacity);
  auto items = NewItems(capacity);
  if (!items) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaCategories, "Unable to reallocate %d bytes for new categories",
             capacity * static_cast<int>(sizeof(std::uint32_t)));
    return false;
  }
  // Only the count live entries are copied; the rest of the new array stays uninitialized.
  std::copy(set.items.get(), set.items.get() + set.count, items.get());
  set.items = std::move(items);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaCategories, "Successfully reallocated space for %d categories (from %d)", capacity,
           set.capacity);
  // Capacity is updated after the success trace so that the message can still print the old value.
  set.capacity = capacity;
  return true;
}

// Traces the function's result and returns it unchanged, which lets callers write return
// Exit(...).
int Exit(sq_handle* handle, const char* function, int result) {
  if (TraceWanted(handle, SQ_LOG_FUNCTION, kAreaCategories))
    TraceFunction(handle, kAreaCategories, function, "EXIT", SQ_SOURCE_FILE, __LINE__, "Returning %d", result);
  return result;
}

// Traces the message at error level, then exits with SQ_ERROR.
int TraceCategoriesFailure(sq_handle* handle, const char* function, const char* message) {
  if (TraceWanted(handle, SQ_LOG_ERROR, kAreaCategories))
    TraceRecord(handle, SQ_LOG_ERROR, kAreaCategories, function, SQ_SOURCE_FILE, __LINE__, "%s", message);
  return Exit(handle, function, SQ_ERROR);
}

}  // namespace

extern "C" {

// Performs no handle or magic check, so callers must pass a live set. A duplicate returns 1 and
// leaves the set unchanged.
int sq_categories_add_category(sq_handle* handle, sq_categories* categories, uint32_t category) noexcept {
  sq_categories& set = *categories;
  const std::int32_t at = LowerBound(set, category);
  if (at < set.count && set.items[at] == category) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaCategories, "Category 0x%x is already set", category);
    return 1;
  }
  // A failed growth returns before any shifting, so the set stays intact.
  if (set.count == set.capacity && !Grow(handle, set)) return 0;
  // Moves [at, count) up one slot, starting from the end so the overlapping ranges do not clobber
  // each other. Inserting 5 into {3,7,9} gives at = 1, moves 9 and then 7 into slots 3 and 2, and
  // writes 5 into slot 1.
  std::copy_backward(set.items.get() + at, set.items.get() + set.count, set.items.get() + set.count + 1);
  set.items[at] = category;
  ++set.count;
  return 1;
}

// Uses the same scan as insertion. The handle is unused.
int sq_categories_category_is_member(sq_handle*, const sq_categories* categories, uint32_t category) noexcept {
  const std::int32_t at = LowerBound(*categories, category);
  return at < categories->count && categories->items[at] == category ? 1 : 0;
}

int SQ_CategoriesCreate(sq_handle* handle, sq_categories** out_categories) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaCategories, "args(%p, %p)", static_cast<void*>(handle),
                 static_cast<void*>(out_categories));
  if (out_categories == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaCategories, "Invalid (NULL) categories parameter");
    SQ_TRACE_EXIT(handle, kAreaCategories, "Returning SQ_ERROR");
    return SQ_ERROR;
  }
  // set owns the new record until release, so the early return when the items cannot be allocated
  // frees it.
  auto set = drel::MakeNoThrow<sq_categories>();
  if (!set) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaCategories, "Failed to allocate memory for categories object");
    return Exit(handle, __func__, SQ_NOMEM);
  }
  set->items = NewItems(kCategoriesGrowth);
  if (!set->items) {
    *out_categories = nullptr;
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaCategories, "Failed to allocate %d bytes for categories object cats",
             kCategoriesGrowth * static_cast<int>(sizeof(std::uint32_t)));
    return Exit(handle, __func__, SQ_NOMEM);
  }
  set->capacity = kCategoriesGrowth;
  *out_categories = set.release();
  return Exit(handle, __func__, SQ_OK);
}

int SQ_CategoriesDestroy(sq_handle* handle, sq_categories** categories) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaCategories, "args(%p, %p)", static_cast<void*>(handle), static_cast<void*>(categories));
  if (categories == nullptr) return TraceCategoriesFailure(handle, __func__, "NULL categories parameter");
  if (!ValidCategories(*categories)) return TraceCategoriesFailure(handle, __func__, "Invalid categories object");
  // Ownership moves into owned, which frees the record when the function returns, after Exit has
  // traced.
  std::unique_ptr<sq_categories> owned(*categories);
  *categories = nullptr;
  owned->magic = 0;
  owned->count = owned->capacity = 0;
  return Exit(handle, __func__, SQ_OK);
}

int SQ_CategoriesCopy(sq_handle* handle, const sq_categories* source, sq_categories* destination) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaCategories, "args(%p, %p, %p)", static_cast<void*>(handle),
                 static_cast<const void*>(source), static_cast<void*>(destination));
  if (!ValidCategories(source)) return TraceCategoriesFailure(handle, __func__, "Invalid source categories parameter");
  if (!ValidCategories(destination))
    return TraceCategoriesFailure(handle, __func__, "Invalid destination categories parameter");
  // Copying onto itself must return early, or emptying the destination below would also empty the
  // source.
  if (source == destination) return Exit(handle, __func__, SQ_OK);
  // From here the destination has no storage. If the allocation fails it stays that way, with
  // count and capacity 0.
  destination->items.reset();
  destination->count = destination->capacity = 0;
  // The source's capacity is copied as well as its count, so the destination matches its growth
  // state.
  auto items = NewItems(source->capacity);
  if (!items) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaCategories,
             "Failed to allocate %d bytes for destination categories object categories",
             source->capacity * static_cast<int>(sizeof(std::uint32_t)));
    return Exit(handle, __func__, SQ_NOMEM);
  }
  std::copy(source->items.get(), source->items.get() + source->count, items.get());
  destination->items = std::move(items);
  destination->count = source->count;
  destination->capacity = source->capacity;
  return Exit(handle, __func__, SQ_OK);
}

int SQ_CategoriesToArray(sq_handle* handle, const sq_categories* categories, uint32_t* array, int32_t* count) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaCategories, "args(%p, %p, %p, %p)", static_cast<void*>(handle),
                 static_cast<const void*>(categories), static_cast<void*>(array), static_cast<void*>(count));
  if (!ValidCategories(categories)) return TraceCategoriesFailure(handle, __func__, "Invalid categories parameter");
  if (array == nullptr) return TraceCategoriesFailure(handle, __func__, "Invalid cat_arry parameter");
  if (count == nullptr) return TraceCategoriesFailure(handle, __func__, "Invalid num_cats parameter");
  // *count carries the room in and the number out. With room 2 and 5 categories, *count becomes 5,
  // nothing is copied and the result is SQ_BUFFER_TOO_SMALL.
  if (*count < categories->count) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaCategories,
             "Space for only %d categories was supplied, but space for %d categories is needed", *count,
             categories->count);
    *count = categories->count;
    return Exit(handle, __func__, SQ_BUFFER_TOO_SMALL);
  }
  std::copy(categories->items.get(), categories->items.get() + categories->count, array);
  *count = categories->count;
  return Exit(handle, __func__, SQ_OK);
}

int SQ_CategoriesCategoryAdd(sq_handle* handle, sq_categories* categories, uint32_t category) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaCategories, "args(%p, %p, 0x%x)", static_cast<void*>(handle),
                 static_cast<void*>(categories), category);
  if (!ValidCategories(categories)) return TraceCategoriesFailure(handle, __func__, "Invalid categories parameter");
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaCategories, "Got category of: 0x%x", category);
  // The inner call returns 0 only when growth failed, so an existing category still yields SQ_OK.
  return Exit(handle, __func__, sq_categories_add_category(handle, categories, category) == 1 ? SQ_OK : SQ_NOMEM);
}

int SQ_CategoriesCategoryRemoveAll(sq_handle* handle, sq_categories* categories) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaCategories, "args(%p, %p)", static_cast<void*>(handle), static_cast<void*>(categories));
  if (!ValidCategories(categories)) return TraceCategoriesFailure(handle, __func__, "Invalid categories parameter");
  // Keeps items and capacity. Stale values beyond count are never read.
  categories->count = 0;
  return Exit(handle, __func__, SQ_OK);
}

}  // extern "C"
