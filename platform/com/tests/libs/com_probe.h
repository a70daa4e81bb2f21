// The in-process server library the activation tests load for real.
#pragma once

#include <unknwn.h>

struct IProbe : IUnknown {
  STDMETHOD(Answer)(LONG* answer) PURE;
};
DECLARE_INTERFACE_IID(IProbe, "50585450-0007-0000-0000-000000000003")

class Probe;
DECLARE_CLASS_CLSID(Probe, "50585450-0007-0000-0000-0000000000C4")
