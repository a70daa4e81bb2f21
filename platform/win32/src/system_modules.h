// The system modules the platform itself provides (kernel32, ...).
#pragma once

namespace plat::detail {

// Registers them once per process; every module lookup by name calls it first.
void EnsurePlatformModules();

}  // namespace plat::detail
