// What the stand-in surrogate "HvSurrogate.dll" (surrogate_stand_in.cpp) lets a test see,
// through exports the test looks up in its own load of the library (the one COM loaded).
// The stand-in's surrogate creates each object in the caller's own process (no elevated
// process stands behind it) and records every creation under the current machine root.
#pragma once

#include <windows.h>

#include <vector>

namespace surrogate_stand_in {

struct Counts {
  int helpers = 0;     // helper objects made
  int surrogates = 0;  // surrogates handed out by helpers
};

// "SurrogateStandInCounts": what was made under the current machine root.
using CountsFn = void (*)(Counts* out);
inline constexpr char kCountsExport[] = "SurrogateStandInCounts";
// "SurrogateStandInCreations": the class ids the surrogates were asked to create under the
// current machine root, oldest first.
using CreationsFn = void (*)(std::vector<CLSID>* out);
inline constexpr char kCreationsExport[] = "SurrogateStandInCreations";

}  // namespace surrogate_stand_in
