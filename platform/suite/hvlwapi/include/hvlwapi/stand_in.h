// What the stand-in "HvLWAPI.DLL" (hvlwapi_stand_in.cpp) lets a test see: the export
// "HvLwApiStandInRecord" (Record* out) copies the calls made in this process so far (the
// test looks it up in its own load of the library). The providers registered on the
// machine root, from any process, are in the suite's provider store
// (hvlwapi/provider_store.h).
//
// The machine record's "hvlwapi_register_result" (a number, 0 when unset) makes
// RegisterProtectionProvider refuse with that HRESULT and store nothing.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace hvlwapi_stand_in {

struct Record {
  std::vector<std::u16string> registered;  // providers registered
  std::vector<std::u16string> unregistered;
  std::vector<std::u16string> notices;                            // NotifyProtectionStatusChange
  std::vector<std::pair<std::u16string, std::u16string>> statistics;  // (group, name)
};

using RecordFn = void (*)(Record* out);
inline constexpr char kRecordExport[] = "HvLwApiStandInRecord";

}  // namespace hvlwapi_stand_in
