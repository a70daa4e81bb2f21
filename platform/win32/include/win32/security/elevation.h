// Processes that run elevated. At home an installer runs elevated, whoever starts it; here
// a program says so at its start.
#pragma once

namespace plat {

// Marks the calling process as run elevated: process tokens opened from now on hold
// BUILTIN\Administrators enabled, whatever the machine record's "administrators" says.
void MarkElevatedProcess();

}  // namespace plat
