// Whether an automated-test harness drives this machine: the harness makes the named
// presence event before it hands the service its test interface, and the service keeps
// it while test mode lasts.
#pragma once

#include <windows.h>

// "Global\{6CB95BC7-5024-4520-BC58-A7836C212D10}".
inline constexpr WCHAR kTestAutomationEventName[] = u"Global\\{6CB95BC7-5024-4520-BC58-A7836C212D10}";

// True while the presence event exists (it is opened and closed again at once).
bool IsAutomatedTestMode();
