/*
 * Row ids come from a counter that only Clear resets, so an erased id is not reused until then.
 * Find answers the stored pointer without adding a reference.
 */
#include "uishim/facade/list_cache.h"

namespace uishim {

ULONG ListCache::Add(ULONG category, IHvConfig* item) {
  ++lastId_;
  items_[lastId_] = ListCacheEntry{category, item};
  return lastId_;
}

IHvConfig* ListCache::Find(ULONG id) const {
  const auto found = items_.find(id);
  return found == items_.end() ? nullptr : found->second.item.p;
}

void ListCache::Erase(ULONG id) { items_.erase(id); }

void ListCache::Clear() {
  lastId_ = 0;
  items_.clear();
  collection.Release();
}

}  // namespace uishim
