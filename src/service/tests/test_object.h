// The one class of the test program's object map, served while a test's service runs.
#pragma once

#include <objbase.h>

struct ITestPing : IUnknown {
  STDMETHOD(Ping)() PURE;
};
DECLARE_INTERFACE_IID(ITestPing, "50585450-0023-0000-0000-0000000000B1")

class TestServiceObject;
DECLARE_CLASS_CLSID(TestServiceObject, "50585450-0023-0000-0000-0000000000C1")
