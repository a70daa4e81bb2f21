// Controls between processes: a process that runs services answers the controls other
// processes send them, over a Unix domain socket in the abstract namespace named after
// its process id.
#pragma once

#include <win32/types.h>

#include <string_view>

namespace plat::svc {

// Makes sure this process answers controls for the services it runs (once per process;
// a forked child listens anew): ERROR_SUCCESS, ERROR_ALREADY_EXISTS when another
// process holds the socket's name, else ERROR_SERVICE_NO_THREAD.
DWORD ListenForControls();

// The answer of the handler of a service that process `processId` runs, or
// ERROR_SERVICE_REQUEST_TIMEOUT when that process does not answer within 30 seconds
// (platform time), or when the socket of its name belongs to another process.
DWORD SendControl(DWORD processId, std::u16string_view name, DWORD control);

}  // namespace plat::svc
