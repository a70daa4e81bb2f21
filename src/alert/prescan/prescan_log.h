// The name under which the pre-scan logs.
#pragma once

namespace prescan {

inline constexpr char16_t kLogUnit[] = u"AutoPreScan";

}  // namespace prescan
