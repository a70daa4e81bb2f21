// The calling thread's last-error code.
#pragma once

#include <win32/types.h>

DWORD GetLastError();
void SetLastError(DWORD error);

namespace plat {

// Sets the calling thread's last-error code and returns FALSE: how a BOOL call fails.
inline BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace plat
