// The local server program of the activation tests and what its clients call.
#pragma once

#include <oaidl.h>

// The program's class: an IDispatch whose member kAdd adds its two arguments (VT_I4) and
// whose member kProcessId answers the program's process id.
class TestAdder;
DECLARE_CLASS_CLSID(TestAdder, "50585450-0007-0000-0000-0000000000C5")

inline constexpr DISPID kAdd = 1;
inline constexpr DISPID kProcessId = 2;
