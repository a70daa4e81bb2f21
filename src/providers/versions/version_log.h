// The log source of the product's version information and file version text.
#pragma once

#include "shared/logging/logging.h"

namespace providers {

inline constexpr WCHAR kVersionLog[] = u"PTXVersionHelper";

}  // namespace providers
