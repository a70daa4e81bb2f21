// What every adapter operation shares: its source name, its two statuses and the test
// of a COM call's outcome.
#pragma once

#include <windows.h>

namespace Tavin::PtxIf {

inline constexpr char16_t kPtxIfSource[] = u"PtxIf";
inline constexpr DWORD kPtxIfSucceeded = 0;
inline constexpr DWORD kPtxIfFailed = 0x80000002;  // MODULE_STATUS_UNSUCCESSFUL

// Failed: an HRESULT other than S_OK (S_FALSE too), or a result code with any of its low
// 17 bits set.
inline bool CallFailed(HRESULT hr, LONG result) {
  return hr != S_OK || (static_cast<ULONG>(result) & 0x1FFFFu) != 0;
}

}  // namespace Tavin::PtxIf
