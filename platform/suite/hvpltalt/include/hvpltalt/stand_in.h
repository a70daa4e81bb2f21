// What the stand-in platform alert library "hvpltalt.dll" (hvpltalt_stand_in.cpp) lets a
// test see and steer. "HvInitQARNAlert" answers the machine record's
// "hvpltalt.init_result" (0 when not set); every "HvCloseQARNAlert" is noted in the
// machine's system log (source "hvpltalt", "HvCloseQARNAlert <id>") and kept for the
// process, read through the library's own export "HvPltAltStandInClosed". A variant built
// with HVPLTALT_WITHOUT_CLOSE lacks the required close export, one with
// HVPLTALT_WITHOUT_TOAST the optional "HvShowMetroToast".
#pragma once

#include <windows.h>

#include <vector>

namespace hvpltalt_stand_in {

// Writes the alert ids closed so far, in order, into `ids` (as many as `capacity` holds)
// and answers how many there were.
using ClosedFn = DWORD (*)(DWORD* ids, DWORD capacity);
inline constexpr char kClosedExport[] = "HvPltAltStandInClosed";

// The closes that the library's copy loaded in this process recorded.
inline std::vector<DWORD> ClosedAlerts(HMODULE library) {
  const auto closed = reinterpret_cast<ClosedFn>(GetProcAddress(library, kClosedExport));
  if (closed == nullptr) return {};
  std::vector<DWORD> ids(closed(nullptr, 0));
  ids.resize(closed(ids.data(), static_cast<DWORD>(ids.size())));
  return ids;
}

}  // namespace hvpltalt_stand_in
