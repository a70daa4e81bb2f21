// What the stand-in protection-status library (protection_status_stand_in.cpp) lets a
// test see, through an export the test looks up in its own load of the library (the one
// COM loaded): every problem call, per machine root.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace protection_status_stand_in {

struct ProblemCall {
  bool raised = false;  // SetProblem, else ClearProblem
  std::u16string protectionType;
  ULONG problem = 0;
  ULONG value = 0;  // SetProblem's third argument
};

// "ProtectionStatusStandInCalls": the calls made under the current machine root, oldest
// first.
using CallsFn = void (*)(std::vector<ProblemCall>* out);
inline constexpr char kCallsExport[] = "ProtectionStatusStandInCalls";

}  // namespace protection_status_stand_in
