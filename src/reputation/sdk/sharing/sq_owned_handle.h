// A kernel handle (event, pipe) owned by a scope or a record (the platform's owner).
#pragma once

#include <windows.h>
#include <win32/kernel/unique_handle.h>

namespace sharing {

using OwnedHandle = plat::UniqueHandle;

// A manual-reset event, signalled or not at first; not valid when it cannot be made.
inline OwnedHandle ManualResetEvent(bool signalled) {
  return OwnedHandle(CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

}  // namespace sharing
