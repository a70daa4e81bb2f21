// The policy code's log lines: failed core calls, and rules that go out disabled because
// the core gave no match list for them.
#pragma once

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <string_view>

// Logs a failure ("%s failed: 0x%x [%s]" at level 4, under `function`, with `text`, the
// status and its name); gives the status back either way.
FWSTATUS CheckCoreCall(LPCWSTR function, std::u16string_view text, FWSTATUS status);

// A rule that applies only through its matches goes out disabled when the core gives no
// match list, so that it cannot apply to everything: disables it and logs that at level 4.
void DisableWithoutMatches(HvxFire::IRuleBuilder* rule, LPCWSTR function, std::u16string_view ruleName);
