// The owner of one kernel handle (see win32/base/unique_owner.h): null and
// INVALID_HANDLE_VALUE hold nothing.
#pragma once

#include <win32/base/types.h>
#include <win32/base/unique_owner.h>

BOOL CloseHandle(HANDLE handle);  // as <windows.h> declares it

namespace plat {

struct KernelHandleTraits {
  using Value = HANDLE;
  static HANDLE Invalid() { return nullptr; }
  static bool Holds(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE handle) { return CloseHandle(handle) != FALSE; }
};

using UniqueHandle = UniqueOwner<KernelHandleTraits>;

}  // namespace plat
