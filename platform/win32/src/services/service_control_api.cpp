// Starting services and sending them controls.
#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include "services/service_api.h"
#include "services/service_control_channel.h"
#include "services/service_control_rules.h"
#include "services/service_process.h"

#include <unistd.h>

#include <optional>

using namespace plat::svc;

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
  const auto config = ServiceOf(service, SERVICE_START);
  if (!config) return FALSE;
  // Every argument is checked before the start, so one null entry rejects the whole call.
  if (argc != 0 && argv == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  std::vector<std::u16string> args;
  for (DWORD i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
    args.emplace_back(argv[i]);
  }
  const DWORD error = StartByName(config->name, args);
  return error == ERROR_SUCCESS ? TRUE : plat::FailWith(error);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  // The handle is checked before the control, so a bad handle takes precedence over an unknown
  // control.
  if (!LookupService(service)) return FALSE;
  const auto rule = RuleOf(control);
  if (!rule) return plat::FailWith(ERROR_INVALID_PARAMETER);
  // The control's rule names the access right the handle must hold.
  const auto config = ServiceOf(service, rule->right);
  if (!config) return FALSE;
  if (status == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const RuntimeTable table = ReadRuntime();
  *status = PlainStatus(StatusOf(table, *config));
  DWORD error = Refusal(*status, *rule);
  if (error != ERROR_SUCCESS) return plat::FailWith(error);
  const auto record = table.find(config->name);
  const plat::ProcessMark process = record != table.end() ? record->second.process : plat::ProcessMark{};
  // With no recorded process, or when this process runs the service, the control is delivered
  // here; otherwise it goes over the channel.
  error = process.id == 0 || process.id == static_cast<DWORD>(getpid()) ? DeliverControl(config->name, control)
                                                                        : SendControl(process, config->name, control);
  if (error == ERROR_CALL_NOT_IMPLEMENTED) error = ERROR_INVALID_SERVICE_CONTROL;
  *status = PlainStatus(StatusOf(ReadRuntime(), *config));
  return error == ERROR_SUCCESS ? TRUE : plat::FailWith(error);
}
