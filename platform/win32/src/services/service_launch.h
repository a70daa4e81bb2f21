// Starting a service that this process does not host: a process of the machine root that
// hosts its program takes the start, or its program is started for it.
#pragma once

#include "services/service_database.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::svc {

// Runs the start here when this process hosts the service; else hands it to a live
// process of the root that hosts the service's program (over its service channel); else
// starts the program of the service's image path detached, with this process's
// environment, and returns once the service has left SERVICE_STOPPED (the program's
// plat::ServiceHost runs the start). ERROR_FILE_NOT_FOUND when the program cannot be
// run; ERROR_SERVICE_REQUEST_TIMEOUT when no program took the start within 30 s
// (platform time) or the program ended first, the program then ended.
DWORD RunAnywhere(const ServiceConfig& config, const std::vector<std::u16string>& args);

// In a program started for a start: runs the start with the host of `key` when that host
// runs the service (once per process).
void RunHandedStart(std::u16string_view key);

}  // namespace plat::svc
