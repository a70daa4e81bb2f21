// One port range of a system-service rule's port list: first port and last port (0 to
// 65535), kept in the list's entry as last << 16 | first. Port items never save the
// settings themselves: their rule does.
#pragma once

#include "ptxapi/templates/collection_item.h"

class ATL_NO_VTABLE CHvFWSystemServicePort : public CHvConfigCollectionItem<DWORD> {
 public:
  static constexpr bool kSavesWhenAdded = false;

  CHvFWSystemServicePort() : CHvConfigCollectionItem<DWORD>(PTX_SETTINGS_DIRTY_SERVICEPORTS) { SetMaySave(0); }

  BOOL Load(DWORD* entry) override;
  BOOL Save() override;

 protected:
  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;
  std::optional<LONG> WriteProperty(LONG id, const VARIANT& value) override;

 private:
  LONG first_ = 0;
  LONG last_ = 0;
};
