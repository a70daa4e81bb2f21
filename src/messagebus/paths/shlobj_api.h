// The shell's known-folder query of the bus library: the core library's wrapper, so that
// tests can put one fake in the place of both.
#pragma once

#include "shared/os/shlobj_api.h"

namespace Tavin {

using ShlObjAPI = Fennrock::ShlObjAPI;

}  // namespace Tavin
