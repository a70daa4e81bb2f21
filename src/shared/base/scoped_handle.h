// A kernel handle closed at the end of its owner's life (the platform's owner): null and
// INVALID_HANDLE_VALUE hold nothing.
#pragma once

#include <windows.h>
#include <win32/kernel/unique_handle.h>

namespace Fennrock {

using CScopedHandle = plat::UniqueHandle;

}  // namespace Fennrock
