// The platform's owners of a kernel handle and of a registry key, so that a failing test
// leaks nothing.
#pragma once

#include <windows.h>
#include <win32/kernel/unique_handle.h>
#include <win32/registry/unique_key.h>

namespace ptxtest {

using UniqueHandle = plat::UniqueHandle;
using UniqueKey = plat::UniqueKey;

}  // namespace ptxtest
