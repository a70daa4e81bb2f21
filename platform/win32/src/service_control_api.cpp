// Starting services and sending them controls.
#include <win32/lasterror.h>
#include <winerror.h>

#include "service_api.h"
#include "service_control_channel.h"
#include "service_process.h"

#include <unistd.h>

#include <optional>

using namespace plat::svc;

namespace {

// What a control needs: the handle's right, and the accepted-controls bit the service
// must have reported (0: none).
struct ControlRule {
  // The access right the SC_HANDLE must hold to send this control.
  DWORD right;
  // Bits that must all be set in the service's dwControlsAccepted; 0 lets any status pass.
  DWORD accepted;
};

// Nothing for a control that callers may not send (the system's own ones).
std::optional<ControlRule> RuleOf(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return ControlRule{SERVICE_STOP, SERVICE_ACCEPT_STOP};
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return ControlRule{SERVICE_PAUSE_CONTINUE, SERVICE_ACCEPT_PAUSE_CONTINUE};
    case SERVICE_CONTROL_INTERROGATE: return ControlRule{SERVICE_INTERROGATE, 0};
    // Parameter and binding changes need the pause-continue right, but each has its own accept
    // bit.
    case SERVICE_CONTROL_PARAMCHANGE: return ControlRule{SERVICE_PAUSE_CONTINUE, SERVICE_ACCEPT_PARAMCHANGE};
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE: return ControlRule{SERVICE_PAUSE_CONTINUE, SERVICE_ACCEPT_NETBINDCHANGE};
    default: break;
  }
  // Codes 128 to 255 are user-defined; accepted is 0, so a service in any state that Refusal lets
  // through receives them.
  if (control >= 128 && control <= 255) return ControlRule{SERVICE_USER_DEFINED_CONTROL, 0};
  return std::nullopt;
}

// Why a service in `status` cannot take the control, or ERROR_SUCCESS.
DWORD Refusal(const SERVICE_STATUS& status, const ControlRule& rule) {
  switch (status.dwCurrentState) {
    case SERVICE_STOPPED: return ERROR_SERVICE_NOT_ACTIVE;
    case SERVICE_START_PENDING:
    case SERVICE_STOP_PENDING: return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    default: break;
  }
  // Every accepted bit must be present; e.g. STOP sent to a service reporting only
  // SERVICE_ACCEPT_PAUSE_CONTINUE gives ERROR_INVALID_SERVICE_CONTROL.
  return (status.dwControlsAccepted & rule.accepted) != rule.accepted ? ERROR_INVALID_SERVICE_CONTROL : ERROR_SUCCESS;
}

}  // namespace

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
  const auto config = ServiceOf(service, SERVICE_START);
  if (!config) return FALSE;
  // A null argv is allowed only with zero arguments; every argument is copied before starting, so
  // a null entry fails with nothing started.
  if (argc != 0 && argv == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::u16string> args;
  for (DWORD i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    args.emplace_back(argv[i]);
  }
  const DWORD error = StartByName(config->name, args);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  // The handle is resolved before the control code is judged, so a bad handle fails first.
  if (!LookupService(service)) return FALSE;
  const auto rule = RuleOf(control);
  if (!rule) return Fail(ERROR_INVALID_PARAMETER);
  const auto config = ServiceOf(service, rule->right);
  if (!config) return FALSE;
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The status is copied out before the refusal check, so the caller gets it even when the control
  // is refused.
  const SERVICE_STATUS_PROCESS current = StatusOf(ReadRuntime(), *config);
  *status = PlainStatus(current);
  DWORD error = Refusal(*status, *rule);
  if (error != ERROR_SUCCESS) return Fail(error);
  // A process id of 0 or this process's own id means the handler is called here; otherwise the
  // control goes over the channel to the process that runs the service.
  error = current.dwProcessId == 0 || current.dwProcessId == static_cast<DWORD>(getpid())
              ? DeliverControl(config->name, control)
              : SendControl(current.dwProcessId, config->name, control);
  // A handler that does not implement the control is reported as a service that does not accept
  // it.
  if (error == ERROR_CALL_NOT_IMPLEMENTED) error = ERROR_INVALID_SERVICE_CONTROL;
  *status = PlainStatus(StatusOf(ReadRuntime(), *config));
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}
