// An intrusion-detection rule (an item of category 113): its id, fixed, and its value.
#pragma once

#include "ptxapi/templates/collection_item.h"
#include "shared/settings/ptx_ids.h"

class ATL_NO_VTABLE CHvFWIDSSetting : public CHvConfigCollectionItem<CIDS> {
 public:
  CHvFWIDSSetting() : CHvConfigCollectionItem<CIDS>(PTX_SETTINGS_DIRTY_IDS) {}

  BOOL Load(CIDS* rule) override;
  // Writes the value only.
  BOOL Save() override;

 protected:
  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;
  // The id is no property one can set: it answers as an unknown one.
  std::optional<LONG> WriteProperty(LONG id, const VARIANT& value) override;

 private:
  LONG id_ = 0;
  LONG value_ = 1;
};
