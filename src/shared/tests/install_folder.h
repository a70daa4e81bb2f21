// The product's install folder on the tests' machines.
#pragma once

namespace ptxtest {

inline constexpr char16_t kInstallFolder[] = u"C:\\Program Files\\Halvex\\PTX";

}  // namespace ptxtest
