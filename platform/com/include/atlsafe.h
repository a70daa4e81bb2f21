// CComSafeArray.
#pragma once

#include <atlbase.h>

#include <atl/safearray.h>
