// A program rule (an item of category 106) over one application rule of the settings: its
// program's path, MD5, permission, scope and reputation switch. Setting the permission
// drops the permission an outside product set for the program.
#pragma once

#include "ptxapi/templates/collection_item.h"
#include "shared/settings/ptx_app_rule.h"

#include <string>

class ATL_NO_VTABLE CHvFWApplicationRule : public CHvConfigCollectionItem<CPTXAppRule> {
 public:
  CHvFWApplicationRule() : CHvConfigCollectionItem<CPTXAppRule>(PTX_SETTINGS_DIRTY_APPLICATION) {}

  BOOL Load(CPTXAppRule* rule) override;
  // Writes the working copy into the rule; the permission only when it or the scope
  // changed since the last load or save. A rule without an MD5 gets its program's.
  BOOL Save() override;

 protected:
  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;
  std::optional<LONG> WriteProperty(LONG id, const VARIANT& value) override;

 private:
  std::u16string md5_;
  std::u16string path_;
  LONG permission_ = 0;
  LONG scope_ = 0;
  LONG enableSq_ = 1;
  LONG system_ = 0;
  LONG loadedPermission_ = 0;
  LONG loadedScope_ = 0;
  DWORD externalPermission_ = 0;  // low 16 bits the outside permission, high 16 its state
  std::u16string productName_;
  DWORD blockedProcessId_ = 0;
  bool modified_ = false;
};
