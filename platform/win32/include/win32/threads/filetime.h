// FILETIME: 100 ns ticks since 1601-01-01 UTC, split in two 32-bit halves.
#pragma once

#include <win32/base/types.h>

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;
