// The walk of an enumeration that the network stand-ins hand out: records copied when the
// enumeration is made, each turned into a new object when it is fetched.
#pragma once

#include <com/stand_in_objects.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace plat::net {

template <typename Data>
class RecordCursor {
 public:
  RecordCursor() = default;
  RecordCursor(std::vector<Data> records, std::size_t next) : records_(std::move(records)), next_(next) {}

  // Up to `count` new `Item` objects (each made by its Init from one record) into `items`;
  // S_FALSE when fewer were left. A failure releases what was given.
  template <typename Item, typename ItemInterface>
  HRESULT Next(ULONG count, ItemInterface** items, ULONG* fetched) {
    if (items == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG given = 0;
    while (given < count && next_ < records_.size()) {
      const HRESULT hr = plat::com::NewObject<Item>(&items[given], records_[next_]);
      if (FAILED(hr)) {
        while (given > 0) items[--given]->Release();
        return hr;
      }
      ++given;
      ++next_;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) {
    const std::size_t left = records_.size() - next_;
    next_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() {
    next_ = 0;
    return S_OK;
  }
  // A new enumerator of class `Enumerator` at the same place.
  template <typename Enumerator, typename EnumInterface>
  HRESULT Clone(EnumInterface** copy) const {
    return plat::com::NewObject<Enumerator>(copy, records_, next_);
  }

 private:
  std::vector<Data> records_;
  std::size_t next_ = 0;
};

}  // namespace plat::net
