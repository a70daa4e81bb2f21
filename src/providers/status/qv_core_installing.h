// Whether the platform core's installer ("hvxhidin.exe") runs on the machine.
#pragma once

#include <windows.h>

namespace providers {

// True when a process of that executable name (any case) can be opened and its image
// path read. Failures are logged; a failed snapshot answers false.
BOOL IsQvCoreInstalling();

}  // namespace providers
