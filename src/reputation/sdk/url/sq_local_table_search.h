// The binary search shared by the custom-site and custom-keyword tables.
#pragma once

#include <cstring>

#include "reputation/sdk/api/sq_trace.h"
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
  std::int32_t low = 0;
  std::int32_t high = table.count - 1;
  while (low <= high) {
    SQ_TRACE(handle, SQ_LOG_INFO, area, "Low index: %d, high index: %d", low, high);
    const std::int32_t mid = low + (high - low) / 2;
    const int c = std::memcmp(digest, table.entries[mid].key, kLocalKeySize);
    if (c == 0) {
      SQ_TRACE(handle, SQ_LOG_INFO, area, "Found hash at index %d", mid);
      return &table.entries[mid];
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
