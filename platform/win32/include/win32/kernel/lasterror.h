// The calling thread's last-error code.
#pragma once

#include <win32/base/types.h>

DWORD GetLastError();
void SetLastError(DWORD error);

namespace plat {

// Sets the calling thread's last-error code and answers the zero of `Answer`: FALSE, a null
// handle or 0, as most calls fail.
template <class Answer = BOOL>
Answer FailWith(DWORD error) {
  SetLastError(error);
  return Answer{};
}

}  // namespace plat
