// CSHvProductInfo: the product-information records handed to the suite, an array of
// tagHVPRODUCT_INFO in task memory whose labels and values are task-memory copies.
#pragma once

#include <hvsdk/application_info.h>
#include <hvsdk/co_helper.h>

#include <string_view>

namespace providers {

class CSHvProductInfo : public CSHvParam<tagHVPRODUCT_INFO> {
 public:
  explicit CSHvProductInfo(std::size_t capacity) : CSHvParam(capacity) {}

  // Sets the record at `index` (ignored at or beyond the capacity). False when a copy
  // cannot be allocated.
  bool Set(std::size_t index, std::u16string_view label, std::u16string_view value) {
    tagHVPRODUCT_INFO* record = At(index);
    if (record == nullptr) return true;
    record->pwszName = OwnedCopy(label);
    record->pwszValue = OwnedCopy(value);
    return record->pwszName != nullptr && record->pwszValue != nullptr;
  }
};

}  // namespace providers
