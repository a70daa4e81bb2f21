// The rules a control must pass before it reaches a service's handler, checked by the
// process that sends it and again by the process that answers it.
#pragma once

#include <winsvc.h>

#include <optional>

namespace plat::svc {

// What a control needs: the handle's right, and the accepted-controls bit the service
// must have reported (0: none).
struct ControlRule {
  DWORD right;
  DWORD accepted;
};

// Nothing for a control that callers may not send (the system's own ones).
std::optional<ControlRule> RuleOf(DWORD control);

// ERROR_SUCCESS when a service with `status` takes a control under `rule`; else
// ERROR_SERVICE_NOT_ACTIVE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL or
// ERROR_INVALID_SERVICE_CONTROL.
DWORD Refusal(const SERVICE_STATUS& status, const ControlRule& rule);

}  // namespace plat::svc
