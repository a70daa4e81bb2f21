// The services this process runs: their hosts, their control handlers and the statuses
// they report.
#pragma once

#include "services/service_database.h"

#include <string>
#include <string_view>
#include <vector>

namespace plat::svc {

// Starts a stopped service, its stopped dependencies first, in this process:
// ERROR_SUCCESS, or the error StartServiceW gives.
DWORD StartByName(std::u16string_view name, const std::vector<std::u16string>& args);

// Whether this process has a host for the service.
bool HostedHere(const ServiceConfig& config);

// Whether a host of that key runs the service (see plat::ServiceHost).
bool HostsService(std::u16string_view key, const ServiceConfig& config);

// Runs a service through the host this process has for it. Without one:
// ERROR_FILE_NOT_FOUND when the service's program does not exist, else
// ERROR_SERVICE_NO_THREAD.
DWORD RunHosted(const ServiceConfig& config, const std::vector<std::u16string>& args);

// Hands a control to the handler of a service this process runs, on the calling thread,
// and returns the handler's answer; ERROR_SERVICE_REQUEST_TIMEOUT when no handler here
// serves it.
DWORD DeliverControl(std::u16string_view name, DWORD control);

// Blocks until none of the services named runs in this process any more.
void WaitUntilStopped(const std::vector<std::u16string>& names);

}  // namespace plat::svc
