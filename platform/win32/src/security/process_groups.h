// The groups the process's token holds, as the platform's process token lists them.
#pragma once

namespace plat::detail {

// Whether the token holds BUILTIN\Administrators enabled: the machine record's
// "administrators" is "enabled" (by default for a process of the host's root user).
bool AdministratorsEnabled();

}  // namespace plat::detail
