// Terminal-services sessions. Every process of a machine root runs as one user; what the
// sessions stand for here is whether a process is a service's (session 0) or the
// interactive user's (session 1), and whether anyone is at the console.
#pragma once

#include <win32/base/types.h>

// The session of a process: for the calling process 0 when it hosts services
// (plat::MarkServiceProcess), else 1; the environment variable "PTX_SESSION" (a decimal
// number) overrides both. Any other process id fails with ERROR_INVALID_PARAMETER, as
// OpenProcess does for the processes it cannot open; a null `sessionId` with
// ERROR_INVALID_PARAMETER too.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);

// The session at the console: 1, or 0xFFFFFFFF while nobody is logged on there (the
// machine record's "console_user" set to an empty text).
DWORD WTSGetActiveConsoleSessionId();

namespace plat {

// Marks the calling process as a host of services: its session is 0 from now on.
void MarkServiceProcess();

}  // namespace plat
