// The guard around every callback handed to the outside bus library and every teardown
// step: no exception passes it.
#pragma once

#include <windows.h>

#include <utility>

namespace Tavin::internal {

inline constexpr DWORD kUnknownExceptionStatus = 0x8000000F;  // MODULE_STATUS_UNKNOWN_EXCEPTION

// `call`'s status; 0x8000000F when it throws anything.
template <class Call>
DWORD guardedCall(Call&& call) noexcept {
  try {
    return std::forward<Call>(call)();
  } catch (...) {
    return kUnknownExceptionStatus;
  }
}

}  // namespace Tavin::internal
