// CHvConfigCollectionItem: a configuration object that is an item of a collection, over
// one record of type T. An item made by its collection's CreateNew has no record until
// GetData makes one (parked in the settings copy until its collection adds it).
#pragma once

#include "ptxapi/templates/config.h"
#include "shared/logging/logging.h"

#include <memory>
#include <new>
#include <type_traits>

template <class T>
class ATL_NO_VTABLE CHvConfigCollectionItem : public CHvConfig<T> {
 public:
  // Whether the item may save the settings once its collection added its record.
  static constexpr bool kSavesWhenAdded = true;

  // The record; with `create`, a new one carrying the item's values when it has none.
  // Null without a record (and without `create`), or when none can be made.
  virtual T* GetData(BOOL create) {
    Fennrock::CSectionLock lock(this->m_lock.Get());
    if (this->m_data != nullptr || !create || this->m_settings == nullptr) return this->m_data;
    try {
      auto record = std::make_unique<T>();
      Fennrock::CSectionLock guard(ApiSettingsLock());
      this->m_data = this->m_settings->Park(std::move(record));
    } catch (const std::bad_alloc&) {
      constexpr const WCHAR* function = std::is_same_v<T, DWORD> ? u"CHvConfigCollectionItem<unsigned long>::GetData"
                                                                 : u"CHvConfigCollectionItem::GetData";
      ETW_LOG(4, u"HvConfigCollectionItem", function, u"Out of memory");
      return nullptr;
    }
    this->Save();
    return this->m_data;
  }

 protected:
  explicit CHvConfigCollectionItem(DWORD mask) : CHvConfig<T>(mask) {}
};
