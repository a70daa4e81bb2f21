// An IP rule (an item of category 103) over one IP rule of the settings: its address
// range, gateway MAC, access level, expiration and reputation fields. Setting the access
// level of a rule bound to a gateway's MAC gives every other rule bound to the same MAC
// that level at once, in the settings; the rule itself takes it when applied.
#pragma once

#include "ptxapi/templates/collection_item.h"
#include "shared/settings/ptx_ip_rule.h"

#include <string>

class ATL_NO_VTABLE CHvFWIpRule : public CHvConfigCollectionItem<CPTXIPRule> {
 public:
  CHvFWIpRule() : CHvConfigCollectionItem<CPTXIPRule>(PTX_SETTINGS_DIRTY_IP) {}

  BOOL Load(CPTXIPRule* rule) override;
  // Writes the working copy into the rule, stamps it modified now (local time) and
  // rebuilds its binary fields from its texts.
  BOOL Save() override;

 protected:
  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;
  std::optional<LONG> WriteProperty(LONG id, const VARIANT& value) override;

 private:
  // The access level given to every other rule of the settings bound to this rule's MAC.
  void PropagateAccessLevel(const VARIANT& value);

  LONG enabled_ = 1;
  std::u16string from_;
  std::u16string to_;
  ULONGLONG expiration_ = kIpRuleNeverExpires;
  DATE dateModified_ = 0.0;
  std::u16string description_;
  LONG autoCreated_ = 0;
  std::u16string mac_;
  LONG accessLevel_ = NETWORK_TYPE_PUBLIC;
  LONG sqFlag_ = 0;
  LONGLONG sqDateAccess_ = 0;
  std::u16string appPath_;
  std::u16string domain_;
};
