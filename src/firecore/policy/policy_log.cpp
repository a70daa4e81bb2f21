/*
 * Both helpers only log and pass on; neither stops the caller, who decides from the returned
 * status or goes on sending the rule.
 */
#include "firecore/policy/policy_log.h"

#include "firecore/fire_core_log.h"
#include "firecore/fire_status.h"
#include "shared/logging/logging.h"

FWSTATUS CheckCoreCall(LPCWSTR function, std::u16string_view text, FWSTATUS status) {
  if (status != FWSTATUS_SUCCESS) {
    ETW_LOG(4, kFireCoreLogFile, function, u"%s failed: 0x%x [%s]", text, status, FireStatusName(status));
  }
  // Returned unchanged, so a core call can be wrapped inline and compared with FWSTATUS_SUCCESS.
  return status;
}

void DisableWithoutMatches(HvxFire::IRuleBuilder* rule, LPCWSTR function, std::u16string_view ruleName) {
  rule->SetEnabled(FALSE);
  ETW_LOG(4, kFireCoreLogFile, function, u"Rule %s is sent disabled: the core gave no match list for it", ruleName);
}
