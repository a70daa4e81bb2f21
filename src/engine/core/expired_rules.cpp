// The expiry test of the IP rules: any enabled rule, reputation rule or not, whose
// expiration (a UTC file time; never for kIpRuleNeverExpires) lies before now.
#include "engine/core/ptx_core.h"

#include "shared/logging/logging.h"
#include "shared/os/os_queries.h"

BOOL CPTXCore::HasExpiredRules() {
  BOOL expired = FALSE;
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    const ULONGLONG nowTime = GetSystemTimeAsFileTime64();
    for (const auto& rule : settings.ipRules) {
      if (rule->enabled != 0 && rule->expiration != kIpRuleNeverExpires && rule->expiration < nowTime) {
        ETW_LOG(3, u"PTXCore", u"CPTXCore::HasExpiredRules", u"Found expired IP rule: %s", rule->ToString().c_str());
        expired = TRUE;
        break;
      }
    }
  }
  if (!expired) ETW_LOG(1, u"PTXCore", u"CPTXCore::HasExpiredRules", u"No expired rule was found");
  return expired;
}

void CPTXCore::CheckExpiredRules() {
  if (HasExpiredRules()) MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP);
}
