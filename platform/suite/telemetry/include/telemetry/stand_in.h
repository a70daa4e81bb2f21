// What the stand-in collector "HvTelemetry.dll" (collector_stand_in.cpp) lets a test see:
// the export "TelemetryStandInRecords" (out) copies the JSON texts recorded so far under
// the current machine root, oldest first (the test looks it up in its own load of the
// library, which is the one COM loaded).
#pragma once

#include <string>
#include <vector>

namespace telemetry_stand_in {

using RecordsFn = void (*)(std::vector<std::u16string>* out);
inline constexpr char kRecordsExport[] = "TelemetryStandInRecords";

}  // namespace telemetry_stand_in
