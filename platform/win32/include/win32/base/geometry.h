// Points and rectangles in screen or window coordinates.
#pragma once

#include <win32/base/types.h>

struct POINT {
  LONG x;
  LONG y;
};
using PPOINT = POINT*;
using LPPOINT = POINT*;
