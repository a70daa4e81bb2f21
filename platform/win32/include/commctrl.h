// The common controls library ("comctl32.dll"): its window classes are registered for
// the process by InitCommonControls. The desktop here draws no controls; the call is
// kept, so that a program (and its tests) can tell it was made.
#pragma once

#include <win32/base/types.h>

void InitCommonControls();

namespace plat {

// Whether this process has called InitCommonControls.
bool CommonControlsInitialized();

}  // namespace plat
