/*
 * Maps a service control code to the right its handle needs and the accepted-controls bit the
 * service must report, then decides from a service's reported status whether it can take that
 * control now. Callers get a rule from RuleOf and pass it, with the current status, to Refusal.
 */
#include "services/service_control_rules.h"

#include <winerror.h>

namespace plat::svc {

std::optional<ControlRule> RuleOf(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return ControlRule{SERVICE_STOP, SERVICE_ACCEPT_STOP};
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return ControlRule{SERVICE_PAUSE_CONTINUE, SERVICE_ACCEPT_PAUSE_CONTINUE};
    // An accepted bit of 0 passes Refusal's mask test whatever the service reported, so
    // interrogation is refused only by the service's state.
    case SERVICE_CONTROL_INTERROGATE: return ControlRule{SERVICE_INTERROGATE, 0};
    // A parameter change needs the same handle right as pause and continue, but its own accepted
    // bit.
    case SERVICE_CONTROL_PARAMCHANGE: return ControlRule{SERVICE_PAUSE_CONTINUE, SERVICE_ACCEPT_PARAMCHANGE};
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE: return ControlRule{SERVICE_PAUSE_CONTINUE, SERVICE_ACCEPT_NETBINDCHANGE};
    default: break;
  }
  // Example: control 200 yields the user-defined right with no accepted bit. Controls 127 and 256,
  // and codes that no case names, give nothing.
  if (control >= 128 && control <= 255) return ControlRule{SERVICE_USER_DEFINED_CONTROL, 0};
  return std::nullopt;
}

DWORD Refusal(const SERVICE_STATUS& status, const ControlRule& rule) {
  // The state is checked before the accepted bits, so a stopped service answers
  // ERROR_SERVICE_NOT_ACTIVE even to interrogation.
  switch (status.dwCurrentState) {
    case SERVICE_STOPPED: return ERROR_SERVICE_NOT_ACTIVE;
    case SERVICE_START_PENDING:
    case SERVICE_STOP_PENDING: return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    default: break;
  }
  // Every bit of rule.accepted must be reported. Example: a service that accepts only stop, asked
  // to pause, gives (STOP & PAUSE_CONTINUE) = 0, which differs from PAUSE_CONTINUE, so
  // ERROR_INVALID_SERVICE_CONTROL.
  return (status.dwControlsAccepted & rule.accepted) != rule.accepted ? ERROR_INVALID_SERVICE_CONTROL : ERROR_SUCCESS;
}

}  // namespace plat::svc
