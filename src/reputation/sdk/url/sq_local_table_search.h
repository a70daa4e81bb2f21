// The binary search shared by the custom-site and custom-keyword tables.
#pragma once

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/drel_key_compare.h"
#include "reputation/sdk/url/sq_local_lists.h"

namespace sqsdk {

template <class Entry>
const Entry* LocateLocalEntry(const sq_handle* handle, std::uint32_t area, const sq_local_table<Entry>& table,
                              const unsigned char* digest) {
  if (table.count <= 0 || table.entries == nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, area, "No entries in the active table, hash not found");
    return nullptr;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, area, "Searching for hash %p in the active table", static_cast<const void*>(digest));
  // The level is asked once, not at every step; the entries of the two halves are fetched
  // while the middle one is compared (a large table lies far outside the processor's caches).
  const bool tracing = TraceWanted(handle, SQ_LOG_INFO, area);
  const Entry* entries = table.entries.get();
  std::int32_t low = 0;
  std::int32_t high = table.count - 1;
  while (low <= high) {
    if (tracing) SQ_TRACE(handle, SQ_LOG_INFO, area, "Low index: %d, high index: %d", low, high);
    const std::int32_t mid = low + (high - low) / 2;
    __builtin_prefetch(&entries[low + (mid - 1 - low) / 2]);
    __builtin_prefetch(&entries[mid < high ? mid + 1 + (high - mid - 1) / 2 : mid]);
    const int c = drel::CompareKey<kLocalKeySize>(digest, entries[mid].key);
    if (c == 0) {
      SQ_TRACE(handle, SQ_LOG_INFO, area, "Found hash at index %d", mid);
      return &entries[mid];
    }
    if (c > 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, area, "Did not find hash in active table");
  return nullptr;
}

// Frees every entry's categories and the table itself.
template <class Entry>
void FreeLocalTable(sq_local_table<Entry>& table) {
  table.entries.reset();
  table.count = 0;
  table.capacity = 0;
}

}  // namespace sqsdk
