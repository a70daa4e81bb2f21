// The log source of the point-product classes.
#pragma once

#include "shared/logging/logging.h"

namespace providers {

inline constexpr WCHAR kProductLog[] = u"PtxpHvApplicationInfoImpl";

}  // namespace providers
