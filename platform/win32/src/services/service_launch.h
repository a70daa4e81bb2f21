// Starting a service that this process does not host: a process of the machine root that
// hosts its program takes the start, or its program is started for it.
#pragma once

#include "services/service_database.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::svc {

// Runs the start here when this process hosts the service; else hands it to a live
// process of the root that hosts the service's program (over its service channel; the
// hosts share one answer time of 30 s, platform time); else starts the program of the
// service's image path detached, with this process's environment, and returns once the
// program (or one it started) has taken the start, the service leaving SERVICE_STOPPED
// (the program's plat::ServiceHost runs the start). ERROR_FILE_NOT_FOUND when the program
// cannot be run; ERROR_SERVICE_REQUEST_TIMEOUT when the program did not take the start
// within 30 s (real time) or ended first; ERROR_SERVICE_ALREADY_RUNNING when another
// start took the service meanwhile. The program and what it started are ended but on
// success.
DWORD RunAnywhere(const ServiceConfig& config, const std::vector<std::u16string>& args);

// How long a started program has to take its start, from now on also for the starts
// under way (30 s; tests change it).
void SetHandedStartPatience(std::chrono::milliseconds patience);

// In a program started for a start: runs the start with the host of `key` when that host
// runs the service (once per process).
void RunHandedStart(std::u16string_view key);

}  // namespace plat::svc
