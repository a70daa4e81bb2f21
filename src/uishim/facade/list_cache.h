// The facade's row ids of one settings list: each id stands for one item of the list's
// collection, as the list was last fetched through the facade. Ids count up from 1 until
// the list is rebuilt or emptied. Guarded by the list's lock in CFirewallSettings.
#pragma once

#include "idl/ptx_api.h"

#include <atlbase.h>

#include <unordered_map>

namespace uishim {

struct ListCacheEntry {
  ULONG category = 0;  // the configuration category the item belongs to
  ATL::CComPtr<IHvConfig> item;
};

class ListCache {
 public:
  // Stores the item under the next id and answers it.
  ULONG Add(ULONG category, IHvConfig* item);
  // The item of an id; null when the cache holds none.
  IHvConfig* Find(ULONG id) const;
  void Erase(ULONG id);
  // No ids (the count starts over), no items, no collection.
  void Clear();

  const std::unordered_map<ULONG, ListCacheEntry>& Items() const { return items_; }
  ULONG LastId() const { return lastId_; }

  ATL::CComPtr<IHvFWConfigCollection> collection;

 private:
  ULONG lastId_ = 0;
  std::unordered_map<ULONG, ListCacheEntry> items_;
};

// The five lists, in the order of their caches.
enum class ShimList { Programs, IPAddresses, SystemServices, IntrusionDetection, IPReputation };
inline constexpr int kShimListCount = 5;

}  // namespace uishim
