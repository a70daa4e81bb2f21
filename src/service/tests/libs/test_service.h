// A service module built on the framework, as the maker's two hosts run it: the subsystem
// class that HvSvcHost creates and the service factory that the module service host asks
// "HvDllGetClassObject" for. The test holds a run at two gates.
#pragma once

#include <objbase.h>

inline constexpr char16_t kTestServiceAppId[] = u"{50585450-0023-0000-0000-0000000000A2}";
inline constexpr char16_t kTestServiceClass[] = u"{50585450-0023-0000-0000-0000000000E1}";

class TestServiceSubsystem;
DECLARE_CLASS_CLSID(TestServiceSubsystem, "50585450-0023-0000-0000-0000000000E1")

// "TestServiceSetGates": events (null: no gate) that a run waits for before the service
// reports running and before it reports stopped.
using TestServiceSetGatesFn = void (*)(HANDLE beforeRunning, HANDLE beforeStopped);
