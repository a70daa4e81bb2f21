// The services this process runs for the host: each from its start until its service
// main has returned, with the state it last reported.
#pragma once

#include "service_store.h"

#include <windows.h>

#include <string_view>

namespace wexa {

// The state of a service that runs here; nothing when none of that name does.
std::optional<DWORD> RunningState(std::u16string_view name);

// Starts the service of `config` on a thread of its own and waits up to `milliseconds`
// for it to report running; the results of IServiceManager::StartService.
LONG StartRun(const ServiceConfig& config, DWORD milliseconds);

// Sends the stop control to a service that runs here and waits up to `milliseconds`
// for it to stop; the results of IServiceManager::StopService.
LONG StopRun(std::u16string_view name, DWORD milliseconds);

}  // namespace wexa
